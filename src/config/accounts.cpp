#include "config/accounts.h"

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "platform/str_to_int.h"

namespace halvik {

void WriteRightsList(TIniFile& users, std::string_view account,
                     const std::vector<std::string>& entries) {
    std::size_t next_access = 0;
    std::size_t next_link = 0;
    for (const std::string& entry : entries) {
        if (entry.empty()) {
            continue;
        }
        const bool link = IsLinkEntry(entry);
        std::size_t& counter = link ? next_link : next_access;
        users.WriteString(
            account,
            NumberedKey(link ? users_ini::kLinkPrefix : users_ini::kAccessPrefix, counter++),
            entry);
    }
}

void SaveAccount(TIniFile& users, const TIniFile& config, std::string_view account,
                 const TAccountForm& form, const TPasswordCipher& cipher) {
    using namespace users_ini;
    const int encryption = Read(config, config_ini::kEncryption);

    if (form.password.empty() || form.password.front() != '*') {
        Write(users, account, kPassword,
              encryption != 0 ? cipher.EncipherString(form.password) : form.password);
    }
    if (!form.max_user_ip.empty()) {
        Write(users, account, kMaxUserIp, StrToInt(form.max_user_ip));
    }
    Write(users, account, kUserDisable, form.user_disable);
    Write(users, account, kVirtualDir, form.virtual_dir);
    Write(users, account, kTimeOut, StrToInt(form.time_out));
    Write(users, account, kHomePath, form.home_path);
    if (form.max_user_ip_checked) {
        Write(users, account, kMaxUserIp, StrToInt(form.max_user_ip));
    } else {
        Delete(users, account, kMaxUserIp);
    }

    DeleteNumberedList(users, account, kAccessPrefix);
    DeleteNumberedList(users, account, kLinkPrefix);
    WriteRightsList(users, account, form.rights);

    if (form.ratio) {
        Write(users, account, kRatio, true);
        Write(users, account, kUp, form.up);
        Write(users, account, kDown, form.down);
        Write(users, account, kTypeRatio, form.type_ratio);
        Write(users, account, kCredit, StrToInt(form.credit));
    } else {
        Delete(users, account, kRatio);
        Delete(users, account, kUp);
        Delete(users, account, kDown);
        Delete(users, account, kTypeRatio);
        Delete(users, account, kCredit);
    }
}

void DeleteAccount(TIniFile& users, std::string_view account) {
    users.EraseSection(account);
}

std::vector<std::string> ListAccounts(const TIniFile& users) {
    return users.ReadSections();
}

}  // namespace halvik
