#pragma once

#include "config/password_cipher.h"
#include "platform/ini_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// The user setup dialog's controls for one account, as the operator left them.
struct TAccountForm {
    // Shown as a run of "*"; a text starting with "*" is taken as untouched and not written.
    std::string password;
    bool max_user_ip_checked = false;
    std::string max_user_ip;  // the per-IP limit field
    bool user_disable = false;
    bool virtual_dir = false;
    std::string time_out;  // the time-out field
    std::string home_path;
    // AccessEntry and LinkEntry texts in the dialog's order.
    std::vector<std::string> rights;
    bool ratio = false;
    int up = 0;
    int down = 0;
    int type_ratio = -1;  // the counting mode's index, -1 for none
    std::string credit;
    // The bandwidth fields, KiB/s; empty or 0: no limit.
    std::string download_limit;
    std::string upload_limit;
    // The upload keys' texts as stored; empty: absent (the server's, no file size limit).
    std::string upload_mode;
    std::string upload_action;
    std::string upload_webhook;
    std::string max_file_size;
};

// The account as the user setup dialog shows it when it is selected: the password field a run
// of "*" (so saving does not write it), the limit box checked for a stored limit other than 0,
// access entries then links, the ratio fields only when "Ratio" is set. Saving the form
// unchanged keeps what the dialog keeps.
TAccountForm LoadAccountForm(const TIniFile& users, std::string_view account);

// Saves an account without erasing its section first, so keys the dialog does not know survive.
// All or nothing: every field is converted first (strictly, in the order of the steps below, so
// the first bad field is the one named by EConvertError; ECipherError when the cipher has no
// key), then the steps run against the file and land in one atomic replacement. A refused write
// (EIniFileError) or a failed conversion leaves the file exactly as it was.
//  1. reads "Encryption" of config.ini (default 1);
//  2. "Password", unless PasswordFieldUntouched: enciphered when Encryption is not 0;
//  3. "MaxUserIP" from the limit field when it is not empty;
//  4. "UserDisable", "VirtualDir";  5. "Time-Out";  6. "HomePath";
//  7. "MaxUserIP" when its box is checked, otherwise the key is deleted;
//  8. deletes Access0, Access1, ... and Link0, Link1, ..., each up to its first gap;
//  9. writes the rights list renumbered: link entries to Link0.., the others to Access0..;
// 10. with the ratio box checked "Ratio", "UP", "DOWN", "TypeRatio", "Credit", otherwise these
//     five keys are deleted;
// 11. "DownloadLimit" and "UploadLimit" from their fields when above 0, otherwise deleted (so an
//     account that never had a limit keeps its lines as they were);
// 12. "UploadMode", "UploadAction", "UploadWebhook" and "MaxFileSize" as their texts when not
//     empty, otherwise deleted (their checks are the dialog's, before the save).
// The keys of a new section come in this order; keys already there keep their places.
void SaveAccount(TIniFile& users, const TIniFile& config, std::string_view account,
                 const TAccountForm& form, const TPasswordCipher& cipher);

// A password field starting with "*" is taken as the stored password shown as a run of "*", and
// is not written; so a new password starting with "*" cannot be saved.
bool PasswordFieldUntouched(std::string_view field);

// Step 9 of SaveAccount: the entries in order, each link entry (IsLinkEntry) under the next
// Link + n, any other under the next Access + n, both counted from 0. Empty entries are left out,
// since one would end its list for every reader.
void WriteRightsList(TIniFile& users, std::string_view account,
                     const std::vector<std::string>& entries);

// Erases the account's section.
void DeleteAccount(TIniFile& users, std::string_view account);

// Every section of users.ini is an account, listed in file order.
std::vector<std::string> ListAccounts(const TIniFile& users);

}  // namespace halvik
