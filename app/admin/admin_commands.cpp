/*
 * Carries out the halvik-admin command line on users.ini, config.ini and the defender's file.
 * RunAdmin offers the words to RunServerCommand first, then hands what is left to the TAdmin
 * method for the command. TArgs owns the words and shrinks as options and positional words are
 * taken, so that End() can reject the rest before a change is written. Commands that change a file
 * hold its lock from the deciding read to the write, and ask for a password before taking it.
 * RunAdmin turns EUsage into exit status 2 and the other standard exceptions into 1.
 */
#include "admin/admin_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "admin/config_check.h"
#include "admin/json_text.h"
#include "admin/passwd_filter.h"
#include "admin/password_input.h"
#include "admin/program_files.h"
#include "admin/server_client.h"
#include "config/accounts.h"
#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "config/password_cipher.h"
#include "config/settings.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/str_to_int.h"
#include "policy/account_names.h"
#include "policy/address_range.h"
#include "policy/defender.h"
#include "policy/defender_store.h"
#include "policy/rights_report.h"

namespace halvik::admin {

namespace {

constexpr std::string_view kProgram = "halvik-admin";

constexpr std::string_view kHelp =
    "Usage: halvik-admin [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "Manages the accounts and the ban list of Halvik FTP Server in users.ini and config.ini of\n"
    "the program folder (HALVIK_HOME when set, otherwise the folder of this program). Every\n"
    "change is checked whole, then written in one atomic replacement of the file, as the setup\n"
    "dialogs write it; a running server uses it from its next event on.\n"
    "\n"
    "Accounts:\n"
    "  users list                       the accounts, in file order\n"
    "  users show ACCOUNT               an account's settings, entries and links\n"
    "  users add ACCOUNT --home FOLDER [OPTIONS]\n"
    "                                   a new account; its password is read from standard input\n"
    "  users set ACCOUNT OPTIONS        changes settings of an account\n"
    "  users delete ACCOUNT             removes the account\n"
    "  users passwd ACCOUNT             sets the password, read from standard input\n"
    "    OPTIONS: --home FOLDER, --disabled | --enabled, --virtual | --no-virtual,\n"
    "             --time-out MINUTES (0: none), --max-per-ip N | --no-max-per-ip,\n"
    "             --download-limit KIBPS, --upload-limit KIBPS (what all the account's\n"
    "             sessions may move together each second; 0: none)\n"
    "Access entries and links of an account (INDEX as in the list, from 0):\n"
    "  access list ACCOUNT\n"
    "  access add ACCOUNT FOLDER RIGHTS\n"
    "  access set ACCOUNT INDEX [--folder FOLDER] [--rights RIGHTS]\n"
    "  access remove ACCOUNT INDEX\n"
    "  link list ACCOUNT\n"
    "  link add ACCOUNT FOLDER NAME RIGHTS\n"
    "  link set ACCOUNT INDEX [--folder FOLDER] [--name NAME] [--rights RIGHTS]\n"
    "  link remove ACCOUNT INDEX\n"
    "    RIGHTS: letters in any order: D Download, U Upload, A No Access, E Delete (and\n"
    "            renaming files), M Create, R Remove, Y Rename Files (stored only),\n"
    "            Z Rename Directories (renaming folders), S Sub Directory Include;\n"
    "            \"-\" for none. A goes alone or with S.\n"
    "    FOLDER: a drive path (C:\\FTP\\PUB\\) or a host path (/srv/ftp/pub) under a drive\n"
    "            of section \"Drives\" of config.ini.\n"
    "Ban list (section \"Ban List\" of config.ini):\n"
    "  ban list                         the permanent entries\n"
    "  ban add ADDRESS [--allow]        refuses every client whose address contains ADDRESS;\n"
    "                                   ADDRESS/BITS refuses exactly that range\n"
    "  ban remove ADDRESS               removes the entries for ADDRESS\n"
    "  ban list --temporary             the defender's bans in force (from the running server,\n"
    "                                   else from defender.ini)\n"
    "Through a running halvik-ftpd (its admin socket; --socket PATH names another):\n"
    "  status                           listening, port, connections, version\n"
    "  sessions list                    the logged-in sessions (--json: id, user, address...)\n"
    "  sessions kick ID | sessions ban ID\n"
    "  sessions throttle ID [--download KIBPS] [--upload KIBPS]   the session's limit (0: none)\n"
    "  log [--lines N] [--follow]       the event log's last lines (100), then every new one\n"
    "  ban lift ADDRESS                 lifts the defender's ban\n"
    "  ban permanent ADDRESS            adds it to the ban list, then lifts it\n"
    "  reload                           config.ini read again, as on SIGHUP\n"
    "  server start | server stop       the listener, as the window's Start and Stop\n"
    "Checks:\n"
    "  rights ACCOUNT PATH              for CWD, LIST, RETR, STOR, APPE, DELE, RNFR, RNTO, MKD\n"
    "                                   and RMD: allowed or refused, and why; PATH as the\n"
    "                                   account's client types it after logging in\n"
    "  check                            every stored value that would not load, with its key\n"
    "  encipher                         the stored form of passwords (as halvik-passwd)\n"
    "\n"
    "--json prints one JSON document on standard output instead of text.\n"
    "Passwords are never taken from the command line; from a terminal they are asked for with\n"
    "echo off. Exit status: 0 done, 1 refused or invalid (the message names the file and key),\n"
    "2 usage error.\n";

// Exit status 2: the command line itself is wrong.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Exit status 1: a value is invalid, or the files do not allow the change.
class ERefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a change waits for another writer of the same file (another halvik-admin, a
// dialog's save): they hold it for one read and replacement, milliseconds.
constexpr TFileLock::TWait kLockWait = std::chrono::seconds(10);

// Exit statuses as the help text promises them; scripts may test them, so the numbers are part of
// the interface. TAdmin's methods return kDone or kRefused, while kUsage is returned where
// RunAdmin catches EUsage.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// The words of a command line after the command: options may stand anywhere among them.
class TArgs {
public:
    explicit TArgs(std::vector<std::string> words) : words_(std::move(words)) {}

    // Takes the first word equal to name out of the list. A repeated flag leaves its second copy
    // behind, which End() then reports as unexpected.
    bool Flag(std::string_view name) {
        const auto found = std::find(words_.begin(), words_.end(), name);
        if (found == words_.end()) {
            return false;
        }
        words_.erase(found);
        return true;
    }
    // "--name VALUE" or "--name=VALUE".
    std::optional<std::string> Option(std::string_view name) {
        for (auto it = words_.begin(); it != words_.end(); ++it) {
            if (*it == name) {
                // An option as the last word has no value to take. The test also keeps it + 1 from
                // being read past the end.
                if (it + 1 == words_.end()) {
                    throw EUsage(std::string(name) + " needs a value");
                }
                // The next word is the value whatever it looks like, so "--rights -" yields "-".
                // It is copied before the erase, which invalidates the iterator.
                std::string value = *(it + 1);
                words_.erase(it, it + 2);
                return value;
            }
            // The equals sign belongs to the prefix, so "--home=/srv" matches "--home" but
            // "--homes" does not. "--home=" yields an empty value rather than an error, and the
            // caller has to judge it.
            const std::string prefix = std::string(name) + "=";
            if (it->rfind(prefix, 0) == 0) {
                std::string value = it->substr(prefix.size());
                words_.erase(it);
                return value;
            }
        }
        return std::nullopt;
    }
    // The next word that is neither an option nor the value of one.
    std::string Next(std::string_view what) {
        for (auto it = words_.begin(); it != words_.end(); ++it) {
            // A lone "-" is an ordinary word because RIGHTS uses it for "none"; hence the size
            // test. Longer words with a leading dash count as options, so an INDEX of "-1" is
            // passed over and ends as "missing INDEX".
            if (it->size() > 1 && it->front() == '-') {
                // Steps over the option's value too: in "--time-out 5 bob" the next word is "bob",
                // not "5". The "--time-out=5" form is a single word that TakesValue does not
                // match, so nothing more is skipped. The end test keeps the loop's own increment
                // from running past the end.
                if (TakesValue(*it) && it + 1 != words_.end()) {
                    ++it;
                }
                continue;
            }
            std::string word = *it;
            words_.erase(it);
            return word;
        }
        throw EUsage("missing " + std::string(what));
    }
    // Called once a command has taken what it knows, and ahead of its write, so that a misspelt
    // option stops the command instead of being ignored. Words that Next() skipped are still in
    // the list and are caught here.
    void End() const {
        if (!words_.empty()) {
            throw EUsage("unexpected argument '" + words_.front() + "'");
        }
    }

private:
    // An option read with Option() after a call of Next() has to be named here. Otherwise its
    // value, when written before the positional words, would be taken for one of them.
    static bool TakesValue(std::string_view option) {
        for (std::string_view known : {"--home", "--time-out", "--max-per-ip", "--download-limit",
                                       "--upload-limit", "--folder", "--name", "--rights"}) {
            if (option == known) {
                return true;
            }
        }
        return false;
    }

    // The words not yet taken, in command line order. Flag, Option and Next each erase what they
    // return, so no word is used twice.
    std::vector<std::string> words_;
};

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A refused name as a message shows it: control bytes as \xNN, so that none reaches the
// terminal, and a long one cut.
std::string Shown(std::string_view name) {
    // The limit counts bytes of the name, not characters shown: an escaped byte takes four
    // columns. A name of 64 bytes is shown whole, one of 65 gets its first 64 and "...".
    constexpr std::size_t kShownBytes = 64;
    std::string shown;
    for (const char c : name.substr(0, kShownBytes)) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte;
        // the cast lets UTF-8 text through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view kHex = "0123456789ABCDEF";
            shown += "\\x";
            // High half first, then low: byte 0x1B has the halves 1 and 11 and is shown as \x1B.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return name.size() > kShownBytes ? shown + "..." : shown;
}

// The files and what the commands share.
class TAdmin {
public:
    // Both files are tested before any command runs, so an unreadable one ends with status 1 and
    // nothing changed. The warning about access by others does not stop the command, and goes to
    // standard error so that a JSON document on standard output stays whole.
    TAdmin(TProgramFiles files, bool json) : files_(std::move(files)), json_(json) {
        for (const std::string* path : {&files_.config, &files_.users}) {
            if (const auto unreadable = UnreadableReason(*path)) {
                throw ERefused(*unreadable);
            }
            if (const auto warning = OpenToOthersWarning(*path)) {
                std::cerr << kProgram << ": warning: " << *warning << "\n";
            }
        }
    }

    // The public methods each take the rest of their command's words from args and return the exit
    // status; failures leave them as EUsage or as another exception.
    int Users(TArgs& args);
    // Serves both "access" and "link", which differ in the key prefix, the entry form and the
    // link's name; links tells which one is meant.
    int Access(TArgs& args, bool links);
    int Ban(TArgs& args);
    int TemporaryBans(std::string_view verb, TArgs& args);
    int Rights(TArgs& args);
    int Check(TArgs& args);

private:
    std::string UsersName() const { return std::string(users_ini::kFileName); }
    std::string ConfigName() const { return std::string(config_ini::kFileName); }
    // The account's section as spelled in the file; nothing when there is none.
    std::optional<std::string> FindAccount(const TIniFile& users, std::string_view name) const;
    // As FindAccount, but a missing account is refused, so callers can use the result as an
    // existing section.
    std::string RequireAccount(const TIniFile& users, std::string_view name) const;
    TFileSystem Drives(const TIniFile& config) const;
    // A folder as entries store it: a drive path, or a host path under a drive of "Drives",
    // ending in a backslash.
    std::string Folder(const TIniFile& config, std::string_view text, std::string_view what) const;
    // The account and key serve the error message and do not affect the result; link sets the
    // VirtualLink mark, which has no letter in RIGHTS.
    TRightsField ParseRights(std::string_view text, bool link, std::string_view account,
                             std::string_view key) const;
    std::string Password(std::string_view account) const;
    // A file to change, whose writes wait kLockWait for another writer's lock: hold it
    // (TIniFile::Hold) across the reads that decide a change and the change itself.
    TIniFile Writable(const std::string& path) const;
    // Writes the form into the account's section. The caller holds the lock on users by then; Save
    // itself does not take it.
    void Save(TIniFile& users, std::string_view account, const TAccountForm& form) const;
    int Done(const std::string& message) const;
    // Sets changed to true when an option was given and leaves it alone otherwise, so the caller
    // must start it as false.
    void ApplyOptions(TArgs& args, const TIniFile& config, std::string_view account,
                      TAccountForm& form, bool& changed) const;

    int UsersList() const;
    int UsersShow(TArgs& args) const;

    TProgramFiles files_;
    // True when --json was given: results are then printed as JSON, while warnings and errors stay
    // plain text on standard error.
    bool json_;
};

// Compares with ASCII letters folded to upper case, so "bob" finds a section "Bob" and "Bob" is
// returned. Callers go on with that spelling, so that reads and writes address the section already
// there.
std::optional<std::string> TAdmin::FindAccount(const TIniFile& users, std::string_view name) const {
    for (const std::string& section : ListAccounts(users)) {
        if (UpperAscii(section) == UpperAscii(name)) {
            return section;
        }
    }
    return std::nullopt;
}

std::string TAdmin::RequireAccount(const TIniFile& users, std::string_view name) const {
    if (auto account = FindAccount(users, name)) {
        return *account;
    }
    throw ERefused(UsersName() + ": no account " + Quoted(name));
}

// Builds the drive table anew from the given config on each call, so a host path is translated by
// the "Drives" section as just read.
TFileSystem TAdmin::Drives(const TIniFile& config) const {
    TFileSystem files;
    files.SetDrives(ReadDriveMap(config));
    return files;
}

// Brings both accepted notations to one stored form. A leading slash means a host path, which is
// translated through the drive map; anything else is taken as a drive path, with "C:/FTP" becoming
// "C:\FTP\". The folder need not exist, as nothing here looks at the disk. The parameter what
// opens the error messages and names the key concerned.
std::string TAdmin::Folder(const TIniFile& config, std::string_view text,
                           std::string_view what) const {
    std::string folder;
    if (!text.empty() && text.front() == '/') {
        const auto drive = Drives(config).DrivePath(text);
        if (!drive) {
            throw ERefused(std::string(what) + ": " + Quoted(text) +
                           " is under no drive of section \"Drives\" of " + ConfigName());
        }
        folder = *drive;
    } else {
        folder = std::string(text);
        std::replace(folder.begin(), folder.end(), '/', '\\');
    }
    // The length is tested first, so the index reads stay inside the text. "C:" and "C:FTP" fail
    // because they have no backslash after the colon.
    const bool driveForm =
        folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\' &&
        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
    // Tested on the converted path, so the rules cover both notations. A line break inside the
    // value would spread it over two lines of the INI file.
    if (!driveForm || folder.find('|') != std::string::npos ||
        folder.find_first_of("\r\n") != std::string::npos) {
        throw ERefused(std::string(what) + ": " + Quoted(text) +
                       " is not a folder such as C:\\FTP\\ or /srv/ftp (and holds no \"|\")");
    }
    // The form test above guarantees at least three characters, so back() has something to read.
    // "C:\" already ends in the backslash and stays as it is.
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

// Turns RIGHTS letters into a rights field. Letters count in either case and may repeat, as
// setting a right twice changes nothing. "-" skips the letters and sets no right, but only when it
// stands alone: within other letters it is refused like any unknown character.
TRightsField TAdmin::ParseRights(std::string_view text, bool link, std::string_view account,
                                 std::string_view key) const {
    TRightsField field;
    const std::string where = UsersName() + " [" + std::string(account) + "] " + std::string(key);
    if (text != "-") {
        // The order is significant: a letter's position plus one is cast to TRight. D at position
        // 0 gives the value 1, A gives 3 and S gives 9, so this text and the enumeration must be
        // changed together.
        constexpr std::string_view kGiven = "DUAEMRYZS";
        for (const char c : text) {
            const std::size_t at = kGiven.find(UpperAscii(c));
            if (at == std::string_view::npos) {
                throw ERefused(where + ": " + Quoted(std::string(1, c)) +
                               " is no right letter (DUAEMRYZS, or - for none)");
            }
            field.Set(static_cast<TRight>(at + 1), true);
        }
    }
    // Runs after the letters are read, so their order does not matter: "AD" and "DA" are both
    // refused. Sub Directory Include is absent from this list, which is what lets "AS" through.
    for (TRight right : {TRight::Download, TRight::Upload, TRight::Delete, TRight::MakeDir,
                         TRight::RemoveDir, TRight::RenameFiles, TRight::RenameDirs}) {
        if (field.Has(TRight::NoAccess) && field.Has(right)) {
            throw ERefused(where + ": No Access (A) goes alone or with Sub Directory Include (S)");
        }
    }
    field.Set(TRight::VirtualLink, link);
    return field;
}

// Reads a password and checks it, returning the plain text that Save() later hands on together
// with the cipher. Its callers invoke it before they take the lock, because it may wait for a
// person.
std::string TAdmin::Password(std::string_view account) const {
    TPasswordInput input;
    // Comes before the first prompt, since typed characters would otherwise already be visible. A
    // failure here ends the command without reading anything.
    if (!input.Quiet()) {
        throw ERefused(
            "cannot turn the terminal's echo off; not reading a password that others "
            "could see");
    }
    const auto first = input.ReadLine("Password: ");
    if (!first) {
        throw ERefused("no password on standard input");
    }
    // A second entry is asked for when a person types, who cannot see a slip with echo off. Piped
    // input is read once, so a script supplies one line. Input that ends before the second entry
    // counts as a difference.
    if (input.Interactive()) {
        const auto again = input.ReadLine("Again: ");
        if (!again || *again != *first) {
            throw ERefused("the two passwords differ; nothing written");
        }
    }
    const std::string where =
        UsersName() + " [" + std::string(account) + "] " + std::string(users_ini::kPassword.name);
    if (first->empty()) {
        throw ERefused(where + ": an empty password would let anyone log in; nothing written");
    }
    // The form's password field reserves such texts for "left as it was", so a password of that
    // form could not be told from no change.
    if (PasswordFieldUntouched(*first)) {
        throw ERefused(where + ": a password cannot start with \"*\"; nothing written");
    }
    return *first;
}

// The wait time belongs to the TIniFile object, so it has to be set on the one whose Hold() is
// called later. Setting it does not take the lock.
TIniFile TAdmin::Writable(const std::string& path) const {
    TIniFile file(path);
    file.SetLockWait(kLockWait);
    return file;
}

// Reads the cipher key from config.ini at each save, the same way Check() does, so that what is
// written can be tested against the same key.
void TAdmin::Save(TIniFile& users, std::string_view account, const TAccountForm& form) const {
    const TIniFile config(files_.config);
    TPasswordCipher cipher;
    cipher.InitKey(ReadCipherKey(config));
    SaveAccount(users, config, account, form, cipher);
}

// Reports success and returns the status, so that a command can end with "return Done(...)". It is
// called after the write: when a write throws, no success message has been printed.
int TAdmin::Done(const std::string& message) const {
    if (json_) {
        std::cout << JsonObject({{"done", JsonBool(true)}, {"message", JsonString(message)}})
                  << "\n";
    } else {
        std::cout << message << "\n";
    }
    return kDone;
}

// Shared by "users add" and "users set". It changes the form in memory and no file, so an
// exception halfway leaves the stored account alone. The account is used for messages only and
// need not exist yet. Options it does not know stay in args for the caller's End().
void TAdmin::ApplyOptions(TArgs& args, const TIniFile& config, std::string_view account,
                          TAccountForm& form, bool& changed) const {
    using namespace users_ini;
    const std::string where = UsersName() + " [" + std::string(account) + "] ";
    if (const auto home = args.Option("--home")) {
        form.home_path = Folder(config, *home, where + std::string(kHomePath.name));
        changed = true;
    }
    const bool disabled = args.Flag("--disabled");
    const bool enabled = args.Flag("--enabled");
    if (disabled && enabled) {
        throw EUsage("--disabled and --enabled exclude each other");
    }
    // With neither flag the form keeps its value. With just one of them given, disabled alone
    // tells which: "--enabled" leaves it false.
    if (disabled || enabled) {
        form.user_disable = disabled;
        changed = true;
    }
    const bool on = args.Flag("--virtual");
    const bool off = args.Flag("--no-virtual");
    if (on && off) {
        throw EUsage("--virtual and --no-virtual exclude each other");
    }
    if (on || off) {
        form.virtual_dir = on;
        changed = true;
    }
    // The dialog's fields take digits only: three for the time-out, ten for the limit.
    const auto digits = [&](const std::string& value, std::size_t length, std::string_view key) {
        // The digit test rules out signs and blanks that a number conversion might take. The
        // conversion is tried as well, because ten digits can exceed a 32-bit int: 9999999999 has
        // the right length and is still refused. The text is returned unchanged, as the form holds
        // text, so leading zeros stay.
        if (value.empty() || value.size() > length ||
            value.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(value)) {
            throw ERefused(where + std::string(key) + ": " + Quoted(value) +
                           " is not a number of " + std::to_string(length) + " digits at most");
        }
        return value;
    };
    constexpr std::size_t kTimeOutDigits = 3;
    constexpr std::size_t kLimitDigits = 10;
    if (const auto minutes = args.Option("--time-out")) {
        form.time_out = digits(*minutes, kTimeOutDigits, kTimeOut.name);
        changed = true;
    }
    // Nine digits reach 999999999 at most, which fits a 32-bit int.
    constexpr std::size_t kBandwidthDigits = 9;  // as the dialog's fields take them
    // Each row pairs an option with its key for messages and a pointer to the form field it fills,
    // so both limits pass the same checks. A further limit needs a row here and, to be skipped
    // correctly by Next(), an entry in TakesValue.
    for (const auto& [option, key, field] :
         {std::tuple{"--download-limit", kDownloadLimit.name, &form.download_limit},
          std::tuple{"--upload-limit", kUploadLimit.name, &form.upload_limit}}) {
        if (const auto kib = args.Option(option)) {
            *field = digits(*kib, kBandwidthDigits, key);
            changed = true;
        }
    }
    const auto limit = args.Option("--max-per-ip");
    const bool noLimit = args.Flag("--no-max-per-ip");
    if (limit && noLimit) {
        throw EUsage("--max-per-ip and --no-max-per-ip exclude each other");
    }
    if (limit) {
        form.max_user_ip = digits(*limit, kLimitDigits, kMaxUserIp.name);
        // A limit of 0 means no limit: the mark is cleared and the text emptied, which leaves the
        // form exactly as --no-max-per-ip does. StrToInt gets a text that digits() has already
        // converted once.
        form.max_user_ip_checked = StrToInt(form.max_user_ip) != 0;
        if (!form.max_user_ip_checked) {
            form.max_user_ip.clear();
        }
        changed = true;
    }
    if (noLimit) {
        form.max_user_ip_checked = false;
        form.max_user_ip.clear();
        changed = true;
    }
}

// ---- users ----------------------------------------------------------------------------

int TAdmin::UsersList() const {
    const TIniFile users(files_.users);
    std::vector<std::string> rows;
    for (const std::string& account : ListAccounts(users)) {
        using namespace users_ini;
        if (json_) {
            rows.push_back(JsonObject({
                {"name", JsonString(account)},
                {"home", JsonString(Read(users, account, kHomePath))},
                {"disabled", JsonBool(Read(users, account, kUserDisable))},
                {"virtual", JsonBool(Read(users, account, kVirtualDir))},
            }));
        } else {
            std::cout << account << "\n";
        }
    }
    if (json_) {
        std::cout << JsonArray(rows) << "\n";
    }
    return kDone;
}

// An entry that does not parse is still listed, with "valid" false, empty rights and whatever
// folder EntryDirectory finds. Its index therefore remains visible for "access remove". The index
// is passed as bare digits and so becomes a JSON number, while texts go through JsonString.
std::string AccessJson(std::size_t index, const std::string& entry) {
    const auto parsed = ParseAccessEntry(entry);
    return JsonObject({
        {"index", std::to_string(index)},
        {"key", JsonString(NumberedKey(users_ini::kAccessPrefix, index))},
        {"folder", JsonString(parsed ? parsed->directory : EntryDirectory(entry))},
        {"rights", JsonString(parsed ? parsed->rights.Text() : "")},
        {"valid", JsonBool(parsed.has_value())},
    });
}

// The link counterpart of AccessJson, with the link's name added; a broken entry shows an empty
// name and "valid" false.
std::string LinkJson(std::size_t index, const std::string& entry) {
    const auto parsed = ParseLinkEntry(entry);
    return JsonObject({
        {"index", std::to_string(index)},
        {"key", JsonString(NumberedKey(users_ini::kLinkPrefix, index))},
        {"folder", JsonString(parsed ? parsed->target : EntryDirectory(entry))},
        {"name", JsonString(parsed ? parsed->name : "")},
        {"rights", JsonString(parsed ? parsed->rights.Text() : "")},
        {"valid", JsonBool(parsed.has_value())},
    });
}

// A bandwidth limit of users.ini (KiB/s) as "show" tells it.
std::string LimitText(int kibPerSecond) {
    // Zero and negative values both mean no limit: 500 gives "500 KiB/s", -5 gives "none". The
    // JSON form says the same by raising negative values to 0.
    return kibPerSecond > 0 ? std::to_string(kibPerSecond) + " KiB/s" : std::string("none");
}

int TAdmin::UsersShow(TArgs& args) const {
    const std::string name = args.Next("ACCOUNT");
    args.End();
    const TIniFile users(files_.users);
    const std::string account = RequireAccount(users, name);
    using namespace users_ini;
    const int limit = Read(users, account, kMaxUserIp);
    // Reduced to a yes or no at once, so neither output form prints the stored password text.
    const bool passwordSet = !Read(users, account, kPassword).empty();
    const std::vector<std::string> access = ReadNumberedList(users, account, kAccessPrefix);
    const std::vector<std::string> links = ReadNumberedList(users, account, kLinkPrefix);
    if (json_) {
        std::vector<std::string> accessRows;
        std::vector<std::string> linkRows;
        for (std::size_t i = 0; i < access.size(); ++i) {
            accessRows.push_back(AccessJson(i, access[i]));
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            linkRows.push_back(LinkJson(i, links[i]));
        }
        // A missing per-address limit is written as JSON null, not as 0, while the time-out and
        // the bandwidth limits use 0 for "none". Values made with to_string, and that null, go in
        // without quotes.
        std::cout << JsonObject({
                         {"name", JsonString(account)},
                         {"home", JsonString(Read(users, account, kHomePath))},
                         {"password_set", JsonBool(passwordSet)},
                         {"disabled", JsonBool(Read(users, account, kUserDisable))},
                         {"virtual", JsonBool(Read(users, account, kVirtualDir))},
                         {"time_out", std::to_string(Read(users, account, kTimeOut))},
                         {"max_per_ip", limit != 0 ? std::to_string(limit) : "null"},
                         {"download_limit",
                          std::to_string(std::max(Read(users, account, kDownloadLimit), 0))},
                         {"upload_limit",
                          std::to_string(std::max(Read(users, account, kUploadLimit), 0))},
                         {"access", JsonArray(accessRows)},
                         {"links", JsonArray(linkRows)},
                     })
                  << "\n";
        return kDone;
    }
    std::cout << "Account:    " << account << "\n"
              << "HomePath:   " << Read(users, account, kHomePath) << "\n"
              << "Password:   " << (passwordSet ? "set" : "empty") << "\n"
              << "UserDisable: " << (Read(users, account, kUserDisable) ? "yes" : "no") << "\n"
              << "VirtualDir: " << (Read(users, account, kVirtualDir) ? "yes" : "no") << "\n"
              << "Time-Out:   " << Read(users, account, kTimeOut) << " min (0: none)\n"
              << "MaxUserIP:  " << (limit != 0 ? std::to_string(limit) : "none") << "\n"
              << "DownloadLimit: " << LimitText(Read(users, account, kDownloadLimit)) << "\n"
              << "UploadLimit:   " << LimitText(Read(users, account, kUploadLimit)) << "\n";
    for (std::size_t i = 0; i < access.size(); ++i) {
        std::cout << NumberedKey(kAccessPrefix, i) << ": " << access[i] << "\n";
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        std::cout << NumberedKey(kLinkPrefix, i) << ": " << links[i] << "\n";
    }
    return kDone;
}

// Runs the "users" commands. The reading verbs leave early without a lock. "add" and "passwd"
// check what they can first, then ask for the password, then lock and check again, since another
// writer may have changed the file during the typing. "set" and "delete" lock right after the
// first lookup.
int TAdmin::Users(TArgs& args) {
    const std::string verb = args.Next("a users command (list, show, add, set, delete, passwd)");
    if (verb == "list") {
        args.End();
        return UsersList();
    }
    if (verb == "show") {
        return UsersShow(args);
    }
    // Checked before ACCOUNT is taken, so a mistyped verb is reported as such and not as a missing
    // account.
    if (verb != "add" && verb != "set" && verb != "delete" && verb != "passwd") {
        throw EUsage("unknown users command " + Quoted(verb));
    }
    const std::string name = args.Next("ACCOUNT");
    const TIniFile config(files_.config);
    TIniFile users = Writable(files_.users);
    if (verb == "add") {
        // The rules for names apply to new accounts; existing ones are looked up as they stand.
        // The refused name goes through Shown() because it may hold control bytes.
        if (const auto problem = AccountNameProblem(name)) {
            throw ERefused(UsersName() + ": " + Quoted(Shown(name)) +
                           " cannot be an account name: " + *problem);
        }
        // Used twice: before the prompt, to spare a person typing a password for a name already in
        // use, and again under the lock, where the answer counts.
        const auto refuseExisting = [&] {
            if (const auto existing = FindAccount(users, name)) {
                throw ERefused(UsersName() + ": the account " + Quoted(*existing) +
                               " exists already");
            }
        };
        refuseExisting();
        TAccountForm form;
        // A new account starts without a time-out; --time-out may replace the value below.
        form.time_out = "0";
        bool changed = false;
        ApplyOptions(args, config, name, form, changed);
        // Leftover words and a missing --home are reported before the password is asked for.
        args.End();
        if (form.home_path.empty()) {
            throw EUsage("users add needs --home FOLDER");
        }
        // The anonymous account's password is never compared: the dialog keeps its field shut.
        // Asked for before the lock is taken: a person typing must not hold up other writers.
        form.password = IsAnonymousAccount(name) ? std::string() : Password(name);
        const TIniFile::THold hold = users.Hold();
        refuseExisting();  // another writer may have added it meanwhile
        Save(users, name, form);
        return Done(UsersName() + ": added account " + name);
    }
    // The result is dropped on purpose: this early lookup stops the command for an unknown account
    // before a prompt appears. The spelling used for writing comes from the second lookup, under
    // the lock.
    RequireAccount(users, name);
    std::string password;
    if (verb == "passwd") {
        args.End();
        if (IsAnonymousAccount(name)) {
            throw ERefused(UsersName() + " [" + RequireAccount(users, name) +
                           "]: the anonymous account logs in with any password");
        }
        password = Password(name);
    }
    // From here the account is read, changed and written under the lock, so a change another
    // writer made to it meanwhile is the one this command starts from.
    const TIniFile::THold hold = users.Hold();
    // Looked up again because the account may have been deleted or respelled between the first
    // lookup and the lock.
    const std::string account = RequireAccount(users, name);
    if (verb == "delete") {
        args.End();
        DeleteAccount(users, account);
        return Done(UsersName() + ": deleted account " + account);
    }
    // The whole form is loaded and saved back, so settings that the command does not mention are
    // carried over. Loading it before the lock would write stale values over another writer's
    // change.
    TAccountForm form = LoadAccountForm(users, account);
    if (verb == "passwd") {
        form.password = password;
        Save(users, account, form);
        return Done(UsersName() + ": new password for " + account);
    }
    bool changed = false;
    ApplyOptions(args, config, account, form, changed);
    args.End();
    // Tells whether an option was given, not whether a value differs: "--enabled" on an enabled
    // account still saves.
    if (!changed) {
        throw EUsage("users set needs at least one option");
    }
    Save(users, account, form);
    return Done(UsersName() + ": changed account " + account);
}

// ---- access and link ------------------------------------------------------------------

int TAdmin::Access(TArgs& args, bool links) {
    const std::string verb = args.Next("list, add, set or remove");
    const std::string name = args.Next("ACCOUNT");
    const TIniFile config(files_.config);
    TIniFile users = Writable(files_.users);
    // A change is decided on what is read here: held until it is written.
    std::optional<TIniFile::THold> hold;
    // Listing does not need the lock. The other verbs take it ahead of the reads below, so that
    // the index a user gave is judged against the same entries that are then written back.
    if (verb != "list") {
        hold.emplace(users.Hold());
    }
    const std::string account = RequireAccount(users, name);
    const std::string_view prefix = links ? users_ini::kLinkPrefix : users_ini::kAccessPrefix;
    TAccountForm form = LoadAccountForm(users, account);
    // The form holds the access entries first, then the links: one kind's entries by index.
    const std::size_t accessCount =
        ReadNumberedList(users, account, users_ini::kAccessPrefix).size();
    const std::size_t first = links ? accessCount : 0;
    const std::size_t count = links ? form.rights.size() - accessCount : accessCount;
    const auto key = [&](std::size_t i) { return NumberedKey(prefix, i); };
    const auto where = [&](std::size_t i) { return UsersName() + " [" + account + "] " + key(i); };
    if (verb == "list") {
        args.End();
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& entry = form.rights[first + i];
            if (json_) {
                rows.push_back(links ? LinkJson(i, entry) : AccessJson(i, entry));
            } else {
                std::cout << key(i) << ": " << entry << "\n";
            }
        }
        if (json_) {
            std::cout << JsonArray(rows) << "\n";
        }
        return kDone;
    }
    // Takes INDEX from the words and checks it against count. The negative test precedes the cast,
    // which would turn -1 into a huge value. The digit test refuses other spellings that the
    // conversion may accept. With no entries, count is 0 and each index is refused.
    const auto index = [&]() {
        const std::string text = args.Next("INDEX");
        const auto number = TryStrToInt(text);
        if (!number || *number < 0 || static_cast<std::size_t>(*number) >= count ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            throw ERefused(UsersName() + " [" + account + "]: no " + std::string(prefix) + text +
                           " (there are " + std::to_string(count) + ")");
        }
        return static_cast<std::size_t>(*number);
    };
    // Checks a link name against the names of the account's other links. Entry i itself is left
    // out, so "link set" may repeat its present name; "link add" passes i = count, which leaves
    // out none. Entries that do not parse have no name to compare.
    const auto linkName = [&](const std::string& text, std::size_t i) {
        std::vector<std::string> others;
        for (std::size_t j = 0; j < count; ++j) {
            if (const auto link = ParseLinkEntry(form.rights[first + j]); link && j != i) {
                others.push_back(link->name);
            }
        }
        if (const auto problem = LinkNameProblem(text, others)) {
            throw ERefused(where(i) + ": " + Quoted(Shown(text)) +
                           " cannot name a link: " + *problem);
        }
        return text;
    };
    // FOLDER, NAME and RIGHTS are taken by separate statements, which fixes their order. C++ does
    // not fix the order in which the arguments of one call are evaluated, so they should not be
    // merged.
    if (verb == "add") {
        const std::size_t i = count;
        const std::string folder = Folder(config, args.Next("FOLDER"), where(i));
        const std::string linked = links ? linkName(args.Next("NAME"), i) : std::string();
        const TRightsField rights = ParseRights(args.Next("RIGHTS"), links, account, key(i));
        args.End();
        const std::string entry =
            links ? MakeLinkEntry(folder, linked, rights) : MakeAccessEntry(folder, rights);
        // Inserts behind the last entry of its own kind. With three access entries and two links,
        // a new access entry goes to position 3, ahead of the links, and a new link to position 5.
        // Appending an access entry at the end would break the order that first and count rely on.
        form.rights.insert(form.rights.begin() + static_cast<std::ptrdiff_t>(first + count), entry);
        Save(users, account, form);
        return Done(UsersName() + " [" + account + "]: added " + key(i) + "=" + entry);
    }
    if (verb == "remove") {
        const std::size_t i = index();
        args.End();
        // Closes the gap, so later entries of this kind get an index one lower. The message says
        // so, because an index noted earlier then names another entry.
        form.rights.erase(form.rights.begin() + static_cast<std::ptrdiff_t>(first + i));
        Save(users, account, form);
        return Done(UsersName() + " [" + account + "]: removed " + key(i) +
                    (i + 1 < count ? "; the later entries moved up" : ""));
    }
    if (verb == "set") {
        const std::size_t i = index();
        // A reference into the form's list: assigning to it below changes the form that Save()
        // writes.
        std::string& entry = form.rights[first + i];
        const auto access = ParseAccessEntry(entry);
        const auto link = ParseLinkEntry(entry);
        // Only the parse for the kind at hand matters. Once it has succeeded, the reads through
        // link or access below are valid, as they use the same choice.
        if (links ? !link : !access) {
            throw ERefused(where(i) + ": " + Quoted(entry) + " is not an entry of its form; " +
                           "remove it and add it again");
        }
        // Starts from the stored parts, so that an option which is not given keeps its part of the
        // entry.
        std::string folder = links ? link->target : access->directory;
        std::string linked = links ? link->name : std::string();
        TRightsField rights = links ? link->rights : access->rights;
        bool changed = false;
        if (const auto text = args.Option("--folder")) {
            folder = Folder(config, *text, where(i));
            changed = true;
        }
        // For an access entry --name is not taken out, so End() reports it as unexpected.
        if (links) {
            if (const auto text = args.Option("--name")) {
                linked = linkName(*text, i);
                changed = true;
            }
        }
        if (const auto text = args.Option("--rights")) {
            rights = ParseRights(*text, links, account, key(i));
            changed = true;
        }
        args.End();
        if (!changed) {
            throw EUsage(std::string(links ? "link" : "access") + " set needs an option");
        }
        entry = links ? MakeLinkEntry(folder, linked, rights) : MakeAccessEntry(folder, rights);
        const std::string written = entry;
        Save(users, account, form);
        return Done(UsersName() + " [" + account + "]: " + key(i) + "=" + written);
    }
    throw EUsage("unknown " + std::string(links ? "link" : "access") + " command " + Quoted(verb));
}

// ---- ban ----------------------------------------------------------------------------------

// Which list a ban command works on: the permanent list of config.ini, or the defender's bans
// that end by themselves (--temporary), which are read here and never written: the running
// server holds them and rewrites their file.
enum class TBanScope { Permanent, Temporary };

// Removes the flag as it reads it, so call it once and keep the answer.
TBanScope BanScope(TArgs& args) {
    return args.Flag("--temporary") ? TBanScope::Temporary : TBanScope::Permanent;
}

// A second since 1970 as local "yyyy-mm-dd hh:mm:ss".
std::string LocalTimeText(std::int64_t epochSeconds) {
    const TDateTimeParts t = DecodeDateTime(LocalDateTimeOf(epochSeconds));
    // The text has 19 characters for a four-digit year, plus the terminator; snprintf is given the
    // size and cuts off anything longer.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return text;
}

// What the IP access dialog's field takes, an IPv6 text as ban entries hold it, or a CIDR range
// (the exact form, "192.0.2.7/32").
bool ValidBanAddress(std::string_view address) {
    if (address.find('/') != std::string_view::npos) {
        try {
            ParseAddressRange(address);
            return true;
        } catch (const std::invalid_argument&) {
            return false;
        }
    }
    const bool ipv6 = address.find(':') != std::string_view::npos;
    const std::size_t longest = ipv6 ? kBanIPv6AddressLength : kBanAddressLength;
    const std::string_view allowed = ipv6 ? "0123456789abcdefABCDEF:." : "0123456789.";
    return !address.empty() && address.size() <= longest &&
           address.find_first_not_of(allowed) == std::string_view::npos;
}

// Lists the bans found in the defender's file and refuses other verbs with a hint to the commands
// that reach the running server. It takes no lock and writes nothing.
int TAdmin::TemporaryBans(std::string_view verb, TArgs& args) {
    const std::string where(defender_ini::kFileName);
    if (verb != "list") {
        throw ERefused(where +
                       ": temporary bans end by themselves; lift one, or make it permanent, "
                       "with 'ban lift ADDRESS' or 'ban permanent ADDRESS' while halvik-ftpd "
                       "runs, or on the window's \"Bans\" tab");
    }
    args.End();
    std::vector<std::string> skipped;
    // Read once, so that the whole list is judged at the same moment. A ban whose end equals this
    // second is already left out.
    const std::int64_t now = EpochSeconds();
    std::vector<std::string> rows;
    for (const TDefenderBan& ban : ReadDefenderBans(TIniFile(files_.defender), skipped)) {
        if (ban.Until <= now) {
            continue;  // its time has come: it bans no one
        }
        const std::string key = FormatAddressRange(ban.Key);
        if (json_) {
            // The end is given twice: as local text, which names no time zone, and as seconds
            // since 1970, which a program can compare directly.
            rows.push_back(JsonObject({
                {"key", JsonString(key)},
                {"address", JsonString(ban.Address)},
                {"reason", JsonString(std::string(OffenceText(ban.Reason)))},
                {"until", JsonString(LocalTimeText(ban.Until))},
                {"untilEpoch", std::to_string(ban.Until)},
                {"permanent", JsonBool(false)},
            }));
        } else {
            std::cout << key << ": until " << LocalTimeText(ban.Until) << ", "
                      << OffenceText(ban.Reason) << " (" << ban.Address << ")\n";
        }
    }
    if (json_) {
        std::cout << JsonArray(rows) << "\n";
    }
    // Sections that could not be read as bans go to standard error after the list. The JSON
    // document stays intact, and the exit status is still 0.
    for (const std::string& section : skipped) {
        std::cerr << where << ": [" << section << "] is no ban; left out\n";
    }
    return kDone;
}

// The verb is taken first; Next() passes over "--temporary", so the flag may stand before or after
// it. The rest works on the permanent list, which is read whole, changed in memory and saved
// whole.
int TAdmin::Ban(TArgs& args) {
    const std::string verb = args.Next("list, add or remove");
    if (BanScope(args) == TBanScope::Temporary) {
        return TemporaryBans(verb, args);
    }
    const std::string where = ConfigName() + " [" + std::string(config_ini::kBanList) + "]";
    TIniFile config = Writable(files_.config);
    std::optional<TIniFile::THold> hold;
    if (verb != "list") {
        hold.emplace(config.Hold());  // the list is read, changed and written as one
    }
    std::vector<std::string> entries = ReadBanList(config);
    if (verb == "list") {
        args.End();
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // An entry that is neither deny nor allow is listed as "other" instead of being
            // dropped, so the numbering matches the keys in the file.
            const TBanEntry ban = ParseBanEntry(entries[i]);
            const std::string key = NumberedKey(config_ini::kBanPrefix, i);
            if (json_) {
                rows.push_back(JsonObject({
                    {"key", JsonString(key)},
                    {"kind", JsonString(ban.kind == kBanDeny    ? "deny"
                                        : ban.kind == kBanAllow ? "allow"
                                                                : "other")},
                    {"address", JsonString(ban.address)},
                    {"match", JsonString(ban.match == TBanMatch::Range ? "range" : "contains")},
                    {"permanent", JsonBool(true)},
                }));
            } else {
                std::cout << key << ": " << entries[i] << "\n";
            }
        }
        if (json_) {
            std::cout << JsonArray(rows) << "\n";
        }
        return kDone;
    }
    const std::string address = args.Next("ADDRESS");
    // Applies to "remove" as well as "add", so an address outside these rules is refused before
    // the list is searched.
    if (!ValidBanAddress(address)) {
        throw ERefused(where + ": " + Quoted(address) +
                       " is not an address or part of one (digits and dots, or an IPv6 text), "
                       "nor a range such as 192.0.2.7/32");
    }
    if (verb == "add") {
        const char kind = args.Flag("--allow") ? kBanAllow : kBanDeny;
        args.End();
        const std::string entry = MakeBanEntry(kind, address);
        // Compares the finished entry, kind included: a deny and an allow entry for one address
        // may stand side by side. A repeated entry counts as success, with status 0 and no write.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == entry) {
                return Done(where + ": " + entry + " is listed already as " +
                            NumberedKey(config_ini::kBanPrefix, i));
            }
        }
        entries.push_back(entry);
        SaveBanList(config, entries);
        return Done(where + ": added " + NumberedKey(config_ini::kBanPrefix, entries.size() - 1) +
                    "=" + entry);
    }
    if (verb == "remove") {
        args.End();
        // Compares the address part in full, so deny and allow entries for it go together, while
        // "192.0.2." does not remove an entry for 192.0.2.7. remove_if moves the kept entries
        // forward in their order, and what lies behind the returned position is counted and then
        // erased.
        const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const std::string& e) {
            return ParseBanEntry(e).address == address;
        });
        const auto removed = static_cast<std::size_t>(entries.end() - kept);
        // Nothing matched, so the command is refused before the file is rewritten.
        if (removed == 0) {
            throw ERefused(where + ": no entry for " + Quoted(address));
        }
        entries.erase(kept, entries.end());
        SaveBanList(config, entries);
        return Done(where + ": removed " + std::to_string(removed) + " entr" +
                    (removed == 1 ? "y" : "ies") + " for " + address);
    }
    throw EUsage("unknown ban command " + Quoted(verb));
}

