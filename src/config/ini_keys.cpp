/*
 * Turns the key constants into typed calls on a TIniFile: the key's type selects the overload, and
 * with it the text, integer or flag conversion. Fixed keys bring their own section, while account
 * keys take the account name as the section. The drive functions build on the same file reads but
 * add rules of their own for which letters count. No state is kept here, so every call goes back
 * to the TIniFile it is given.
 */
#include "config/ini_keys.h"

#include "platform/ascii.h"

namespace halvik {

std::string Read(const TIniFile& ini, const TTextKey& key) {
    return ini.ReadString(key.section, key.name, key.def);
}
int Read(const TIniFile& ini, const TIntKey& key) {
    return ini.ReadInteger(key.section, key.name, key.def);
}
bool Read(const TIniFile& ini, const TFlagKey& key) {
    return ini.ReadBool(key.section, key.name, key.def);
}
// Writes ignore the key's default and pass the value on even when it equals it; a caller that
// wants the key absent has to use Delete.
void Write(TIniFile& ini, const TTextKey& key, std::string_view value) {
    ini.WriteString(key.section, key.name, value);
}
void Write(TIniFile& ini, const TIntKey& key, int value) {
    ini.WriteInteger(key.section, key.name, value);
}
void Write(TIniFile& ini, const TFlagKey& key, bool value) {
    ini.WriteBool(key.section, key.name, value);
}

std::string Read(const TIniFile& ini, std::string_view account, const TAccountTextKey& key) {
    return ini.ReadString(account, key.name, key.def);
}
int Read(const TIniFile& ini, std::string_view account, const TAccountIntKey& key) {
    return ini.ReadInteger(account, key.name, key.def);
}
bool Read(const TIniFile& ini, std::string_view account, const TAccountFlagKey& key) {
    return ini.ReadBool(account, key.name, key.def);
}
void Write(TIniFile& ini, std::string_view account, const TAccountTextKey& key,
           std::string_view value) {
    ini.WriteString(account, key.name, value);
}
void Write(TIniFile& ini, std::string_view account, const TAccountIntKey& key, int value) {
    ini.WriteInteger(account, key.name, value);
}
void Write(TIniFile& ini, std::string_view account, const TAccountFlagKey& key, bool value) {
    ini.WriteBool(account, key.name, value);
}

std::optional<std::string> ReadDriveRoot(const TIniFile& config, char letter) {
    // Folding comes before the range test, so "c" and "C" look up the same key and a character
    // such as "1" returns without a lookup.
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') {
        return std::nullopt;
    }
    const std::string root =
        config.ReadString(config_ini::kDrives, std::string(1, letter),
                          letter == 'C' ? config_ini::kDefaultDriveC : std::string_view());
    // One test covers both an absent key, whose default is empty for letters other than C, and a
    // key stored with an empty value.
    if (root.empty()) {
        return std::nullopt;
    }
    return root;
}

std::map<char, std::string> ReadDriveMap(const TIniFile& config) {
    std::map<char, std::string> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Going through ReadDriveRoot keeps the map and single lookups in agreement, including the
        // default for C.
        if (auto root = ReadDriveRoot(config, letter)) {
            drives[letter] = *root;
        }
    }
    return drives;
}

// Just the account's side is folded, so kAnonymous must stay upper-case to match at all. Comparing
// lengths first keeps the index within both texts: "Anonymous" matches, while the same name with a
// trailing space does not.
bool IsAnonymousAccount(std::string_view account) {
    if (account.size() != users_ini::kAnonymous.size()) {
        return false;
    }
    for (std::size_t i = 0; i < account.size(); ++i) {
        if (UpperAscii(account[i]) != users_ini::kAnonymous[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace halvik
