#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ctrl_socket.h"
#include "engine/ftp_text.h"
#include "engine/passive_settings.h"
#include "engine/server_owner.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/stream.h"

class QTimer;

namespace halvik {

// The replies of an upload command (STOR, STOU) that fails before its 150: a parameter it cannot
// use, no data connection, a name it cannot create.
struct TUploadReplies {
    std::string_view Failed;
    std::string_view NoConnection;
    std::string_view CannotCreate;
};

class THiddenWindow;
class TFtpServer;

// The bytes a checksum covers: from Start up to, not including, End.
struct TByteRange {
    std::int64_t Start = 0;
    std::int64_t End = 0;
};
// The argument of XCRC, XMD5, XSHA1, XSHA256: a name (quoted when it holds blanks and is
// followed by a range), and the range when two numbers follow it (see ParseChecksumArgument).
struct TChecksumArgument {
    std::string Path;
    std::optional<TByteRange> Range;
    bool Malformed = false;  // a quoted name followed by something that is not a range
};
TChecksumArgument ParseChecksumArgument(std::string_view params);
// How a checksum is answered: HASH's 213 with algorithm, range and path, or the digest alone.
enum class TChecksumStyle { Hash, Digest };

// MFMT's and MFF's time, YYYYMMDDHHMMSS[.fraction] in UTC, as seconds since 1970; nothing for
// a malformed text or a date that does not exist. FormatFactTime writes the 14 digits back.
std::optional<std::int64_t> ParseFactTime(std::string_view text);
std::string FormatFactTime(std::int64_t utcSeconds);

// Messages of the server's hidden window; each carries the session's ClientID and is ignored
// when that session has gone.
enum : unsigned {
    WM_FTPSRV_CLOSE_REQUEST = 0x0401,  // close once queued output has been sent
    WM_FTPSRV_CLIENT_CLOSED = 0x0402,  // release a closed session
    WM_FTPSRV_ABORT_TRANSFER = 0x0403,
    WM_FTPSRV_CLOSE_DATA = 0x0404,
};

// The FTP engine: listens, keeps one session per client, turns each command line into a
// keyword and parameters, runs the handler that the command table names and sends exactly one
// answer per line. Every decision (log-in, rights, listings, accounting) is asked of its one
// owner (TFtpServerOwner), whose operations run synchronously on the event loop.
class TFtpServer {
public:
    using TFtpCommandHandler = void (TFtpServer::*)(TFtpCtrlSocket& client, TFtpString& keyword,
                                                    TFtpString& params, TFtpString& answer);

    // Who may give a command: anyone; anyone, but only over TLS when RequireTls is set (the
    // credentials); the same, and only after USER (the password); a logged-in client only. A
    // command its gate refuses gets the gate's reply and nothing else: its handler does not run
    // and its code is not stored.
    enum class TGate { Anyone, Credentials, Password, LoggedIn };
    // One command: the keyword, the code stored in Commands.Current once the gate has let the
    // command in (none: the code is left as it was), the gate, and the handler.
    struct TFtpCommandTableItem {
        std::string KeyWord;
        std::optional<TFtpCommandCode> Code;
        TGate Gate = TGate::Anyone;
        TFtpCommandHandler Proc = nullptr;
    };

    TFtpServer();
    virtual ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    std::string Addr = "0.0.0.0";
    std::string Port = "ftp";
    std::string Banner = "220 FTP server ready.";
    std::int32_t UserData = 0;  // the owner's
    int MaxClients = 0;         // 0 or less: no limit
    // NAT: the ports passive listeners use (Any: a port the system picks) and the address PASV
    // announces (a numeric IPv4 address or a host name, resolved by Start; empty: the control
    // connection's own address).
    TPortRange PassivePorts;
    std::string PassiveAddress;
    // Listen on IPv6 ("::", port as for IPv4) as well, when the host has IPv6.
    bool ListenIPv6 = true;
    // FTPS (RFC 4217): the certificate and key of every TLS connection. Without it AUTH is an
    // unknown command and no implicit port opens, as in the base command set.
    std::shared_ptr<const TTlsContext> Tls;
    // USER and PASS are refused on a control connection that TLS does not protect.
    bool RequireTls = false;
    // A protected data connection is refused (and its transfer fails) unless it resumes a TLS
    // session the server issued to the same client (see DataTlsOwners): only then is it known
    // to come from that client.
    bool RequireTlsSessionReuse = true;
    // A port (IPv4, on Addr) whose connections speak TLS from their first byte; empty: none.
    std::string ImplicitTlsPort;
    // Seconds a connected data connection may go without moving a byte (a client that stopped
    // reading a download or sending an upload) before its transfer fails; 0 or less: no limit.
    int DataTimeOut = kDefaultDataTimeOut;
    static constexpr int kDefaultDataTimeOut = 300;
    // Failed log-ins a connection may have; the reply of the last is followed by the close. 0 or
    // less: no limit.
    int MaxLoginAttempts = kDefaultMaxLoginAttempts;
    static constexpr int kDefaultMaxLoginAttempts = 3;
    // Milliseconds a failed log-in's reply waits before it goes out; the session hands over no
    // further line meanwhile, and the loop serves everyone else. A guesser on one connection so
    // gets one try per delay, however many it pipelines.
    int FailedLoginDelayMs = kDefaultFailedLoginDelayMs;
    static constexpr int kDefaultFailedLoginDelayMs = 1000;
    // The most a checksum (HASH, XCRC, ...) may read of a file, in MiB; 0 or less: no cap.
    std::int64_t HashMaxSize = 0;
    static constexpr std::int64_t kMiB = 1024 * 1024;
    TClock Clock = Now;      // given to every session at accept
    TFileSystem FileSystem;  // drive-form paths on the host

