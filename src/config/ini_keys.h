#pragma once

#include "platform/ini_file.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// Every key of config.ini and users.ini is named here once, with its type and default, so
// callers never spell a section, key or default themselves. A key that two readers read with
// different defaults has one constant per reader.

enum class TKeyType { Text, Integer, Flag };

// A key of a fixed section (config.ini).
template <class T>
struct TKey {
    std::string_view section;
    std::string_view name;
    T def;
    constexpr TKey WithDefault(T other) const { return {section, name, other}; }
};

// A key of an account; the section is the account's log-in name (users.ini).
template <class T>
struct TAccountKey {
    std::string_view name;
    T def;
    constexpr TAccountKey WithDefault(T other) const { return {name, other}; }
};

using TTextKey = TKey<std::string_view>;
using TIntKey = TKey<int>;
using TFlagKey = TKey<bool>;
using TAccountTextKey = TAccountKey<std::string_view>;
using TAccountIntKey = TAccountKey<int>;
using TAccountFlagKey = TAccountKey<bool>;

// One row of a file's table. Numbered rows stand for the keys prefix + 0, 1, 2, ... (text,
// default empty, read up to the first missing or empty one).
struct TKeyRow {
    std::string_view section;  // empty: the account's section
    std::string_view name;     // the key, or the prefix of a numbered list
    TKeyType type;
    std::string_view text_default;
    int number_default;  // integer default; 1 or 0 for flags
    bool numbered;
};

constexpr TKeyRow Row(const TTextKey& key) {
    return {key.section, key.name, TKeyType::Text, key.def, 0, false};
}
constexpr TKeyRow Row(const TIntKey& key) {
    return {key.section, key.name, TKeyType::Integer, "", key.def, false};
}
constexpr TKeyRow Row(const TFlagKey& key) {
    return {key.section, key.name, TKeyType::Flag, "", key.def ? 1 : 0, false};
}
constexpr TKeyRow Row(const TAccountTextKey& key) {
    return {"", key.name, TKeyType::Text, key.def, 0, false};
}
constexpr TKeyRow Row(const TAccountIntKey& key) {
    return {"", key.name, TKeyType::Integer, "", key.def, false};
}
constexpr TKeyRow Row(const TAccountFlagKey& key) {
    return {"", key.name, TKeyType::Flag, "", key.def ? 1 : 0, false};
}
constexpr TKeyRow NumberedRow(std::string_view section, std::string_view prefix) {
    return {section, prefix, TKeyType::Text, "", 0, true};
}

// Bandwidth limits are kept, typed and shown in KiB/s; sizes of files and disks in MiB.
inline constexpr std::int64_t kBytesPerKib = 1024;
inline constexpr std::int64_t kBytesPerMib = 1024 * 1024;

// A bandwidth limit as both files keep it (KiB/s) in bytes per second; 0 or less: none (0).
constexpr std::int64_t LimitBytesPerSecond(int kibPerSecond) {
    return kibPerSecond > 0 ? kibPerSecond * kBytesPerKib : 0;
}

