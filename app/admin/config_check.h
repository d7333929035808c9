#pragma once

#include <string>
#include <vector>

#include "config/password_cipher.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace halvik::admin {

// A stored value the server or the dialogs would not take as written: read as a default,
// never seen, or one that stops a start or a log-in.
struct TLoadProblem {
    std::string file;     // "config.ini" or "users.ini"
    std::string section;  // "Setup", "Ban List", or the account
    std::string key;
    std::string value;
    std::string problem;  // "not an integer; read as 0"
};

// Every problem of both files, config.ini first, each in file order of its sections and in the
// order of the key tables within one. "Setup" goes through the server's own loaders (every value
// that would stop a start or a reload, each reported, none opened or made); a whole file that
// does not read as settings, and lines no reader sees, are reported without section and key.
// folder (ending in '/') is where the files' relative names are; cipher is keyed with the files'
// "CipherKey"; files maps the drives of "Drives". Files are judged as this process may use them.
std::vector<TLoadProblem> CheckProgramFiles(const TIniFile& config, const TIniFile& users,
                                            const std::string& folder,
                                            const TPasswordCipher& cipher,
                                            const TFileSystem& files);

}  // namespace halvik::admin
