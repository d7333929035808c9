#pragma once

#include <string>
#include <string_view>

// What the argument of LIST or NLST asks for, read from its text alone; the account policy
// finds it on the host within the account's rights.
namespace halvik {

struct TListingArgument {
    // The argument without its ls options and surrounding blanks, separators as backslashes;
    // empty: the current folder.
    std::string path;
    // path up to and including its last separator (empty when it has none), and what follows.
    std::string folderPart;
    std::string lastName;
    // lastName holds "*" or "?": it selects the items of folderPart whose names match.
    bool pattern = false;

    // What NLST puts before each item's name so that the line names the item from the current
    // folder as the client wrote the argument (RFC 959: usable as the argument of RETR or DELE),
    // in slashes. folderItself: when path named a folder whose items are listed; otherwise the
    // items are those of folderPart.
    std::string NamePrefix(bool folderItself) const;
};

// Leading words that begin with "-" are options of ls (-a, -l, -la), which clients send in
// front of the path or alone; they are dropped, never read as a path.
TListingArgument ReadListingArgument(std::string_view argument);

}  // namespace halvik