    // The owner asked and told of everything; not owned. nullptr puts back the server's own,
    // which does what each operation does by default: whoever set an owner sets nullptr before
    // that owner goes.
    void SetOwner(TFtpServerOwner* owner) { owner_ = owner != nullptr ? owner : &defaultOwner_; }
    TFtpServerOwner& Owner() const { return *owner_; }

    // Throws ESocketException when the port cannot be opened, FtpServerException when
    // PassiveAddress names no IPv4 address. The IPv6 listener is extra: when it cannot be opened
    // the server serves IPv4 alone and IPv6Error() says why.
    void Start();
    bool ListeningIPv6() const;
    const std::string& IPv6Error() const { return ipv6Error_; }
    // The implicit TLS port is extra as well: ImplicitTlsError() says why it is not served.
    bool ListeningImplicitTls() const;
    const std::string& ImplicitTlsError() const { return implicitTlsError_; }
    // Stops listening; sessions stay connected.
    void Stop();
    bool Listening() const { return serverSocket_->State() == ssListening; }
    // The port actually listened on (useful when Port is "0"); 0 when stopped.
    std::uint16_t ListeningPort() const;
    // Accepting is paused because the process (or the system) has no descriptor left outside
    // the reserve the socket layer keeps for the program itself; it resumes when a session is
    // freed or after kAcceptRetryMs, whichever comes first.
    bool AcceptPaused() const { return acceptPaused_; }
    static constexpr int kAcceptRetryMs = 1000;
    // Makes a session on a control connection that is open already, as an accept does once the
    // connection is admitted: numbered, told to the owner (OnClientConnect) and greeted. nullptr
    // when the owner closed or released it at once. Tests and fuzzing drive sessions in memory
    // through it (TMemoryChannel).
    TFtpCtrlSocket* OpenSession(std::unique_ptr<TControlChannel> channel);
    // Closes every session at once; no OnClientDisconnect follows for them.
    void DisconnectAll();
    // Ends the session: it hands over no further command line (not even one already received),
    // drops what the client sends, and closes once the replies queued have gone out (a failed
    // log-in's reply still to come among them). Safe from inside the session's own command.
    void EndSession(TFtpCtrlSocket& client);
    // The size of the partial the session's account left at path (drive form) when the
    // session's uploads are resumable: what an APPE or REST+STOR of path goes on with, so what
    // SIZE tells the client that resumes. -1 when there is none (or the mode keeps none).
    std::int64_t PartialSize(const TFtpCtrlSocket& client, std::string_view path) const;
    // The host's once-a-second work: fails each transfer whose data connection has moved
    // nothing for DataTimeOut checks, and tells why through OnNotice. Costs a look at each
    // session; nothing when DataTimeOut is 0.
    void CheckDataProgress();

    // Program-wide caps on what all downloads (listings included) and all uploads move
    // together, in bytes per second; 0: none. Running transfers obey them at their next draw.
    void SetBandwidth(std::int64_t download, std::int64_t upload);
    std::int64_t BandwidthCap(TDirection direction) const;
    // To be called after a session's or an account's budget changed: transfers waiting for
    // their budget draw again at once instead of at the turn the old rate gave them.
    void BudgetsChanged() { ResumeWaitingTransfers(); }

