#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// The names an operator gives: an account's (its section of users.ini, the name a client sends
// with USER) and a link's (a folder name in the account's home). Each rule says why a name is
// refused, in words that follow "cannot be an account name" or "cannot name a link"; nothing
// when the name is fine.

// Refused: empty; blanks around it (the INI file drops them); a leading "-" (it would read as an
// option); "[" or "]" (they end a section name); a control character or DEL; longer than a USER
// parameter can be (TFtpString::kMaxLength bytes), which could never log in.
std::optional<std::string> AccountNameProblem(std::string_view name);

// Refused: empty, "." or ".."; "/", "\" or "|" (a path separator, or the entry's own separator);
// "*" or "?" (a listing pattern would take them as wildcards); a control character or DEL; blanks
// around it; longer than a path component the rules judge (TFtpString::kMaxLength bytes); the
// name of another of the account's links, in any letter case (the view shows one of them).
std::optional<std::string> LinkNameProblem(std::string_view name,
                                           const std::vector<std::string>& otherLinkNames);

}  // namespace halvik