namespace config_ini {

inline constexpr std::string_view kFileName = "config.ini";

inline constexpr std::string_view kSetup = "Setup";
inline constexpr std::string_view kWindow = "Window";
inline constexpr std::string_view kBanList = "Ban List";
inline constexpr std::string_view kDrives = "Drives";

// "Setup", in the order the FTP setup dialog writes them.
inline constexpr TTextKey kPort{kSetup, "Port", ""};
// Read by the main window with a strict conversion.
inline constexpr TTextKey kMaxUser{kSetup, "MaxUser", "0"};
inline constexpr TFlagKey kDisableNoop{kSetup, "DisableNOOP", false};
inline constexpr TFlagKey kDisableExitMessage{kSetup, "DisableExitMessage", false};
inline constexpr TFlagKey kTrayIcon{kSetup, "TrayIcon", false};
inline constexpr TFlagKey kLog{kSetup, "Log", false};
inline constexpr TFlagKey kAddDate{kSetup, "AddDate", false};
// Read as enciphered when absent by the server and the user setup dialog.
inline constexpr TIntKey kEncryption{kSetup, "Encryption", 1};
inline constexpr TTextKey kEnterMessage{kSetup, "EnterMessage", ""};
inline constexpr TTextKey kExitMessage{kSetup, "ExitMessage", ""};
// NAT, written by the FTP setup dialog after the ten above, and only when set (an empty value
// deletes the key, so a file that never used them stays as it was). PassivePorts: "50000-50100",
// empty for any port; PassiveAddress: the address or host name PASV announces, resolved at each
// start, empty for the control connection's own address.
inline constexpr TTextKey kPassivePorts{kSetup, "PassivePorts", ""};
inline constexpr TTextKey kPassiveAddress{kSetup, "PassiveAddress", ""};
// Not written by any dialog; kept by hand.
inline constexpr TTextKey kCipherKey{kSetup, "CipherKey", "w7qpl4tz0m"};
inline constexpr TTextKey kUpdateUrl{kSetup, "UpdateURL", ""};
// Seconds a connection may take to log in before it is closed; 0 or less: no limit. Read when
// the settings are applied.
inline constexpr TIntKey kLoginTimeOut{kSetup, "LoginTimeOut", 60};
// Seconds a data connection may move nothing before its transfer fails; 0 or less: no limit.
inline constexpr TIntKey kDataTimeOut{kSetup, "DataTimeOut", 300};
// Failed log-ins a connection may have before it is closed after the last one's reply; 0 or
// less: no limit. FailedLoginDelay: milliseconds a failed log-in's reply waits, the session
// reading nothing meanwhile; 0 or less: the next turn of the loop. Kept by hand.
inline constexpr TIntKey kMaxLoginAttempts{kSetup, "MaxLoginAttempts", 3};
inline constexpr TIntKey kFailedLoginDelay{kSetup, "FailedLoginDelay", 1000};
// FTPS. TLS: on, AUTH TLS is offered and ImplicitTLSPort (empty: none) served. TLSCertificate and
// TLSKey: PEM files (a relative path is in the program folder); both empty: the certificate the
// server makes for itself on first use. RequireTLS: USER and PASS only after AUTH.
inline constexpr TFlagKey kTls{kSetup, "TLS", false};
inline constexpr TTextKey kTlsCertificate{kSetup, "TLSCertificate", ""};
inline constexpr TTextKey kTlsKey{kSetup, "TLSKey", ""};
inline constexpr TTextKey kImplicitTlsPort{kSetup, "ImplicitTLSPort", ""};
inline constexpr TFlagKey kRequireTls{kSetup, "RequireTLS", false};
// A protected data connection must resume its control connection's TLS session, which proves
// that it comes from the same client; 0 only for clients that cannot resume. Kept by hand.
inline constexpr TFlagKey kRequireTlsReuse{kSetup, "RequireTLSReuse", true};
// The transfer log in the xferlog form that log analysers read: a path, relative paths in the
// program folder; empty: none. Kept by hand.
inline constexpr TTextKey kTransferLog{kSetup, "TransferLog", ""};
// Caps on what all downloads (listings included) and all uploads move together, in KiB/s; 0 or
// less: none. Written only when set.
inline constexpr TIntKey kDownloadLimit{kSetup, "DownloadLimit", 0};
inline constexpr TIntKey kUploadLimit{kSetup, "UploadLimit", 0};
// The most a checksum (HASH, XCRC, XMD5, XSHA1, XSHA256) may read of a file, in MiB; 0 or less:
// no cap. Edited in Setup FTP, written as its text.
inline constexpr TIntKey kHashMaxSize{kSetup, "HashMaxSize", 0};
// Where uploads write until they succeed: 0 in place; 1 under a temporary name renamed over the
// target at the end, removed on failure; 2 as 1, a cut upload's file kept for a resume by the
// same account. An account's own value wins. Edited in Setup FTP, written as its text.
inline constexpr TIntKey kUploadMode{kSetup, "UploadMode", 1};
// What runs after each upload that succeeded: UploadAction, a program and its arguments (blanks
// separate them; '...' and "..." quote, and in "..." and outside quotes a backslash takes the
// next character as it is; no shell), with the upload's facts in HALVIK_* variables; and
// UploadWebhook, an http or https address that receives them as a JSON POST. At most
// UploadActionsAtOnce run at a time, the rest wait in a bounded queue; each is stopped after
// UploadActionTimeOut seconds. An account's own UploadAction and UploadWebhook win. Edited in
// Setup FTP, each written as its text.
inline constexpr TTextKey kUploadAction{kSetup, "UploadAction", ""};
inline constexpr TTextKey kUploadWebhook{kSetup, "UploadWebhook", ""};
inline constexpr TIntKey kUploadActionsAtOnce{kSetup, "UploadActionsAtOnce", 4};
inline constexpr TIntKey kUploadActionTimeOut{kSetup, "UploadActionTimeOut", 60};
// MiB an upload must leave free on the disk of the folder it goes to; 0 or less: none. An upload
// that would take more is refused ("452") or stopped. Edited in Setup FTP, written as its text.
inline constexpr TIntKey kMinFreeSpace{kSetup, "MinFreeSpace", 0};
// The window shows the tray's message for each upload that succeeded. Written only when set.
inline constexpr TFlagKey kNotifyUploads{kSetup, "NotifyUploads", false};

// The defender: temporary bans of addresses that keep failing (a wrong password or an unknown
// account alike, a log-in without the TLS that RequireTLS asks, a failed TLS handshake, no log-in
// within LoginTimeOut, each tenth command refused before a log-in from the address). Each adds its
// Score to its address; Threshold points within any Window seconds ban the address for BanTime
// seconds, doubled for each new ban within a day of the last, up to MaxBanTime. SafeList: addresses
// and CIDR ranges, never banned. IPv6 addresses count by their first IPv6Prefix bits; MaxAddresses
// bounds the table. Defender=0 turns it off. Kept by hand.
inline constexpr TFlagKey kDefender{kSetup, "Defender", true};
inline constexpr TIntKey kDefenderThreshold{kSetup, "DefenderThreshold", 15};
inline constexpr TIntKey kDefenderWindow{kSetup, "DefenderWindow", 1800};
inline constexpr TIntKey kDefenderBanTime{kSetup, "DefenderBanTime", 1800};
inline constexpr TIntKey kDefenderMaxBanTime{kSetup, "DefenderMaxBanTime", 86400};
inline constexpr TIntKey kDefenderScoreLogIn{kSetup, "DefenderScoreLogIn", 3};
inline constexpr TIntKey kDefenderScoreNoTls{kSetup, "DefenderScoreNoTLS", 3};
inline constexpr TIntKey kDefenderScoreTlsFailure{kSetup, "DefenderScoreTLSFailure", 3};
inline constexpr TIntKey kDefenderScoreLoginTimeOut{kSetup, "DefenderScoreLoginTimeOut", 3};
inline constexpr TIntKey kDefenderScoreCommands{kSetup, "DefenderScoreCommands", 3};
inline constexpr TTextKey kDefenderSafeList{kSetup, "DefenderSafeList", "127.0.0.0/8, ::1"};
inline constexpr TIntKey kDefenderIPv6Prefix{kSetup, "DefenderIPv6Prefix", 64};
inline constexpr TIntKey kDefenderMaxAddresses{kSetup, "DefenderMaxAddresses", 100000};
// halvik-ftpd's admin endpoint: the Unix socket's path (empty: admin.sock in $RUNTIME_DIRECTORY
// or the program folder) and the group whose members may use it besides root and the server's
// own user (empty: the server's group).
inline constexpr TTextKey kAdminSocket{kSetup, "AdminSocket", ""};
inline constexpr TTextKey kAdminGroup{kSetup, "AdminGroup", ""};

// What the FTP setup dialog shows for absent keys: an empty client limit and "None".
inline constexpr TTextKey kMaxUserInFtpDialog = kMaxUser.WithDefault("");
inline constexpr TIntKey kEncryptionInFtpDialog = kEncryption.WithDefault(0);

// "Window", in the order the main window writes them. The defaults of the four edges are the
// window's designed placement, which only the window knows: it reads them with WithDefault.
inline constexpr TIntKey kTop{kWindow, "Top", 0};
inline constexpr TIntKey kLeft{kWindow, "Left", 0};
inline constexpr TIntKey kWidth{kWindow, "Width", 0};
inline constexpr TIntKey kHeight{kWindow, "Height", 0};
inline constexpr TIntKey kMinim{kWindow, "Minim", 0};

// "Ban List": IP0, IP1, ..., each a BanEntry.
inline constexpr std::string_view kBanPrefix = "IP";

// "Drives": key X (a drive letter, either case) holds the host folder of drive X:. Only C: has a
// default; any other letter without a key is a drive that does not exist.
inline constexpr std::string_view kDefaultDriveC = "/";

inline constexpr std::array kTable = {
    Row(kPort),
    Row(kMaxUser),
    Row(kDisableNoop),
    Row(kDisableExitMessage),
    Row(kTrayIcon),
    Row(kLog),
    Row(kAddDate),
    Row(kEncryption),
    Row(kEnterMessage),
    Row(kExitMessage),
    Row(kPassivePorts),
    Row(kPassiveAddress),
    Row(kCipherKey),
    Row(kUpdateUrl),
    Row(kLoginTimeOut),
    Row(kDataTimeOut),
    Row(kMaxLoginAttempts),
    Row(kFailedLoginDelay),
    Row(kTls),
    Row(kTlsCertificate),
    Row(kTlsKey),
    Row(kImplicitTlsPort),
    Row(kRequireTls),
    Row(kRequireTlsReuse),
    Row(kTransferLog),
    Row(kDownloadLimit),
    Row(kUploadLimit),
    Row(kHashMaxSize),
    Row(kUploadMode),
    Row(kUploadAction),
    Row(kUploadWebhook),
    Row(kUploadActionsAtOnce),
    Row(kUploadActionTimeOut),
    Row(kMinFreeSpace),
    Row(kNotifyUploads),
    Row(kDefender),
    Row(kDefenderThreshold),
    Row(kDefenderWindow),
    Row(kDefenderBanTime),
    Row(kDefenderMaxBanTime),
    Row(kDefenderScoreLogIn),
    Row(kDefenderScoreNoTls),
    Row(kDefenderScoreTlsFailure),
    Row(kDefenderScoreLoginTimeOut),
    Row(kDefenderScoreCommands),
    Row(kDefenderSafeList),
    Row(kDefenderIPv6Prefix),
    Row(kDefenderMaxAddresses),
    Row(kAdminSocket),
    Row(kAdminGroup),
    Row(kTop),
    Row(kLeft),
    Row(kWidth),
    Row(kHeight),
    Row(kMinim),
    NumberedRow(kBanList, kBanPrefix),
    Row(TTextKey{kDrives, "C", kDefaultDriveC}),
};

}  // namespace config_ini