    // The ClientID given last: it grows with every accepted connection, never goes back.
    int LastClientID() const { return clientCounter_; }
    virtual int ClientCount() const;
    virtual TFtpCtrlSocket* ClientAt(int index) const;  // nullptr outside the list
    virtual void AddCommand(const TFtpCommandTableItem& command);

    // Raises OnAnswerToClient, then sends the answer with SendLine; failures are swallowed.
    void SendAnswer(TFtpCtrlSocket& client, TFtpString answer);
    TDateTime TransferStartTimeOf(int sessionId) const;
    void CurrentFileOf(int sessionId, std::string& name) const;

    // Changes the session's current directory or throws FtpServerException with the reason.
    static void SetDirectory(TFtpCtrlSocket& client, std::string_view newDir);

    // Whether the owner can judge path whole. It gets a TFtpString, which keeps
    // TFtpString::kMaxLength characters, and the current folder with an argument can be longer:
    // judging the cut path would let the command touch another object than the one judged (the
    // end of a name or a "..\" cut off). A command refuses a longer path as the owner would.
    static bool JudgedWhole(std::string_view path) { return path.size() <= TFtpString::kMaxLength; }

protected:
    // Command handlers, one per keyword of the command table.
    void CommandUSER(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandPASS(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandQUIT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandNOOP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandTYPE(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandCWD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                    TFtpString& answer);
    void CommandChangeDir(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                          TFtpString& answer);
    void CommandCDUP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandXPWD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandPWD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                    TFtpString& answer);
    void CommandSYST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandSTRU(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandMODE(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandOVER(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);

    void CommandPORT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandPASV(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandLIST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandNLST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandRETR(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandSTOR(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandAPPE(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandSTOU(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandREST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandABOR(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandDELE(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandSIZE(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandRNFR(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandRNTO(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandMKD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                    TFtpString& answer);
    void CommandRMD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                    TFtpString& answer);
    void CommandMDTM(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);

    // Extensions.
    void CommandFEAT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandOPTS(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandMLSD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandMLST(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandEPSV(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandEPRT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    // RFC 1123's minimum beside the base set: HELP lists the keywords of the table, STAT tells
    // the session's state, ALLO needs no space set aside.
    void CommandHELP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandSTAT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandALLO(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandAUTH(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandPBSZ(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandPROT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    // Checksums (checksum_commands.cpp), file times and free space (fact_commands.cpp), the
    // client's name.
    void CommandHASH(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandXCRC(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandXMD5(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandXSHA1(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                      TFtpString& answer);
    void CommandXSHA256(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                        TFtpString& answer);
    void CommandMFMT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandMFF(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                    TFtpString& answer);
    void CommandAVBL(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);
    void CommandCLNT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                     TFtpString& answer);

    // Data connections. Both may throw the socket layer's errors; the calling command turns
    // them into its own failure reply.
    void OpenSendConnection(TFtpCtrlSocket& client);
    void OpenReceiveConnection(TFtpCtrlSocket& client);
    // The engine's listing builder: one line per entry of the search, or the "not found" line.
    void FillDirectoryListing(TFtpCtrlSocket& client, const std::string& directory, bool detailed,
                              TMemoryStream& stream);

    // Posts a hidden-window message for the session.
    void PostMessage(unsigned msg, TFtpCtrlSocket& client);
    std::uint16_t OpenPassiveListener(TFtpCtrlSocket& client, bool ipv6);

private:
    void RegisterCommands();
    // Judges and opens the file, then hashes it on a worker; answer holds the reply unless the
    // session's reply was deferred to FinishChecksum.
    void StartChecksum(TFtpCtrlSocket& client, const TChecksumArgument& argument,
                       THashAlgorithm algorithm, TChecksumStyle style, TFtpString& answer);
    void FinishChecksum(int clientId, const TFtpCtrlSocket* session, TByteRange range,
                        TChecksumStyle style, const std::string& shown, const THashJob& job);
    bool SetFileTime(TFtpCtrlSocket& client, const std::string& name, std::int64_t utc,
                     TFtpString& answer);
    // The one plain file name names (from the current folder), when the owner lets the session
    // at it for access: the path to touch (the owner's) or nothing, a folder or a refusal
    // reading as missing, as SIZE's does, so a hidden folder does not show.
    struct TJudgedFile {
        std::string built;  // the path as the name made it, for replies
        std::optional<std::string> path;
    };
    TJudgedFile JudgedFile(TFtpCtrlSocket& client, std::string_view name, TFactsAccess access);
    void BuildListing(TFtpCtrlSocket& client, TFtpString& params, bool detailed, TFtpString& answer,
                      TListingStyle style = TListingStyle::Unix);
    void FillFactsListing(TFtpCtrlSocket& client, const std::string& directory,
                          TMemoryStream& stream);
    std::string ShownFolderName(TFtpCtrlSocket& client);
    bool ValidateTransfer(TFtpCtrlSocket& client, std::string_view name,
                          TFtpValidateOperation validate);
    // What a file command asks before it acts: the owner's judgement of the path it built (none:
    // the command needs no right), and its replies when the owner refuses and when the argument
    // is missing.
    struct TPathCheck {
        TFtpValidateOperation Judge = nullptr;
        std::string_view Refused;
        std::string_view NoArgument;
    };
    // The checks of every file command, in their order: the path built from params (an error
    // goes on to the dispatcher), the owner's judgement, the argument required. The path the
    // command may touch; nothing when answer holds why not.
    std::optional<std::string> CheckedPath(TFtpCtrlSocket& client, const TFtpString& params,
                                           const TPathCheck& check, TFtpString& answer);
    // A folder that RNFR and RNTO take, besides files: one that is not hidden.
    bool FolderShown(std::string_view path) const;
    void InstallReceivingSet(TFtpCtrlSocket& client, std::uint8_t command);
    void InstallSendingSet(TFtpCtrlSocket& client, std::uint8_t command);
    void ClientPassiveAccept(TFtpCtrlSocket& client);
    void ClientStorSessionConnected(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientStorDataAvailable(TFtpCtrlSocket& client, std::uint16_t error);
    // Receives and stores one chunk; returns what Receive returned.
    int StoreChunk(TFtpCtrlSocket& client, std::uint16_t error);
    static constexpr int kChunksPerWakeup = 4;
    void ClientStorSessionClosed(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientRetrSessionConnected(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientRetrDataSent(TFtpCtrlSocket& client, std::uint16_t error);
    void ClientRetrSessionClosed(TFtpCtrlSocket& client, std::uint16_t error);
    void SendNextChunk(TFtpCtrlSocket& client);
    void OpenFileToReceive(TFtpCtrlSocket& client);
    // The reserved name's tail of the partial the session's upload to path keeps, when its
    // uploads are resumable.
    std::optional<std::string> PartialTagFor(const TFtpCtrlSocket& client,
                                             std::string_view path) const;
    // Puts a finished upload's scratch file in place of its target, or ends it after a failure
    // (a local error removes it in every mode: it holds what could not be written).
    void SettleScratch(TFtpCtrlSocket& client, bool succeeded);
    // The limit (TSessionTransfer::MaxFileSize, MinFreeSpace) the upload passes, if any, and
    // why: size is its file's size once what was read is written, read what
    // its connection has read, coming what is still to be written of it.
    struct TLimitPassed {
        TTransferFailure failure;  // StorageExceeded or NoSpace
        std::string reason;
    };
    std::optional<TLimitPassed> UploadLimitProblem(TFtpCtrlSocket& client, std::int64_t size,
                                                   std::int64_t read, std::int64_t coming);
    // Fails the upload at a limit it passes with its chunk of len bytes, unwritten; false when
    // it passes none.
    bool StoppedAtLimit(TFtpCtrlSocket& client, int len);
    void OpenFileToSend(TFtpCtrlSocket& client);
    void EndDataConnection(TFtpCtrlSocket& client);
    void EndRunningActiveTransfer(TFtpCtrlSocket& client);
    static void RequireIdleDataSocket(TFtpCtrlSocket& client);
    static void RequirePassiveListener(TFtpCtrlSocket& client);
    void GiveUpPassiveConnection(TFtpCtrlSocket& client, std::uint16_t error);
    static void DropLeftoverStream(TFtpCtrlSocket& client);
    static void PrepareUpload(TFtpCtrlSocket& client);
    void FailTransfer(TFtpCtrlSocket& client, TTransferFailure failure, const std::string& reason);
    void EndUnstartedTransfer(TFtpCtrlSocket& client, bool download, const std::string& reason);
    // What stops an allowed upload before its 150 (a missing folder, a folder's name), if any.
    std::optional<std::string> UploadTargetProblem(const TFtpCtrlSocket& client) const;
    void StartUpload(TFtpCtrlSocket& client, std::string_view shownName,
                     const TUploadReplies& replies, TFtpString& answer);
    // A STOR that brought no byte still creates (or empties) its file.
    void CreateEmptyUpload(TFtpCtrlSocket& client);
    static void MarkTransferFailed(TFtpCtrlSocket& client, TTransferFailure failure,
                                   const std::string& reason);
    void FailConnect(TFtpCtrlSocket& client, std::uint16_t error, bool passive);
    // Bandwidth (transfer_budget.cpp). The bytes the session's transfer may move now, at most
    // want; 0 when a budget is spent, and the transfer must then WaitForBudget.
    std::int64_t Allowance(TFtpCtrlSocket& client, TDirection direction, std::int64_t want);
    void Spend(TFtpCtrlSocket& client, TDirection direction, std::int64_t bytes);
    // Holds the transfer (an upload stops reading) until its budgets have a slice for it.
    void WaitForBudget(TFtpCtrlSocket& client, TDirection direction);
    // The budget timer: lets the waiting transfers go on, in the order they began to wait.
    void ResumeWaitingTransfers();
    void ServerSocketSessionAvailable(TAsyncSocket& listener, std::uint16_t error);
    bool AcceptClient(TAsyncSocket& listener);
    static constexpr int kAcceptsPerEvent = 16;
    void StartIPv6(std::uint16_t port);
    void StartImplicitTls();
    // Opens a listener beside the main one; a failure leaves the text in error, not an exception.
    void ListenExtra(TAsyncSocket& listener, const std::string& address, const std::string& port,
                     std::string& error);
    // The accept's steps up to the greeting (see OpenSession).
    TFtpCtrlSocket* AdoptSession(std::unique_ptr<TControlChannel> channel);
    // The banner, or the too-many-users one and a close.
    void Greet(TFtpCtrlSocket& client);
    // TLS on the control connection after AUTH's reply, or at once on the implicit port; then
    // runs once it is established (may be empty); the session ends when the handshake fails.
    void StartControlTls(TFtpCtrlSocket& client, std::function<void()> then);
    // The session's data connections are TLS (PROT P), with the certificate its control
    // connection's TLS began with.
    static bool ProtectsData(const TFtpCtrlSocket& client);
    // TLS on the data connection that has just been made; done hears the outcome. A failure
    // is the client's own affair (it cannot resume, it left, it fell silent): the owner hears of
    // it as no offence.
    void StartDataTls(TFtpCtrlSocket& client, TCustomAsyncSocket::TErrorEvent done);
    // Whose sessions a protected data connection of client may resume: those its control
    // connection issued before its log-in, and those issued to its account from its address
    // (by this or another control connection, or by a data connection of one).
    static std::vector<std::string> DataTlsOwners(const TFtpCtrlSocket& client);
    // Before the reply of a command that sets up a protected data connection (PROT P, PASV,
    // EPSV, PORT, EPRT): a fresh way for the client to resume (see TTlsStream::OfferResumption),
    // since clients use a TLS 1.3 ticket only once. Only after the log-in: a client nobody knows
    // yet would put its session in the server's cache, where those of clients that logged in
    // must stay.
    static void OfferDataTls(TFtpCtrlSocket& client);
    // An active connection of a PROT P session is ready once TLS is, not at its connect.
    void ProtectActiveConnection(TFtpCtrlSocket& client);
    // The accepted passive connection is ready for its transfer.
    void PassiveConnectionReady(TFtpCtrlSocket& client);
    // Counts the refusal on the session and tells the owner, for a client not logged in only.
    void TriggerCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                               TFtpRefusal refusal);
    // Starts the active connection set up on the data socket. A connection that cannot even
    // begin is reported to the owner as a failed one (OnStorSessionConnected when receiving,
    // else OnRetrSessionConnected) before the exception goes on to the command; a data port
    // given up for another is told through OnNotice, once per cause.
    void ConnectActive(TFtpCtrlSocket& client, bool receiving);
    void PauseAccepting(const std::exception& failure);
    void ResumeAccepting();
    void ServerSocketStateChange(TSocketState newState);
    void ClientProcessingRequest(TFtpCtrlSocket& client, std::string_view line);
    // Sends a failed log-in's answer after FailedLoginDelayMs, the session's lines held until
    // then; ends the session after it when the connection has had MaxLoginAttempts failures.
    void AnswerFailedLogIn(TFtpCtrlSocket& client, TFtpString answer);
    // What a gate answers a command it keeps out, and the refusal the owner hears of (none for a
    // PASS before USER: a fault of order, not of rights); nothing when it lets the command in.
    struct TGateRefusal {
        std::string_view Reply;
        std::optional<TFtpRefusal> Refusal;
    };
    std::optional<TGateRefusal> CheckGate(TGate gate, const TFtpCtrlSocket& client) const;
    void ClientSessionClosed(TFtpCtrlSocket& client);
    void ClientDataSent(TFtpCtrlSocket& client);
    void HandleMessage(unsigned msg, int clientId, TFtpCtrlSocket* session);
    void ReleaseClient(TFtpCtrlSocket& client);
    void EndBrokenTransfer(TFtpCtrlSocket& client);
    TFtpCtrlSocket* FindClient(int clientId, const TFtpCtrlSocket* session) const;
    void FreeSession(const TFtpCtrlSocket* session);

    std::unique_ptr<THiddenWindow> window_;
    // Checksums run here, off the loop; it goes after the sessions, which cancel their jobs.
    std::unique_ptr<THashWorker> hashWorker_;
    std::unique_ptr<TAsyncSocket> serverSocket_;
    std::unique_ptr<TAsyncSocket> serverSocket6_;
    std::string ipv6Error_;
    std::unique_ptr<TAsyncSocket> serverSocketTls_;
    std::string implicitTlsError_;
    std::uint8_t passiveAddressBytes_[4] = {0, 0, 0, 0};
    int nextPassivePort_ = 0;
    std::unique_ptr<QTimer> acceptRetry_;
    bool acceptPaused_ = false;
    bool acceptFailing_ = false;  // reported once, until the backlog has been worked off
    std::vector<std::uint16_t> dataPortCausesTold_;  // why the data port was given up, each once
    std::array<TRateLimit, 2> serverBudgets_;        // by TDirection
    struct TWaitingTransfer {
        int ClientId;
        TFtpCtrlSocket* Session;  // looked up again by FindClient before use
        TDirection Direction;
    };
    std::vector<TWaitingTransfer> waitingForBudget_;
    // One for the server, armed for the first waiting transfer's turn; idle when none waits.
    std::unique_ptr<QTimer> budgetTimer_;
    // How the server hears its sessions: one listener for all of them, declared before the
    // sessions so that it outlives them.
    class TSessionEvents final : public TSessionListener {
    public:
        explicit TSessionEvents(TFtpServer& server) : server_(server) {}
        void OnCommand(TFtpCtrlSocket& sender, char* cmdBuf, int cmdLen) override;
        void OnLinesHandled(TFtpCtrlSocket& sender) override;
        void OnRepliesSent(TFtpCtrlSocket& sender) override;
        void OnClosed(TFtpCtrlSocket& sender) override;

    private:
        TFtpServer& server_;
    };
    TSessionEvents sessionEvents_{*this};
    std::vector<TFtpCtrlSocket*> clients_;                // accepted order; ClientAt's positions
    std::vector<std::unique_ptr<TFtpCtrlSocket>> owned_;  // every live session object
    std::vector<TFtpCommandTableItem> commands_;  // in the order RegisterCommands gives them
    // Where each keyword's entry is in commands_, so a line finds it without a walk of the
    // table; the first entry of a keyword is the one, as in a walk.
    std::unordered_map<std::string, std::size_t> commandIndex_;
    int clientCounter_ = 0;
    bool destroying_ = false;
    TFtpServerOwner defaultOwner_;
    TFtpServerOwner* owner_ = &defaultOwner_;  // never null
};

// A command line as the dispatcher reads it: Telnet escapes removed, cut to 255 bytes, and a
// stray synch byte before "ABOR" dropped.
std::string CleanCommandLine(std::string_view raw);

// The closing reply of an upload that failed (its text takes the reason): a limit it passed
// (552, 452) has a code of its own; every other failure is a 426.
std::string_view UploadFailureReply(TTransferFailure failure);

// Reads one number of a PORT argument from the 1-based position, leaving position behind it.
int GetInteger(std::size_t& position, std::string_view text);

// The argument of EPRT, |proto|address|port| with any delimiter: Protocol is the number given
// (-1 when the text is malformed or gives none); Address (normalised) and Port are set only when
// the protocol is 1 (IPv4) or 2 (IPv6) and both fields are valid.
struct TExtendedAddress {
    int Protocol = -1;
    std::string Address;
    std::int64_t Port = -1;
};
TExtendedAddress ParseExtendedAddress(std::string_view text);

struct TParsedCommand {
    std::string Keyword;  // upper-cased run of letters and digits
    std::string Params;   // the rest after blanks, unchanged
};
TParsedCommand SplitCommandLine(std::string_view line);

}  // namespace halvik
