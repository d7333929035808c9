/*
 * Turns the directory and file names that clients type into full drive-form paths, by text alone
 * and without asking whether anything exists. ResolveDirectory gives the next current directory
 * and BuildFilePath the path of a named item; both drop "." segments, then a slash before a drive,
 * and only then look at how the text begins. They are tied by one rule: a resolved directory ends
 * in a backslash, so BuildFilePath can append a name to it directly. ResolveDirectory expects
 * backslashes from its caller, while BuildFilePath converts slashes itself.
 */
#include "engine/path_rules.h"

#include <algorithm>

#include "engine/ftp_text.h"

namespace halvik {

namespace {

bool HasDriveColon(std::string_view text) {
    return text.size() >= 2 && text[1] == ':';
}

// "\C:\PUB" names the drive path C:\PUB: clients that put a slash before the drive mean that.
std::string_view DropSlashBeforeDrive(std::string_view text) {
    // The result is a view into the caller's text, so that text has to outlive it; both resolvers
    // keep it in a named local for this reason.
    if (text.size() >= 3 && text[2] == ':' && text[0] == '\\') {
        text.remove_prefix(1);
    }
    return text;
}

// Also true for "..\" and for a name that ends in a dot, such as "a.\b", since only the two
// characters are looked for.
bool HasDotBackslash(std::string_view text) {
    return text.find(".\\") != std::string_view::npos;
}

// "\FTP\U\" -> "\FTP\"; the root "\" gives an empty text.
std::string ParentOfPath(std::string_view path) {
    std::string_view trimmed = path;
    if (!trimmed.empty() && trimmed.back() == '\\') {
        trimmed.remove_suffix(1);
    }
    const auto cut = trimmed.rfind('\\');
    if (cut == std::string_view::npos) {
        return {};
    }
    return std::string(trimmed.substr(0, cut + 1));
}

}  // namespace

std::string ToBackslashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string ToSlashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string ParentFolder(std::string_view path) {
    if (path.size() < 2) {
        return {};
    }
    // Starting at the last character but one skips a closing backslash: "C:\FTP\PUB\" gives
    // "C:\FTP\", and "C:\" gives an empty text. The size check above keeps size() - 2 from
    // wrapping round.
    const std::size_t slash = path.rfind('\\', path.size() - 2);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FileNamePart(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DropDotSegments(std::string_view name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string result;
    result.reserve(name.size());
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t end = from;
        while (end < name.size() && !separator(name[end])) {
            ++end;
        }
        const std::string_view segment = name.substr(from, end - from);
        const bool last = end >= name.size();
        // A "." goes together with the separator after it. Empty segments are kept, so the double
        // backslash that opens a UNC path survives and IsUNCPath still sees it.
        if (segment != ".") {
            result += segment;
            if (!last) {
                result += name[end];
            }
        }
        from = end + 1;
    }
    return result;
}

std::string_view WithoutTrailingSeparators(std::string_view name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string_view kept = name;
    // The size test keeps a lone "/", the colon test keeps the separator of "C:/"; "dir//" loses
    // both of its own.
    while (kept.size() > 1 && separator(kept.back()) && kept[kept.size() - 2] != ':') {
        kept.remove_suffix(1);
    }
    return kept;
}

bool IsUNCPath(std::string_view text) {
    return text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
}

std::string DriveOf(std::string_view text) {
    if (HasDriveColon(text)) {
        return std::string(text.substr(0, 2));
    }
    if (IsUNCPath(text)) {
        // \\server\share: up to the separator after the share name.
        const auto server_end = text.find('\\', 2);
        if (server_end == std::string_view::npos) {
            return std::string(text);
        }
        const auto share_end = text.find('\\', server_end + 1);
        // Without a separator after the share, share_end is npos and substr takes the whole text.
        return std::string(text.substr(0, share_end));
    }
    return {};
}

std::string ResolveDirectory(std::string_view current, std::string_view given) {
    if (given == current) {
        return std::string(current);
    }
    const std::string undotted = DropDotSegments(given);
    std::string_view newDir = DropSlashBeforeDrive(undotted);
    std::string drive = DriveOf(newDir);
    // Past this check drive is either empty or exactly two characters, which the substr(2) below
    // relies on.
    if (IsUNCPath(drive)) {
        throw FtpServerException("Cannot accept UNC path");
    }
    const std::string_view currentDrive =
        current.substr(0, std::min<std::size_t>(2, current.size()));
    const std::string_view currentPath =
        current.size() > 2 ? current.substr(2) : std::string_view();
    std::string rest;
    if (drive.empty()) {
        drive = std::string(currentDrive);
        rest = std::string(newDir);
    } else {
        rest = std::string(newDir.substr(2));
    }
    if (rest.find(':') != std::string::npos) {
        throw FtpServerException("Invalid directory name syntax");
    }
    // Only a whole ".." is worked out here. At the root the parent is empty, and the empty case
    // below then stays at the root: from "C:\" the result is "C:\" again.
    if (rest == "..") {
        rest = ParentOfPath(currentPath);
    }
    const bool sameDriveLetter = !drive.empty() && !currentDrive.empty() &&
                                 UpperAscii(drive[0]) == UpperAscii(currentDrive[0]);
    // A relative name needs the current path of the same drive: "PUB" from "C:\FTP\" becomes
    // "\FTP\PUB", and finally "C:\FTP\PUB\".
    if (!rest.empty() && rest.front() != '\\') {
        if (!sameDriveLetter) {
            throw FtpServerException("Cannot accept path not relative to current directory");
        }
        // Tested before the current path is put in front, because that path may itself hold "..\"
        // and would get a harmless name refused.
        if (HasDotBackslash(rest)) {
            throw FtpServerException("Cannot accept relative path using dot notation");
        }
        rest = std::string(currentPath) + rest;
    } else if (HasDotBackslash(rest)) {
        throw FtpServerException("Cannot accept relative path using dot notation");
    }
    // Reached by an empty name, by "." and by a bare drive: "C:" keeps the current path when C: is
    // current, while "D:" goes to the root of D:.
    if (rest.empty()) {
        rest = sameDriveLetter ? std::string(currentPath) : std::string("\\");
    }
    if (rest.empty() || rest.back() != '\\') {
        rest += '\\';
    }
    return drive + rest;
}

std::string BuildFilePath(std::string_view directory, std::string_view name) {
    const std::string converted = ToBackslashes(DropDotSegments(name));
    const std::string_view text = DropSlashBeforeDrive(converted);
    // Has to come before the test for one leading backslash, which would otherwise append the UNC
    // path to directory.
    if (IsUNCPath(text)) {
        return std::string(text);
    }
    if (text.empty()) {
        return std::string(directory);
    }
    // A leading backslash counts from directory, not from the drive's root as in ResolveDirectory:
    // "\a.txt" in "C:\FTP\" is "C:\FTP\a.txt".
    if (text.front() == '\\') {
        return std::string(directory) + std::string(text.substr(1));
    }
    if (HasDriveColon(text)) {
        const std::string drive = UpperAscii(text.substr(0, 2));
        const std::string_view rest = text.substr(2);
        if (!rest.empty() && rest.front() == '\\') {
            return drive + std::string(rest);
        }
        // A drive without a backslash is relative to that drive's current directory, and directory
        // is the only one known: "C:a.txt" in "C:\FTP\" gives "C:\FTP\a.txt", "D:a.txt" is
        // refused.
        if (drive != directory.substr(0, std::min<std::size_t>(2, directory.size()))) {
            throw FtpServerException("No current dir for '" + drive + "'");
        }
        return std::string(directory) + std::string(rest);
    }
    return std::string(directory) + std::string(text);
}

}  // namespace halvik