// defender.ini: the defender's bans, one section per ban named by what it bans (an address, or
// an IPv6 prefix "2001:db8:1:2::/64"); times in seconds since 1970-01-01 UTC. Written whole by
// the server; see policy/defender_store.h.
namespace defender_ini {

inline constexpr std::string_view kFileName = "defender.ini";
inline constexpr std::string_view kAddress = "Address";  // the address whose offence banned it
inline constexpr std::string_view kReason = "Reason";    // an offence word (OffenceId)
inline constexpr std::string_view kScore = "Score";
inline constexpr std::string_view kSince = "Since";
inline constexpr std::string_view kUntil = "Until";
inline constexpr std::string_view kLevel = "Level";  // 1 for a first ban, 2 for the next ...

}  // namespace defender_ini

namespace users_ini {

inline constexpr std::string_view kFileName = "users.ini";

// The account whose password is never compared; its name matches in any letter case.
inline constexpr std::string_view kAnonymous = "ANONYMOUS";

// In the order the user setup dialog writes them.
inline constexpr TAccountTextKey kPassword{"Password", ""};
inline constexpr TAccountIntKey kMaxUserIp{"MaxUserIP", 0};
inline constexpr TAccountFlagKey kUserDisable{"UserDisable", false};
inline constexpr TAccountFlagKey kVirtualDir{"VirtualDir", false};
inline constexpr TAccountIntKey kTimeOut{"Time-Out", 0};
inline constexpr TAccountTextKey kHomePath{"HomePath", ""};
inline constexpr std::string_view kAccessPrefix = "Access";
inline constexpr std::string_view kLinkPrefix = "Link";
inline constexpr TAccountFlagKey kRatio{"Ratio", false};
inline constexpr TAccountIntKey kUp{"UP", 0};
inline constexpr TAccountIntKey kDown{"DOWN", 0};
inline constexpr TAccountIntKey kTypeRatio{"TypeRatio", 0};
inline constexpr TAccountIntKey kCredit{"Credit", 0};
// What the account's sessions may move together, downloads and uploads apart, in KiB/s; 0 or
// less: no limit. Written only when set, so a file that never used them stays as it was.
inline constexpr TAccountIntKey kDownloadLimit{"DownloadLimit", 0};
inline constexpr TAccountIntKey kUploadLimit{"UploadLimit", 0};
// The account's "UploadMode" (see config.ini's); -1 or absent: the server's. Edited in Setup
// User, as are the next three, each written as its text.
inline constexpr TAccountIntKey kUploadMode{"UploadMode", -1};
// The account's own (see config.ini's); empty or absent: the server's.
inline constexpr TAccountTextKey kUploadAction{"UploadAction", ""};
inline constexpr TAccountTextKey kUploadWebhook{"UploadWebhook", ""};
// MiB the account's uploads may make a file; 0 or less: no limit. An upload that would make it
// larger is stopped ("552").
inline constexpr TAccountIntKey kMaxFileSize{"MaxFileSize", 0};

// The log-in check reads the limit with -1 to tell an absent key from any stored number, and the
// ratio as an integer where 5 stands for "no ratio".
inline constexpr TAccountIntKey kMaxUserIpAtLogin = kMaxUserIp.WithDefault(-1);
inline constexpr TAccountIntKey kRatioAtLogin{"Ratio", 5};

inline constexpr std::array kTable = {
    Row(kPassword),
    Row(kMaxUserIp),
    Row(kUserDisable),
    Row(kVirtualDir),
    Row(kTimeOut),
    Row(kHomePath),
    NumberedRow("", kAccessPrefix),
    NumberedRow("", kLinkPrefix),
    Row(kRatio),
    Row(kUp),
    Row(kDown),
    Row(kTypeRatio),
    Row(kCredit),
    Row(kDownloadLimit),
    Row(kUploadLimit),
    Row(kUploadMode),
    Row(kUploadAction),
    Row(kUploadWebhook),
    Row(kMaxFileSize),
};

}  // namespace users_ini

