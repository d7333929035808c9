#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace halvik {

// "Why refused?": what the server would answer an account's file commands on one path, and
// which access entry, link or rule decided, told in the words of the user setup dialog.

// The commands judged, in the order they are reported.
inline constexpr std::array<std::string_view, 10> kJudgedCommands = {
    "CWD", "LIST", "RETR", "STOR", "APPE", "DELE", "RNFR", "RNTO", "MKD", "RMD"};

struct TCommandVerdict {
    std::string command;
    bool allowed = false;
    // "C:\FTP\PUB\ matched (Access1); Download set", "outside every access entry", ...
    std::string reason;
    // The drive-form path the server would work on (inside a link: the real one); empty when
    // the server builds none.
    std::string path;
};

struct TRightsReport {
    std::string account;
    std::string home;
    // Why the account cannot log in at all ("UserDisable is set in users.ini"); empty when it
    // can. Every verdict is then a refusal that says so first.
    std::string loginRefusal;
    std::vector<TCommandVerdict> verdicts;  // one per command of kJudgedCommands, in order
};

// Judges typed as a client of the account types it just after logging in (so relative to the
// home, or absolute in the account's view), on users.ini and config.ini as saved ("Drives"
// maps the drive letters to host folders as for the server). Each command runs the judgement
// the server runs for a client: the engine's path building, then the policy's check.
// The account must be a section of users.ini (any letter case).
TRightsReport ExplainRights(const TIniFile& users, const TIniFile& config, std::string_view account,
                            std::string_view typed);

}  // namespace halvik
