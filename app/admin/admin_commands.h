#pragma once

namespace halvik::admin {

// halvik-admin: the accounts, their access entries and links, the ban list, "why refused?" and
// a check of both files, from a shell. Every change goes through the writers the setup dialogs
// use (all values checked first, then one atomic replacement of the file), so a running server
// sees it at its next event. Returns the exit status: 0 done, 1 refused or invalid, 2 usage.
int RunAdmin(int argc, char** argv);

}  // namespace halvik::admin