// ---- rights and check -------------------------------------------------------------------

int TAdmin::Rights(TArgs& args) {
    const std::string name = args.Next("ACCOUNT");
    const std::string path = args.Next("PATH");
    args.End();
    const TIniFile users(files_.users);
    const TIniFile config(files_.config);
    const std::string account = RequireAccount(users, name);
    const TRightsReport report = ExplainRights(users, config, account, path);
    if (json_) {
        std::vector<std::pair<std::string, std::string>> members;
        for (const TCommandVerdict& v : report.verdicts) {
            // The command name becomes the member's key, so a reader can look up "RETR" directly
            // rather than search an array.
            members.emplace_back(v.command, JsonObject({
                                                {"allowed", JsonBool(v.allowed)},
                                                {"reason", JsonString(v.reason)},
                                                {"path", JsonString(v.path)},
                                            }));
        }
        std::cout << JsonObject(members) << "\n";
        return kDone;
    }
    std::cout << "Account " << report.account << ", home " << report.home << ", path " << path
              << "\n";
    // The verdicts still follow, so the rights can be examined for an account that cannot log in.
    if (!report.loginRefusal.empty()) {
        std::cout << "The account cannot log in: " << report.loginRefusal << "\n";
    }
    for (const TCommandVerdict& v : report.verdicts) {
        // setw applies to the next output alone, so it is repeated per row; a four-letter command
        // gets one blank after it. The two verdict texts have equal length, which lines up the
        // reasons.
        std::cout << std::left << std::setw(5) << v.command
                  << (v.allowed ? "allowed  " : "refused  ") << v.reason << "\n";
    }
    return kDone;
}

