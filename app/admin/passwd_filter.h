#pragma once

namespace halvik::admin {

// halvik-passwd (also "halvik-admin encipher"): prints the stored form of passwords read from
// standard input, for operators who keep users.ini by hand. args are the arguments after the
// program or subcommand name; program names it in messages. Returns the exit status.
int RunPasswdFilter(const char* program, int argc, char** args);

}  // namespace halvik::admin
