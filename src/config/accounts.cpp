/*
 * Moves one account between its section of the users file and the text fields of a form. Loading
 * turns stored values into what the form can show, with a placeholder for the password. Saving
 * runs the other way in two stages: CheckAccountForm converts every field into a TCheckedAccount,
 * and only then does a single Update write or delete the keys. The rights are one list in the form
 * but two numbered lists in the file, joined on loading and split again by WriteRightsList.
 */
#include "config/accounts.h"

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "config/settings.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace halvik {

// Old keys are not removed here, so the caller must delete both lists first. The entries A, link
// L, "", B become Access0=A, Link0=L and Access1=B.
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

namespace {

// What a save writes, with every conversion already done, so that nothing can fail half-way
// except a write the store refuses.
struct TCheckedAccount {
    // Absent and empty differ: an emptied password field is present here and gets written.
    std::optional<std::string> password;  // absent: the field was left as shown
    // Taken from the same text as limit below, but whether or not the box is checked.
    std::optional<int> limit_field;       // the limit field, when not empty
    int time_out = 0;
    std::optional<int> limit;  // the limit, when its box is checked
    int credit = 0;
    int download_limit = 0;  // 0: none
    int upload_limit = 0;
};

// The conversions in the order of the save's steps, so the first bad field is the one named.
TCheckedAccount CheckAccountForm(const TIniFile& config, const TAccountForm& form,
                                 const TPasswordCipher& cipher) {
    TCheckedAccount checked;
    const int encryption = Read(config, config_ini::kEncryption);
    if (!PasswordFieldUntouched(form.password)) {
        checked.password = encryption != 0 ? cipher.EncipherString(form.password) : form.password;
    }
    if (!form.max_user_ip.empty()) {
        checked.limit_field = StrToInt(form.max_user_ip);
    }
    checked.time_out = StrToInt(form.time_out);
    if (form.max_user_ip_checked) {
        checked.limit = StrToInt(form.max_user_ip);
    }
    // With the ratio box unchecked the credit text is not converted, so a bad one cannot stop the
    // save.
    if (form.ratio) {
        checked.credit = StrToInt(form.credit);
    }
    checked.download_limit = BandwidthField(form.download_limit);
    checked.upload_limit = BandwidthField(form.upload_limit);
    return checked;
}

}  // namespace

TAccountForm LoadAccountForm(const TIniFile& users, std::string_view account) {
    using namespace users_ini;
    TAccountForm form;
    form.password.assign(1, '*');  // a run of "*": the stored password stays as it is
    // A stored 0 and an absent limit look alike in the form: box unchecked, field empty. Saving
    // that form deletes the key.
    const int limit = Read(users, account, kMaxUserIp);
    form.max_user_ip_checked = limit != 0;
    form.max_user_ip = limit != 0 ? std::to_string(limit) : std::string();
    form.user_disable = Read(users, account, kUserDisable);
    form.virtual_dir = Read(users, account, kVirtualDir);
    form.time_out = std::to_string(Read(users, account, kTimeOut));
    form.home_path = Read(users, account, kHomePath);
    form.rights = ReadNumberedList(users, account, kAccessPrefix);
    // The links follow the access entries, and since saving keeps the order within each kind, both
    // lists come back in the order they were read.
    for (std::string& link : ReadNumberedList(users, account, kLinkPrefix)) {
        form.rights.push_back(std::move(link));
    }
    form.ratio = Read(users, account, kRatio);
    if (form.ratio) {
        // As the dialog's spin boxes (0 to 255) and its list of four counting modes take them.
        constexpr int kSpinMaximum = 255;
        constexpr int kCountModes = 4;
        // A stored 300 is shown as 255 and -5 as 0, and a later save writes the clamped number
        // back.
        form.up = std::clamp(Read(users, account, kUp), 0, kSpinMaximum);
        form.down = std::clamp(Read(users, account, kDown), 0, kSpinMaximum);
        const int mode = Read(users, account, kTypeRatio);
        // An unknown mode becomes -1, no selection, since clamping it would quietly pick a
        // different mode.
        form.type_ratio = mode >= 0 && mode < kCountModes ? mode : -1;
        form.credit = std::to_string(Read(users, account, kCredit));
    }
    // The pairs hold pointers to the form's fields, so each assignment through field fills the
    // form itself. Zero and negative limits are shown as an empty field.
    for (const auto& [key, field] : {std::pair{kDownloadLimit, &form.download_limit},
                                     std::pair{kUploadLimit, &form.upload_limit}}) {
        const int kib = Read(users, account, key);
        *field = kib > 0 ? std::to_string(kib) : std::string();
    }
    // Read as plain text with no conversion, so a malformed value reaches the form as it is
    // stored.
    for (const auto& [key, field] : {std::pair{kUploadMode.name, &form.upload_mode},
                                     std::pair{kUploadAction.name, &form.upload_action},
                                     std::pair{kUploadWebhook.name, &form.upload_webhook},
                                     std::pair{kMaxFileSize.name, &form.max_file_size}}) {
        *field = users.ReadString(account, key, "");
    }
    return form;
}