// Loads both files and the cipher key and leaves the tests to CheckProgramFiles. The status is 1
// as soon as one problem is listed, so a script can rely on it without reading the output.
int TAdmin::Check(TArgs& args) {
    args.End();
    const TIniFile config(files_.config);
    const TIniFile users(files_.users);
    TPasswordCipher cipher;
    cipher.InitKey(ReadCipherKey(config));
    const std::vector<TLoadProblem> problems =
        CheckProgramFiles(config, users, files_.folder, cipher, Drives(config));
    if (json_) {
        std::vector<std::string> rows;
        for (const TLoadProblem& p : problems) {
            rows.push_back(JsonObject({
                {"file", JsonString(p.file)},
                {"section", JsonString(p.section)},
                {"key", JsonString(p.key)},
                {"value", JsonString(p.value)},
                {"problem", JsonString(p.problem)},
            }));
        }
        std::cout << JsonArray(rows) << "\n";
    } else {
        for (const TLoadProblem& p : problems) {
            // A whole file, or a line of it, has no section and no value.
            if (!p.section.empty()) {
                std::cout << p.file << " [" << p.section << "] " << p.key << "=" << p.value;
            } else {
                std::cout << p.file << (p.key.empty() ? "" : " ") << p.key;
            }
            std::cout << ": " << p.problem << "\n";
        }
        if (problems.empty()) {
            std::cout << "config.ini and users.ini: every value loads\n";
        }
    }
    return problems.empty() ? kDone : kRefused;
}

}  // namespace

