#pragma once

#include <string>
#include <string_view>

namespace halvik {

// Log files the programs append to: their lines name users, addresses and files, so a file made
// here is readable by its owner only; a file that exists keeps its mode.
inline constexpr unsigned kLogFileMode = 0600;

// Opens path for appending, creating it when absent; the descriptor, or -1 with errno set. Only
// a regular file (or a character device such as /dev/null) is taken, so that no name can send
// the lines elsewhere or hold the program: a symbolic link as the last part of path is not
// followed (ELOOP), and a FIFO, socket or block device is refused without waiting for a reader
// (ENXIO). A device keeps O_NONBLOCK, so a write to it never waits either.
int OpenForAppending(const std::string& path);
// Whether OpenForAppending takes an object of this mode (as lstat gives it): a regular file or a
// character device.
bool AppendableMode(unsigned mode);
// Why OpenForAppending failed with error, for a message: "not a regular file" when path names a
// link, FIFO, socket or block device, else the system's text of error.
std::string AppendOpenFailure(const std::string& path, int error);

// Writes text with one write(2), so that with O_APPEND lines of several writers never mix.
// Returns 0 when all of it went out, else the errno that stopped it: a regular file takes a
// shorter write only when it cannot grow, which reads as ENOSPC.
int AppendWhole(int file, std::string_view text);

}  // namespace halvik
