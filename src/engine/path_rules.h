#pragma once

#include <string>
#include <string_view>

// The path texts of the engine are drive-form Windows paths (C:\FTP\PUB\). These routines work
// on the texts alone; the file-system layer maps them onto the host.
namespace halvik {

std::string ToBackslashes(std::string_view text);
std::string ToSlashes(std::string_view text);

// Up to and including the last backslash that is not the last character; empty when none.
std::string ParentFolder(std::string_view path);
// The text after the last backslash (the whole text without one).
std::string FileNamePart(std::string_view path);

// name with its "." segments dropped: a "." means the folder it stands in ("./x" is "x", "a/./b"
// is "a/b", "sub/." is "sub/", "." is ""). Either separator counts; ".." and every other
// segment stay as they are, as do a leading and a trailing separator.
std::string DropDotSegments(std::string_view name);

// name without the separators it ends in, but for a root ("/", "C:/") which stays as it is:
// "dir/" names the folder "dir" wherever a command takes a folder's name.
std::string_view WithoutTrailingSeparators(std::string_view name);

// At least two characters, both of the first two backslashes.
bool IsUNCPath(std::string_view text);

// "C:" for a drive-form text, the server-and-share part of a UNC path, empty otherwise.
std::string DriveOf(std::string_view text);

// The directory that a change from current to newDir makes current. current is in drive form
// and ends in a backslash; "." segments of newDir are dropped first. Throws FtpServerException
// with the reason when newDir is refused (a ".." anywhere but as a whole or at the end).
std::string ResolveDirectory(std::string_view current, std::string_view newDir);

// The full path of a file or directory name given in a command, relative to directory, its "."
// segments dropped. Throws FtpServerException for a relative name on another drive.
std::string BuildFilePath(std::string_view directory, std::string_view name);

}  // namespace halvik
