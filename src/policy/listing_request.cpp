/*
 * Reads a listing argument as text and says how item names are written back. ReadListingArgument
 * drops the leading option words and splits the remaining path at its last backslash; NamePrefix
 * later builds the prefix from those parts.
 */
#include "policy/listing_request.h"

#include "engine/ftp_text.h"
#include "engine/path_rules.h"

namespace halvik {

TListingArgument ReadListingArgument(std::string_view argument) {
    std::string_view rest = argument;
    for (;;) {
        while (!rest.empty() && IsBlank(rest.front())) {
            rest.remove_prefix(1);
        }
        if (rest.empty() || rest.front() != '-') {
            break;
        }
        std::size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end])) {
            ++end;
        }
        rest.remove_prefix(end);
    }
    TListingArgument result;
    result.path = ToBackslashes(TrimFtp(rest));
    // "-la pub\*.txt" leaves "pub\*.txt": cut is 3, folderPart "pub\", lastName "*.txt" and
    // pattern true. Without a backslash the whole path is lastName.
    const std::size_t cut = result.path.rfind('\\');
    const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    result.folderPart = result.path.substr(0, nameStart);
    result.lastName = result.path.substr(nameStart);
    result.pattern = result.lastName.find_first_of("*?") != std::string::npos;
    return result;
}

std::string TListingArgument::NamePrefix(bool folderItself) const {
    if (!folderItself) {
        return ToSlashes(folderPart);
    }
    if (path == ".") {
        return {};
    }
    std::string prefix = ToSlashes(path);
    if (prefix.back() != '/') {
        prefix += '/';
    }
    return prefix;
}

}  // namespace halvik
