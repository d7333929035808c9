#pragma once

#include <string>
#include <string_view>

namespace halvik {

// Log files the programs append to: their lines name users, addresses and files, so a file made
// here is readable by its owner only; a file that exists keeps its mode.
inline constexpr unsigned kLogFileMode = 0600;

// Opens path for appending, creating it when absent; the descriptor, or -1 with errno set.
int OpenForAppending(const std::string& path);

// Writes text with one write(2), so that with O_APPEND lines of several writers never mix.
// Returns 0 when all of it went out, else the errno that stopped it: a regular file takes a
// shorter write only when it cannot grow, which reads as ENOSPC.
int AppendWhole(int file, std::string_view text);

}  // namespace halvik
