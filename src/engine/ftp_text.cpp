#include "engine/ftp_text.h"

namespace halvik {

std::string TrimFtp(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string FormatReply(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string result;
    result.reserve(format.size() + 32);
    auto next = args.begin();
    std::size_t copied = 0;  // format before this has gone into result
    for (std::size_t at = format.find('%'); at != std::string_view::npos && at + 1 < format.size();
         at = format.find('%', at + 1)) {
        if ((format[at + 1] == 's' || format[at + 1] == 'd') && next != args.end()) {
            result.append(format.substr(copied, at - copied));
            result.append(*next++);
            copied = at + 2;
            ++at;
        }
    }
    result.append(format.substr(copied));
    return result;
}

std::string QuotedPath(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace halvik
