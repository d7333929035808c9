/*
 * Helpers for the text of commands and replies: one strips blanks and control characters from both
 * ends, the other fills placeholders with ready-made strings.
 */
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
    for (std::size_t i = 0; i < format.size(); ++i) {
        // With no argument left, a placeholder is copied as it stands: "%s %s" given only "a"
        // yields "a %s".
        if (format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == 's' || format[i + 1] == 'd') && next != args.end()) {
            result += *next++;
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

}  // namespace halvik