// The entry point of the tool. Help comes first, then the commands of the running server, then the
// ones on the files. Expects argc to be at least 1, as the words start behind the program name.
int RunAdmin(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() &&
        (words.front() == "--help" || words.front() == "-h" || words.front() == "help")) {
        std::cout << kHelp;
        return kDone;
    }
    // A result means the command has been dealt with there, and its status is passed on. Without
    // one, the same words are parsed below from the start.
    if (const std::optional<int> status = RunServerCommand(words)) {
        return *status;
    }
    try {
        TArgs args(words);
        // Taken out before the command is read, so --json may stand anywhere on the line.
        const bool json = args.Flag("--json");
        const std::string command = args.Next("a command");
        // Handled before TAdmin is built, so enciphering does not depend on readable program
        // files. The filter takes an argument count and an array in the manner of main, hence the
        // pointers from argv instead of the parsed words.
        if (command == "encipher") {
            std::vector<char*> rest;
            for (int i = 2; i < argc; ++i) {
                rest.push_back(argv[i]);
            }
            return RunPasswdFilter("halvik-admin encipher", static_cast<int>(rest.size()),
                                   rest.data());
        }
        // Answers a help flag placed after a command. It also precedes TAdmin, so help is printed
        // even where the files cannot be read.
        if (args.Flag("--help") || args.Flag("-h")) {
            std::cout << kHelp;
            return kDone;
        }
        // May throw for an unreadable file; being inside the try block, that becomes a message and
        // status 1.
        TAdmin admin(ProgramFiles(), json);
        if (command == "users") {
            return admin.Users(args);
        }
        if (command == "access" || command == "link") {
            return admin.Access(args, command == "link");
        }
        if (command == "ban") {
            return admin.Ban(args);
        }
        if (command == "rights") {
            return admin.Rights(args);
        }
        if (command == "check") {
            return admin.Check(args);
        }
        throw EUsage("unknown command " + Quoted(command));
    } catch (const EUsage& e) {
        // This handler must stand before the one for std::exception, from which EUsage derives; in
        // the other order usage errors would end with status 1.
        std::cerr << kProgram << ": " << e.what() << "\nTry 'halvik-admin --help'.\n";
        return kUsage;
    } catch (const std::exception& e) {
        // ERefused, and the writers' own errors (EIniFileError names the file).
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kRefused;
    }
}

}  // namespace halvik::admin
