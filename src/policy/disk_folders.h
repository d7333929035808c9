#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "policy/rules.h"

namespace halvik {

// Folders as the host objects they name: an access entry for C:\FTP\home\ covers what lies in
// that folder on disk, and not a folder C:\FTP\HOME\ beside it that only a letter case tells
// apart. Granted paths go back to the engine spelled as on disk, so it opens what was judged.
// One object serves one decision, listing or report, made on the event loop while the host
// holds still: it keeps the object keys it looked up, since the facts of a listing ask for the
// keys of the same access entries and folders for every item.
class TDiskFolders : public TFolderIdentity {
public:
    explicit TDiskFolders(const TFileSystem& fs) : fs_(fs) {}
    TDiskFolders(const TDiskFolders&) = delete;
    TDiskFolders& operator=(const TDiskFolders&) = delete;
    std::string Key(std::string_view path) const override {
        auto found = keys_.find(path);
        if (found == keys_.end()) {
            found = keys_.emplace(std::string(path), fs_.ObjectKey(path)).first;
        }
        return found->second;
    }
    // An object key is this text with the letter case of its existing part as on disk.
    std::string TextKey(std::string_view path) const override {
        std::string key = NormalizeDrivePath(path);
        MakeUpperAscii(key);  // asked for every access entry at every judgement
        return key;
    }
    std::string Spelled(std::string_view path) const override { return fs_.DiskSpelling(path); }

private:
    const TFileSystem& fs_;
    mutable std::map<std::string, std::string, std::less<>> keys_;  // by path as asked
};

}  // namespace halvik