// Typed reads and writes through the tables.
std::string Read(const TIniFile& ini, const TTextKey& key);
int Read(const TIniFile& ini, const TIntKey& key);
bool Read(const TIniFile& ini, const TFlagKey& key);
void Write(TIniFile& ini, const TTextKey& key, std::string_view value);
void Write(TIniFile& ini, const TIntKey& key, int value);
void Write(TIniFile& ini, const TFlagKey& key, bool value);

std::string Read(const TIniFile& ini, std::string_view account, const TAccountTextKey& key);
int Read(const TIniFile& ini, std::string_view account, const TAccountIntKey& key);
bool Read(const TIniFile& ini, std::string_view account, const TAccountFlagKey& key);
void Write(TIniFile& ini, std::string_view account, const TAccountTextKey& key,
           std::string_view value);
void Write(TIniFile& ini, std::string_view account, const TAccountIntKey& key, int value);
void Write(TIniFile& ini, std::string_view account, const TAccountFlagKey& key, bool value);
template <class T>
void Delete(TIniFile& ini, std::string_view account, const TAccountKey<T>& key) {
    ini.DeleteKey(account, key.name);
}

// The host folder of a drive letter from "Drives"; nothing for a drive that does not exist
// (no key, except for C:, or an empty value).
std::optional<std::string> ReadDriveRoot(const TIniFile& config, char letter);
// Every drive that exists: upper-case letter -> host folder.
std::map<char, std::string> ReadDriveMap(const TIniFile& config);

bool IsAnonymousAccount(std::string_view account);

}  // namespace halvik
