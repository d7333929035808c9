/*
 * Tests a proposed account or link name against a fixed sequence of rules and returns the wording
 * for the first one broken, so a name with several faults reports just one. Both functions keep no
 * state and share the helpers for length, control characters and blanks. The emptiness test has to
 * stay first, since the blank test reads the first and last characters.
 */
#include "policy/account_names.h"

#include <algorithm>

#include "engine/ftp_text.h"
#include "platform/ascii.h"

namespace halvik {

namespace {

constexpr char kDelete = 0x7F;

bool HasControl(std::string_view name) {
    // Without the cast, a byte such as 0xC3 is -61 where char is signed, and would count as below
    // 0x20.
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == kDelete; });
}

// Precondition: name is not empty, as front() and back() are undefined on an empty view.
bool HasBlankAround(std::string_view name) {
    return IsBlank(name.front()) || IsBlank(name.back());
}

std::string TooLong(std::size_t size) {
    return "longer than " + std::to_string(TFtpString::kMaxLength) + " bytes (" +
           std::to_string(size) + ")";
}

}  // namespace

std::optional<std::string> AccountNameProblem(std::string_view name) {
    if (name.empty()) {
        return "empty";
    }
    if (name.size() > TFtpString::kMaxLength) {
        return TooLong(name.size()) + ": a client's USER carries no more";
    }
    if (HasBlankAround(name)) {
        return "blanks around it";
    }
    if (name.front() == '-') {
        return "a leading \"-\"";
    }
    if (name.find_first_of("[]") != std::string_view::npos) {
        return "\"[\" or \"]\"";
    }
    if (HasControl(name)) {
        return "a control character or DEL";
    }
    return std::nullopt;
}

std::optional<std::string> LinkNameProblem(std::string_view name,
                                           const std::vector<std::string>& otherLinkNames) {
    // Whole names only: "..a" passes this test.
    if (name.empty() || name == "." || name == "..") {
        return "empty, \".\" or \"..\"";
    }
    if (name.size() > TFtpString::kMaxLength) {
        return TooLong(name.size());
    }
    if (name.find_first_of("/\\|") != std::string_view::npos) {
        return "\"/\", \"\\\" or \"|\"";
    }
    if (name.find_first_of("*?") != std::string_view::npos) {
        return "\"*\" or \"?\", which listings take as wildcards";
    }
    if (HasControl(name)) {
        return "a control character or DEL";
    }
    if (HasBlankAround(name)) {
        return "blanks around it";
    }
    // The caller leaves the link's own present name out of the list, or keeping it would be
    // refused as a duplicate.
    for (const std::string& other : otherLinkNames) {
        if (EqualNoCase(other, name)) {
            return "another link of the account has that name";
        }
    }
    return std::nullopt;
}

}  // namespace halvik
