#pragma once

#include <string_view>

// Every reply text the engine sends, in one place. The wording, irregular as some of it is, is
// what clients and operators already know; "%s" and "%d" are filled by FormatReply.
namespace halvik::reply {

inline constexpr std::string_view kLoginFirst = "530 Please login with USER and PASS.";
// Also answers AUTH, PBSZ and PROT when neither the server nor the session has TLS, so these then
// look like any unknown keyword.
inline constexpr std::string_view kNotUnderstood = "500 '%s': command not understood.";
// Only the code and its space, so a message has to be appended to make a full reply.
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
inline constexpr std::string_view kAlloIgnored = "202 ALLO command ignored.";
// HELP: the keywords, eight to a line, between these two lines.
inline constexpr std::string_view kHelpHeader = "214-The following commands are recognized.";
inline constexpr std::string_view kHelpEnd = "214 Help OK.";
// STAT without a path: the session's state, one fact to a line.
inline constexpr std::string_view kStatHeader = "211-FTP server status:";
inline constexpr std::string_view kStatEnd = "211 End of status";
inline constexpr std::string_view kStatPath = "504 STAT with a path is not supported; use LIST.";

inline constexpr std::string_view kCwdOk =
    "250 CWD command successful. \"%s\" is current directory.";
inline constexpr std::string_view kCwdFailed = "501 CWD failed. %s";
inline constexpr std::string_view kNoPermission = "No permission";
inline constexpr std::string_view kPwd = "257 \"%s\" is current directory.";

inline constexpr std::string_view kPortOk = "200 Port command successful.";
inline constexpr std::string_view kPortInvalid = "501 Invalid PORT command.";
inline constexpr std::string_view kPassive = "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).";
inline constexpr std::string_view kPasvFailed = "500 PASV exception: '%s'.";
// Every port of PassivePorts is taken: the server cannot open a data connection now, which a
// client may try again later (RFC 959's 425), not a command it got wrong.
inline constexpr std::string_view kNoPassivePort = "425 No free passive port in %s.";
inline constexpr std::string_view kStorAborted = "426 Connection closed; %s.";
// An upload refused or stopped at a limit (RFC 959's 552 and 452), before its 150 or as its
// closing reply.
inline constexpr std::string_view kStorTooLarge = "552 Storage allocation exceeded; %s.";
inline constexpr std::string_view kStorNoSpace = "452 Insufficient storage space; %s.";
inline constexpr std::string_view kStorOk = "226 File received ok";
inline constexpr std::string_view kStorError = "426 Connection closed; transfer aborted. Error #%d";
inline constexpr std::string_view kStouOk = "250 '%s': file created.";
// A RETR whose parameter cannot name a file (another drive without a current folder).
inline constexpr std::string_view kRetrFailed = "501 Cannot RETR. %s";
// A download or listing that failed, by TTransferFailure: no data connection, cut or aborted,
// a local error.
inline constexpr std::string_view kRetrNoConnection = "425 Cannot RETR. %s";
inline constexpr std::string_view kRetrCut = "426 Cannot RETR. %s";
inline constexpr std::string_view kRetrLocalError = "451 Cannot RETR. %s";
// A file that cannot be read, told before any 150.
inline constexpr std::string_view kRetrUnavailable = "550 Cannot RETR. %s";
inline constexpr std::string_view kRetrOk = "226 Transfer complete.";

inline constexpr std::string_view kListOpening = "150 Opening data connection for directory list.";
inline constexpr std::string_view kListFailed = "451 Failed: %s.";

inline constexpr std::string_view kOpening = "150 Opening data connection for %s.";
inline constexpr std::string_view kRetrRefused = "500 Cannot RETR.";
inline constexpr std::string_view kPermissionDenied = "501 Permission Denied";
inline constexpr std::string_view kStorFailed = "501 Cannot STOR. %s";
// Before any 150: no data connection to use; a name the upload cannot create.
inline constexpr std::string_view kStorNoConnection = "425 Cannot STOR. %s";
inline constexpr std::string_view kStorCannotCreate = "553 Cannot STOR. %s";
inline constexpr std::string_view kAppeOpening =
    "150 APPE supported.  Ready to append file \"%s\" at offset %d.";
inline constexpr std::string_view kAppeRefused = "500 Cannot APPE.";
inline constexpr std::string_view kAppeFailed = "550 APPE failed.";
inline constexpr std::string_view kStouFailed = "501 Cannot STOU. %s";
inline constexpr std::string_view kStouNoConnection = "425 Cannot STOU. %s";
inline constexpr std::string_view kStouCannotCreate = "553 Cannot STOU. %s";
inline constexpr std::string_view kRestOk =
    "350 REST supported. Ready to resume at byte offset %d.";
inline constexpr std::string_view kRestBad = "501 Required byte offset parameter bad or missing.";
inline constexpr std::string_view kRestSyntax = "501 Syntax error in parameter: %s.";
// After the aborted transfer's 426, or alone when none ran (RFC 959, 4.1.3).
inline constexpr std::string_view kAborOk = "226 ABOR command successful.";

inline constexpr std::string_view kSyntaxError = "501 Syntax error in parameter.";
inline constexpr std::string_view kDeleOk = "250 File '%s' deleted.";
inline constexpr std::string_view kDeleFailed = "450 File '%s' can't be deleted.";
inline constexpr std::string_view kNoSuchFile = "550 '%s': no such file or directory.";
inline constexpr std::string_view kDeleRefused = "550 Permission denied.";
inline constexpr std::string_view kSize = "213 %d";
inline constexpr std::string_view kCommandFailed = "550 Command failed: %s.";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kRnfrOk = "350 File exists, ready for destination name.";
inline constexpr std::string_view kRnfrRefused = "500 Cannot RNFR.";
inline constexpr std::string_view kRnfrSyntax = "501 Syntax error is parameter.";
inline constexpr std::string_view kRntoOk = "250 File '%s' renamed to '%s'.";
inline constexpr std::string_view kRntoFailed = "450 File '%s' can't be renamed.";
inline constexpr std::string_view kRntoExists = "553 '%s': file already exists.";
inline constexpr std::string_view kRntoNoSource = "550 '%s': No such File or Directory.";
inline constexpr std::string_view kRntoRefused = "500 Cannot RNTO.";
// RFC 959: the path between double quotes, each of its own doubled (QuotedPath).
inline constexpr std::string_view kMkdOk = "257 %s: directory created.";
inline constexpr std::string_view kMkdFailed = "550 '%s': can't create directory.";
inline constexpr std::string_view kMkdExists = "550 '%s': file or directory already exists.";
inline constexpr std::string_view kRmdOk = "250 '%s': directory removed.";
inline constexpr std::string_view kRmdFailed = "550 '%s': can't remove directory.";
inline constexpr std::string_view kRmdNoSuchDir = "550 '%s': No such Directory.";
inline constexpr std::string_view kRmdRefused = "500 Cannot remove directory.";
// RFC 3659 writes the time in UTC as fourteen digits, YYYYMMDDHHMMSS, which fill the slot as text.
inline constexpr std::string_view kMdtm = "213 %s";
inline constexpr std::string_view kMdtmSyntax = "501 Syntax error in MDTM parameter.";

// Extensions beyond the base command set (RFC 2389, 2428, 3659). A client that never sends
// these keywords sees none of them.
// The lines before FEAT's closing reply, which alone passes through the reply's length limit:
// the first %s is kTlsFeatures when the server has TLS, else empty; then the HASH algorithms
// with the session's marked (kHashNames) and MLST's facts.
inline constexpr std::string_view kFeatures =
    "211-Features:\r\n%s AVBL\r\n CLNT\r\n EPRT\r\n EPSV\r\n HASH %s\r\n MDTM\r\n"
    " MFF modify;\r\n MFMT\r\n MLST %s\r\n PASV\r\n REST STREAM\r\n SIZE\r\n UTF8\r\n"
    " XCRC\r\n XMD5\r\n XSHA1\r\n XSHA256\r\n";
inline constexpr std::string_view kFeaturesEnd = "211 End";
inline constexpr std::string_view kOptsUtf8 = "200 UTF8 set to %s.";
inline constexpr std::string_view kOptsMlst = "200 MLST OPTS %s";
inline constexpr std::string_view kOptsUnknown = "501 OPTS: '%s' not understood.";
// The hyphen after the code opens a multi-line reply, which runs until a line with the same code
// and a space, here kMlstEnd; the two codes must stay equal.
inline constexpr std::string_view kMlstHeader = "250-Listing %s";
inline constexpr std::string_view kMlstEnd = "250 End.";
inline constexpr std::string_view kNotADirectory = "501 '%s': not a directory.";
// The bars leave protocol and address empty, since the client reuses the address of the control
// connection; port 50000 gives "(|||50000|)".
inline constexpr std::string_view kExtendedPassive = "229 Entering Extended Passive Mode (|||%d|)";
inline constexpr std::string_view kEpsvFailed = "500 EPSV exception: '%s'.";
inline constexpr std::string_view kEpsvAll = "200 EPSV ALL command successful.";
inline constexpr std::string_view kAfterEpsvAll = "503 %s not allowed after EPSV ALL.";
inline constexpr std::string_view kNetworkProtocol = "522 Network protocol not supported, use (%d)";
inline constexpr std::string_view kEprtOk = "200 EPRT command successful.";
inline constexpr std::string_view kEprtInvalid = "501 Invalid EPRT command.";
// A reason without a code, for another reply's slot: a 227 reply has room for only four address
// bytes, which an IPv6 address does not fit.
inline constexpr std::string_view kPasvNeedsIPv4 = "Use EPSV on an IPv6 connection";

// Checksums. HASH (draft-bryan-ftpext-hash): the algorithm, the range hashed as start-end with
// the end exclusive (0-<size> for a whole file), the digest in lower-case hexadecimal, the path
// as the client gave it. OPTS HASH answers the algorithm now selected.
inline constexpr std::string_view kHash = "213 %s %s-%s %s %s";
inline constexpr std::string_view kOptsHash = "200 %s";
inline constexpr std::string_view kOptsHashUnknown =
    "501 Unknown algorithm, current selection not changed";
// XCRC, XMD5, XSHA1, XSHA256 (as ProFTPD's mod_digest answers them): the digest alone, in
// upper-case hexadecimal.
inline constexpr std::string_view kChecksum = "250 %s";
// A file refused, missing or a folder answers kNoSuchFile alike, so a hidden one does not show.
inline constexpr std::string_view kHashTooLarge =
    "550 '%s': too large to hash (HashMaxSize %s MiB).";
inline constexpr std::string_view kHashRange = "501 '%s': invalid range.";
// The file could not be read to its end (RFC 959's local error in processing).
inline constexpr std::string_view kHashFailed = "451 '%s': cannot hash. %s";

// File times (draft-somers-ftp-mfxx): MFMT and MFF answer the time now set, in UTC.
inline constexpr std::string_view kMfmt = "213 Modify=%s; %s";
inline constexpr std::string_view kMff = "213 modify=%s; %s";
inline constexpr std::string_view kMfmtSyntax = "501 Syntax error in MFMT parameters.";
inline constexpr std::string_view kMffSyntax = "501 Syntax error in MFF parameters.";
inline constexpr std::string_view kMffFact = "504 MFF: fact '%s' cannot be set.";
inline constexpr std::string_view kFileTimeFailed = "550 '%s': cannot set the modification time.";

// draft-peterson-streamlined-ftp-command-extensions: AVBL answers the bytes free to uploads in
// a folder; CLNT notes the client's name.
inline constexpr std::string_view kAvbl = "213 %s";
inline constexpr std::string_view kAvblUnknown = "550 '%s': available space unknown.";
inline constexpr std::string_view kClnt = "200 Noted.";
inline constexpr std::string_view kClntSyntax = "501 CLNT needs the client's name.";

// FTPS (RFC 4217).
inline constexpr std::string_view kTlsFeatures = " AUTH TLS\r\n AUTH SSL\r\n PBSZ\r\n PROT\r\n";
// Still goes out before TLS: CommandAUTH only sets StartTlsAfterReply, as the client begins its
// handshake once it has read this. The slot gets the upper-cased mechanism, so "AUTH tls" gives
// "234 AUTH TLS successful."
inline constexpr std::string_view kAuthOk = "234 AUTH %s successful.";
inline constexpr std::string_view kAuthUnsupported = "504 AUTH %s not supported.";
inline constexpr std::string_view kAuthAgain = "503 TLS is already in use.";
inline constexpr std::string_view kPbszOk = "200 PBSZ=0";
inline constexpr std::string_view kNeedsTls =
    "503 %s not allowed on an unprotected control connection.";
inline constexpr std::string_view kProtNeedsPbsz = "503 PROT not allowed before PBSZ.";
inline constexpr std::string_view kProtPrivate = "200 PROT now Private.";
inline constexpr std::string_view kProtClear = "200 PROT now Clear.";
// For the levels S and E, which the standard defines but this server does not offer; a level other
// than C, S, E and P gets kProtUnknown.
inline constexpr std::string_view kProtUnsupported = "536 PROT %s unsupported.";
inline constexpr std::string_view kProtUnknown = "504 PROT %s not understood.";
inline constexpr std::string_view kTlsRequired = "530 TLS required: send AUTH TLS first.";

}  // namespace halvik::reply
