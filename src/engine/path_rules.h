#pragma once

#include <string>
#include <string_view>

// The path texts of the engine are drive-form Windows paths (C:\FTP\PUB\). These routines work
// on the texts alone; the file-system layer maps them onto the host.
namespace halvik {

std::string ToBackslashes(std::string_view text);
std::string ToSlashes(std::string_view text);

// At least two characters, both of the first two backslashes.
bool IsUNCPath(std::string_view text);

// "C:" for a drive-form text, the server-and-share part of a UNC path, empty otherwise.
std::string DriveOf(std::string_view text);

// The directory that a change from current to newDir makes current. current is in drive form
// and ends in a backslash. Throws FtpServerException with the reason when newDir is refused.
std::string ResolveDirectory(std::string_view current, std::string_view newDir);

// The full path of a file or directory name given in a command, relative to directory.
// Throws FtpServerException for a relative name on another drive.
std::string BuildFilePath(std::string_view directory, std::string_view name);

}  // namespace halvik
