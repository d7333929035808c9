/*
 * Fixes the operator window's wording at compile time as plain ASCII character arrays, with no Qt
 * type involved. Being inline constexpr, each text is one object shared by the sources that
 * include it. There is no lookup or translation step behind the names, so a changed caption takes
 * effect once those sources are rebuilt.
 */
#pragma once

// The texts the operator window shows. Menu captions keep their '&' accelerators.
namespace halvik::caption {

// The server's name is spelled out again in kConfirmShutdown and kNotThereYet, so a new name has
// to go into all three texts.
inline constexpr char kTitle[] = "Halvik FTP Server";

// Menus and their items.
inline constexpr char kMnuFile[] = "&File";
inline constexpr char kMnuSave[] = "Save";
inline constexpr char kMnuClear[] = "Clear History";
// Qt takes the letter after '&' as the key and does not show the '&' itself: this reads "Exit" and
// answers to x. A literal ampersand would have to be written "&&".
inline constexpr char kMnuQuit[] = "E&xit";
inline constexpr char kMnuServer[] = "&Server";
inline constexpr char kMnuStart[] = "&Start";
// Marks t rather than S, which kMnuStart already uses, so the two captions keep different keys.
inline constexpr char kMnuStop[] = "S&top";
inline constexpr char kMnuSetup[] = "Setup";
inline constexpr char kMnuUser[] = "Users";
inline constexpr char kMnuFtp[] = "FTP";
inline constexpr char kMnuIpAccess[] = "IP Access";
inline constexpr char kMnuTray[] = "Sys&Tray";
inline constexpr char kMnuHelp[] = "&Help";
inline constexpr char kMnuCheckUpdate[] = "Check for Update";
inline constexpr char kMnuOnline[] = "Online Help";
inline constexpr char kMnuAbout[] = "About";

// Tabs.
inline constexpr char kTabMain[] = "Main";
inline constexpr char kTabUserInfo[] = "User Info";
inline constexpr char kTabBans[] = "Bans";

// The defender's temporary bans.
inline constexpr char kTemporaryBans[] = "Temporary bans";
// These three headings match the order of TBanListModel's columns: address, reason, until.
inline constexpr char kBanAddress[] = "Address";
inline constexpr char kBanReason[] = "Reason";
inline constexpr char kBanUntil[] = "Until";
inline constexpr char kLiftBan[] = "Lift";
inline constexpr char kMakePermanent[] = "Make permanent";

// The users' pop-up menu.
inline constexpr char kPopKick[] = "Disconect User";
inline constexpr char kPopBan[] = "Ban IP";
inline constexpr char kPopLimit[] = "Limit Bandwidth...";
inline constexpr char kPopNoLimit[] = "No Bandwidth Limit";
inline constexpr char kSessionLimit[] = "Bandwidth Limit :";
inline constexpr char kClientName[] = "Client :";
inline constexpr char kThrottleTitle[] = "Limit Bandwidth";
// KiB is 1024 bytes, so 100 typed under this caption stands for 102400 bytes a second.
inline constexpr char kThrottleDownload[] = "Download (KiB/s) :";
inline constexpr char kThrottleUpload[] = "Upload (KiB/s) :";
inline constexpr char kThrottleNote[] = "Until this session ends. Empty or 0 = no limit.";
inline constexpr char kPopAbort[] = "Abort Transfert";
inline constexpr char kPopPasteIp[] = "Paste IP in Clipboard";

// The status bar.
inline constexpr char kNoUsers[] = "No Users";
inline constexpr char kUsers[] = "Users";

// The session monitor.
inline constexpr char kIdNumber[] = "ID Number";
inline constexpr char kUsername[] = "Username";
inline constexpr char kIp[] = "IP";
inline constexpr char kUserBox[] = "Connected users";
inline constexpr char kConnectedTime[] = "Connected Time";
inline constexpr char kIdleTime[] = "Idle Time:";
// The same word as kMnuFile but without the '&', which belongs to the menu caption.
inline constexpr char kFile[] = "File";
inline constexpr char kBytesMoved[] = "Bytes moved";
inline constexpr char kFileSize[] = "File size";
// Where a caption ends in a colon, the colon is part of the text, so code that adds a value after
// it must not add another.
inline constexpr char kTransferTime[] = "Transfer Time :";
inline constexpr char kSpeed[] = "Speed";
inline constexpr char kProgress[] = "Progress";
inline constexpr char kStatus[] = "Status :";
inline constexpr char kTotalDown[] = "Download:";
inline constexpr char kTotalUp[] = "Upload:";
inline constexpr char kRatio[] = "Ratio:";
inline constexpr char kCredit[] = "Credit:";
inline constexpr char kListOfIp[] = "List of IP";
inline constexpr char kIpNote[] = "Click on an IP and will copy it in the clipboard.";
inline constexpr char kLogView[] = "Event log";

// Messages.
inline constexpr char kPleaseSelect[] = "Please Select a user";
inline constexpr char kConfirmShutdown[] = "Are you sure you want to shutdown Halvik FTP Server?";
inline constexpr char kUploadReceived[] = "Upload received";
inline constexpr char kNotThereYet[] = "This part of Halvik FTP Server is not available yet.";

}  // namespace halvik::caption