// Only the first character counts. An empty field is not untouched, so clearing it replaces the
// stored password.
bool PasswordFieldUntouched(std::string_view field) {
    return !field.empty() && field.front() == '*';
}

void SaveAccount(TIniFile& users, const TIniFile& config, std::string_view account,
                 const TAccountForm& form, const TPasswordCipher& cipher) {
    using namespace users_ini;
    // Must stay ahead of Update: a conversion that throws here does so before any key has been
    // touched.
    const TCheckedAccount checked = CheckAccountForm(config, form, cipher);
    users.Update([&] {
        if (checked.password) {
            Write(users, account, kPassword, *checked.password);
        }
        // In a new section this write gives MaxUserIP its place ahead of UserDisable. The later
        // step writes the same number again when the box is checked, or removes the key when it is
        // not, so an unchecked box wins over a filled field.
        if (checked.limit_field) {
            Write(users, account, kMaxUserIp, *checked.limit_field);
        }
        Write(users, account, kUserDisable, form.user_disable);
        Write(users, account, kVirtualDir, form.virtual_dir);
        Write(users, account, kTimeOut, checked.time_out);
        Write(users, account, kHomePath, form.home_path);
        if (checked.limit) {
            Write(users, account, kMaxUserIp, *checked.limit);
        } else {
            Delete(users, account, kMaxUserIp);
        }

        // Without these deletions a shorter list would keep its old tail: going from four access
        // entries to two would leave Access2 and Access3 in force.
        DeleteNumberedList(users, account, kAccessPrefix);
        DeleteNumberedList(users, account, kLinkPrefix);
        WriteRightsList(users, account, form.rights);

        if (form.ratio) {
            Write(users, account, kRatio, true);
            Write(users, account, kUp, form.up);
            Write(users, account, kDown, form.down);
            Write(users, account, kTypeRatio, form.type_ratio);
            Write(users, account, kCredit, checked.credit);
        } else {
            Delete(users, account, kRatio);
            Delete(users, account, kUp);
            Delete(users, account, kDown);
            Delete(users, account, kTypeRatio);
            Delete(users, account, kCredit);
        }
        // A limit of 0 is stored as a missing key, which LoadAccountForm shows as an empty field
        // again.
        for (const auto& [key, limit] : {std::pair{kDownloadLimit, checked.download_limit},
                                         std::pair{kUploadLimit, checked.upload_limit}}) {
            if (limit > 0) {
                Write(users, account, key, limit);
            } else {
                Delete(users, account, key);
            }
        }
        for (const auto& [key, text] : {std::pair{kUploadMode.name, &form.upload_mode},
                                        std::pair{kUploadAction.name, &form.upload_action},
                                        std::pair{kUploadWebhook.name, &form.upload_webhook},
                                        std::pair{kMaxFileSize.name, &form.max_file_size}}) {
            if (text->empty()) {
                users.DeleteKey(account, key);
            } else {
                users.WriteString(account, key, *text);
            }
        }
    });
}

// Unlike a save, this also drops keys the form does not know.
void DeleteAccount(TIniFile& users, std::string_view account) {
    users.EraseSection(account);
}

std::vector<std::string> ListAccounts(const TIniFile& users) {
    return users.ReadSections();
}

}  // namespace halvik
