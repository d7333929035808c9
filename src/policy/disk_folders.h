#pragma once

#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "policy/rules.h"

namespace halvik {

// Folders as the host objects they name: an access entry for C:\FTP\home\ covers what lies in
// that folder on disk, and not a folder C:\FTP\HOME\ beside it that only a letter case tells
// apart. Granted paths go back to the engine spelled as on disk, so it opens what was judged.
class TDiskFolders : public TFolderIdentity {
public:
    explicit TDiskFolders(const TFileSystem& fs) : fs_(fs) {}
    std::string Spelled(std::string_view path) const override { return fs_.DiskSpelling(path); }
    TRealPlace RealPlace(std::string_view path, bool followLast) const override {
        return fs_.RealPlace(path, followLast ? TLinks::Follow : TLinks::Ignore);
    }

protected:
    std::string MakeKey(std::string_view path) const override { return fs_.ObjectKey(path); }
    // An object key is this text with the letter case of its existing part as on disk.
    std::string MakeTextKey(std::string_view path) const override {
        std::string key = NormalizeDrivePath(path);
        MakeUpperAscii(key);
        return key;
    }

private:
    const TFileSystem& fs_;
};

}  // namespace halvik
