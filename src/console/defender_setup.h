#pragma once

#include <string>

#include "config/load_failures.h"
#include "platform/ini_file.h"
#include "policy/defender.h"

namespace halvik {

// The defender's keys of "Setup" read and checked together. Throws std::invalid_argument
// "<key>: <why>" for the first value the defender cannot work with (a threshold, window or ban
// time under 1, a longest ban shorter than the first, a score under 0, an IPv6 prefix outside 1
// to 128, a table of no addresses, a safe list entry that is no address or range); a value that
// is no number reads as its default, as every integer key of the file does.
TDefenderSettings ReadDefenderSettings(const TIniFile& config);
// The same loader reporting to failures: with GatherAll, every such value is recorded under its
// key and the defaults stand for it.
TDefenderSettings ReadDefenderSettings(const TIniFile& config, TLoadFailures& failures);

// The texts of the defender's log lines and of its view.

// The local date and time of the second: "yyyy-mm-dd hh:mm:ss".
std::string DefenderTimeText(TEpochSeconds when);
// "45 s", "30 min", "2 h", "1 d": the largest whole unit.
std::string DurationText(TEpochSeconds seconds);
// "Defender: 192.0.2.7 banned until 2024-05-01 10:30:00 (30 min), score 15, last: wrong
// password"; a repeated ban says which it is ("(1 h, ban 2 within a day)").
std::string BanLogText(const TDefenderBan& ban);
// "Defender: 192.0.2.7 released (ban ended)", with the cause in the brackets.
std::string ReleaseLogText(const TDefenderBan& ban, TRelease why);

}  // namespace halvik
