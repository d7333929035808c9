#pragma once

#include <string>

namespace halvik {

// The folder that holds config.ini, users.ini and the daily log files, always ending in '/'.
// HALVIK_HOME replaces the executable's folder when set (tests, packaging).
std::string ProgramDir();

}  // namespace halvik
