#pragma once

#include <string_view>

// Every reply text the engine sends, in one place. The wording, irregular as some of it is, is
// what clients and operators already know; "%s" and "%d" are filled by FormatReply.
namespace halvik::reply {

inline constexpr std::string_view kLoginFirst = "530 Please login with USER and PASS.";
inline constexpr std::string_view kNotUnderstood = "500 '%s': command not understood.";
inline constexpr std::string_view kExceptionPrefix = "501 ";
inline constexpr std::string_view kTooManyUsers = "421 Too many users connected.";

inline constexpr std::string_view kPasswordRequired = "331 Password required for %s.";
inline constexpr std::string_view kLoggedIn = "230 User %s logged in.";
inline constexpr std::string_view kLoginIncorrect = "530 Login incorrect.";
inline constexpr std::string_view kUserFirst = "503 Login with USER first.";
inline constexpr std::string_view kGoodbye = "221 Goodbye!";
inline constexpr std::string_view kNoop = "200 NOOP Command okay.";
inline constexpr std::string_view kSystem = "215 UNIX Type: L8";
inline constexpr std::string_view kTypeNotUnderstood = "500 'TYPE %s': command not understood.";
inline constexpr std::string_view kTypeSet = "200 Type set to %s.";
inline constexpr std::string_view kStruIgnored = "200 Ok. STRU parameter '%s' ignored.";
inline constexpr std::string_view kModeMissing = "501 Missing argument for MODE";
inline constexpr std::string_view kModeOk = "200 MODE Ok";
inline constexpr std::string_view kModeUnsupported = "502 MODE other than S not supported";
inline constexpr std::string_view kCommandTooLong = "500 Command too long";

inline constexpr std::string_view kCwdOk = "250 CWD command successful. \"%s\" is current directory.";
inline constexpr std::string_view kCwdFailed = "501 CWD failed. %s";
inline constexpr std::string_view kNoPermission = "No permission";
inline constexpr std::string_view kPwd = "257 \"%s\" is current directory.";

}  // namespace halvik::reply
