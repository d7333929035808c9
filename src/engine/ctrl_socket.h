#pragma once

#include <chrono>
#include <cstdint>
#include <experimental/propagate_const>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control_channel.h"
#include "engine/data_link.h"
#include "engine/line_assembler.h"
#include "engine/session_budgets.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/stream.h"

namespace halvik {

enum TFtpCtrlState {
    ftpcInvalid,
    ftpcWaitingUserCode,
    ftpcWaitingPassword,
    ftpcReady,
    ftpcWaitingAnswer,  // declared for completeness; never entered
};

// The command a session is processing (Commands.Current). 19 is never used.
enum TFtpCommandCode : std::uint8_t {
    ccPORT = 0,
    ccSTOR = 1,
    ccRETR = 2,
    ccCWD = 3,
    ccXPWD = 4,
    ccPWD = 5,
    ccUSER = 6,
    ccPASS = 7,
    ccLIST = 8,
    ccRMD = 9,
    ccTYPE = 10,
    ccSYST = 11,
    ccQUIT = 12,
    ccDELE = 13,
    ccRNFR = 14,
    ccMKD = 15,
    ccRNTO = 16,
    ccNOOP = 17,
    ccNLST = 18,
    ccCDUP = 20,
    ccSIZE = 21,
    ccREST = 22,
    ccAPPE = 23,
    ccSTRU = 24,
    ccMDTM = 25,
    ccSTOU = 26,
    // Extensions.
    ccMLSD = 27,
    ccMLST = 28,
    ccEPRT = 29,
};

// How a listing is written: the Unix-style lines of LIST and NLST, or the fact lines of MLSD.
enum class TListingStyle { Unix, Facts };

// The owner's mark of what a session's transfer is: its current file shows only during a
// download or an upload; a listing is a stream the owner made and frees itself.
enum class TTransferMark : std::int32_t { None = 0, Download = 1, Upload = 2, Listing = 99 };

// How long a transfer's stream lives. The session holds it either way, and frees it at the
// latest when the session ends (a session ended by DisconnectAll raises no event in which its
// owner could free one).
enum class TStreamLife {
    // Made for one data connection (the engine's files and listings): freed when that
    // connection closes.
    DataConnection,
    // Supplied by the owner (its listings): outlives the data connection, and is freed when the
    // next transfer or listing starts with no connection running, when the owner releases it,
    // or when another stream takes its place.
    UntilNextTransfer,
};

// Names no file: what CurrentFileOf gives for a session that moves none.
inline constexpr std::string_view kNoCurrentFile = "NON";

class EFtpCtrlSocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record of a session is kept in groups by concern. Each says who writes it and when. The
// session gives the engine's groups to everyone else read-only, so only the engine writes them;
// where the owner (the account policy) must change engine state it goes through a named
// operation of the session.

// The control connection. Written by the engine alone: ClientID at the accept, PeerAddress from
// the channel, Banner, times and line count by StartConnection and the line assembly,
// CloseWhenSent at QUIT or an overlong line. The owner marks activity with MarkActivity.
struct TSessionConnection {
    std::string PeerAddress;  // stays readable after the connection has closed
    int ClientID = 0;         // the server's number for the session, never reused
    std::string Banner;       // the first line sent, set before StartConnection
    TDateTime ConnectTime = 0;
    TDateTime LastActivity = 0;  // the last command line, or what the owner marked
    int LineCount = 0;
    bool CloseWhenSent = false;  // the session closes once the queued replies have gone out
};

// The log-in and where it stands. The engine writes State, UserName and PassWord (USER, PASS)
// and CurrentDirectory (TFtpServer::SetDirectory, which the owner calls as well). The owner
// writes the rest while it authenticates and answers, through SetHome, SetSessionID and
// UseVirtualView; the engine only reads them (VirtualView when it opens a file for download).
struct TSessionLogin {
    TFtpCtrlState State = ftpcInvalid;
    std::string UserName;
    std::string PassWord;
    std::string HomePath = "C:\\TEMP\\";
    std::string CurrentDirectory = HomePath;
    bool VirtualView = false;  // folders outside the home are shown as if within it
    int SessionID = 0;         // the owner's number for a logged-in session; 0 before
};

// What one command leaves for the next. Written by the engine's command handlers alone.
struct TSessionCommands {
    std::uint8_t Current = ccPORT;  // the command being processed (or the last one)
    std::string RenameFrom;         // RNFR's path, for the RNTO that follows
    std::string RenameTo;
    // Commands refused on this connection while it was not logged in (see TFtpRefusal).
    int RefusedBeforeLogIn = 0;
    // PASS commands on this connection whose log-in was refused.
    int FailedLogIns = 0;
};

// The data connection and the transfer on it. Written by the engine alone: the commands that
// set up a connection (PORT, EPRT, PASV, EPSV, TYPE, REST, OPTS MLST) and start a transfer, and
// the data connection's handlers, which reset it when the connection closes. The owner reads
// it, resets BytesSent through ResetBytesSent, and may supply its own listing (SupplyListing)
// from the events the engine raises before a transfer begins.
//
// The connection's life is one state (Link, see TDataLink), which only the engine moves. The
// flags beside it are facts of their own that no state of the connection implies: Binary and
// EpsvAll hold for the session, PortForNext for the next connection, and Failure for the
// transfer's closing reply, which is sent after its connection has gone.
class TSessionTransfer {
public:
    // Const through a const view: whoever reads the session cannot act on its data connection.
    std::experimental::propagate_const<std::unique_ptr<TAsyncSocket>> DataSocket =
        std::make_unique<TAsyncSocket>();
    bool Binary = false;  // TYPE I
    // Active set-up: where the data connection goes. The peer's address from the accept on.
    std::string ActiveAddress;
    std::string ActivePort = "ftp-data";
    // A PORT arrived after the open data connection was set up: it is meant for the next
    // transfer, so the close of the open one must not set ActivePort back to "ftp-data".
    bool PortForNext = false;
    bool EpsvAll = false;  // EPSV ALL was given: only EPSV may set up data connections now
    // The command the open data connection was set up for: its closing reply depends on it,
    // even when other commands (NOOP, say) arrive while the transfer runs.
    std::uint8_t Command = ccPORT;
    std::string RequestedName;  // the name as the client gave it
    std::string Path;           // the file moved, as the owner allowed it; empty for a listing
    std::string Status;         // the reason a failed transfer gives in its closing reply
    // Why the transfer failed, once it has: its closing reply's code follows from it.
    TTransferFailure Failure = TTransferFailure::None;
    bool Failed() const { return Failure != TTransferFailure::None; }
    std::int64_t RestartOffset = 0;  // REST; APPE's file size
    std::int64_t BytesSent = 0;      // by downloads and listings, since the owner reset it
    // By uploads: what the data connection has read.
    std::int64_t BytesReceived() const { return DataSocket->ReadCount(); }
    // The style of the listing being built (the owner writes its own listings in it) and the
    // facts MLST and MLSD show (OPTS MLST).
    TListingStyle ListingStyle = TListingStyle::Unix;
    unsigned MlstFacts = 0x1F;  // every fact of TFact
    // TFtpServer::CheckDataProgress's watch: the bytes moved at its last look and how many looks
    // in a row saw no more.
    std::int64_t ProgressMark = 0;
    int ChecksWithoutProgress = 0;

    TDataLink Link() const { return link_; }
    // Takes the transition the event makes (see NextDataLink); false, the state kept, when the
    // event cannot happen in the current state.
    bool Move(TDataEvent event) {
        const std::optional<TDataLink> next = NextDataLink(link_, event);
        if (next) {
            link_ = *next;
        }
        return next.has_value();
    }
    // A passive set-up (PASV, EPSV) is in force.
    bool Passive() const { return IsPassive(link_); }
    // A transfer's data connection is open.
    bool DataConnected() const { return IsDataConnected(link_); }

    // The stream the data connection sends or fills; nullptr when none is attached.
    TStream* Stream() const { return stream_.get(); }
    // Attaches stream in place of the attached one, which is freed.
    void SetStream(std::unique_ptr<TStream> stream, TStreamLife life);
    void DropStream();
    // Frees the attached stream only when it was attached to live for life.
    void DropStream(TStreamLife life);

private:
    TDataLink link_ = TDataLink::Idle;
    std::unique_ptr<TStream> stream_;
    TStreamLife streamLife_ = TStreamLife::DataConnection;
};

// The owner's accounting of the session (the account policy). Written by the owner alone, when
// it allows a transfer and when the transfer closes, and when it lets RNFR take a folder; the
// engine reads TransferStart and Mark (TransferStartTimeOf, CurrentFileOf) and never writes any
// of it.
struct TSessionAccounting {
    // The folder the owner last let RNFR take, as it handed it to the engine: RNTO moves a
    // folder only when RNFR judged it as one.
    std::string RenamedFolder;
    TTransferMark Mark = TTransferMark::None;
    bool Transferring = false;
    TDateTime TransferStart = 0;
    std::int64_t TotalUp = 0;
    std::int64_t TotalDown = 0;
    bool Busy = false;  // never read by the engine
};

// FTPS (RFC 4217). Written by the engine alone: AUTH, PBSZ and PROT, and the start of TLS.
struct TSessionProtection {
    bool BufferSizeSet = false;  // PBSZ was given on the protected control connection
    bool Data = false;           // PROT P: data connections are TLS
    // Whom the sessions the control connection's TLS issues before the log-in belong to: a
    // random token of this connection alone. Its data connections resume those, or sessions of
    // the account's owner (see TFtpServer::TlsOwnersOf).
    std::string TlsOwner;
    // The certificate and key the control connection's TLS began with. Its data connections
    // use them for the session's life: settings read again while it runs (another certificate,
    // TLS turned off) would otherwise leave its data connections unable to resume its sessions,
    // or in the clear.
    std::shared_ptr<const TTlsContext> Certificate;
    bool StartTlsAfterReply = false;  // AUTH was accepted: TLS begins once its reply is queued
};

class TFtpCtrlSocket;

// Why a session hands over no further command line for now; any number at once. Replies: the
// client is not taking its replies (see kMaxUnsentReplyBytes). Turn: it has had its share of this
// turn of the loop (see kLinesPerTurn). Reply: the reply of the line handed over last is still to
// come (a failed log-in's, which comes late). Ending: the session is being closed.
enum class TLineHold : unsigned { Replies = 1, Turn = 2, Reply = 4, Ending = 8 };

// What a session tells the one that interprets it (the server; a test). Set once per session,
// before it starts; it must outlive the session. The session holds one pointer to it: with
// thousands of sessions held, a slot per event would cost memory for every one.
class TSessionListener {
public:
    // A complete command line; cmdBuf[cmdLen] is a zero byte.
    virtual void OnCommand(TFtpCtrlSocket& sender, char* cmdBuf, int cmdLen) = 0;
    // The complete lines that arrived together (one read, or those held while replies waited)
    // have all gone to OnCommand, or the rest are held; follows every run of OnCommand calls.
    virtual void OnLinesHandled(TFtpCtrlSocket& /*sender*/) {}
    // Every reply queued so far has gone out.
    virtual void OnRepliesSent(TFtpCtrlSocket& /*sender*/) {}
    // The control connection has closed, from either end.
    virtual void OnClosed(TFtpCtrlSocket& /*sender*/) {}

protected:
    TSessionListener() = default;
    ~TSessionListener() = default;
    TSessionListener(const TSessionListener&) = default;
    TSessionListener& operator=(const TSessionListener&) = default;
};

// The record of one client's session, and what reads its control connection: it cuts the
// incoming bytes into command lines and hands each to its listener, which interprets them.
// The connection itself is a channel the session owns (a socket, or memory in tests), so the
// record and the interpretation do not depend on where the bytes come from. Lives from the
// server's accept step until the server releases it after the close.
class TFtpCtrlSocket final : private TControlChannel::TListener {
public:
    explicit TFtpCtrlSocket(std::unique_ptr<TControlChannel> channel, TClock clock = Now);
    ~TFtpCtrlSocket();
    TFtpCtrlSocket(const TFtpCtrlSocket&) = delete;
    TFtpCtrlSocket& operator=(const TFtpCtrlSocket&) = delete;

    // The engine's groups: everyone reads them; the engine alone writes them, and the owner
    // changes what it may through the named operations below.
    const TSessionConnection& Connection() const { return connection_; }
    const TSessionLogin& Login() const { return login_; }
    const TSessionCommands& Commands() const { return commands_; }
    const TSessionTransfer& Transfer() const { return transfer_; }
    const TSessionProtection& Protection() const { return protection_; }
    // The owner's own groups.
    TSessionAccounting Accounting;
    // The bandwidth its transfers may use: the owner gives the account's budgets at log-in, and
    // the operator may throttle the session; the engine's transfers draw on them.
    TSessionBudgets Budgets;

    // Set once by the server, before the session starts; without one, lines are read and
    // dropped.
    void SetListener(TSessionListener& listener) { listener_ = &listener; }

    // What the owner changes in the engine's groups.
    // At log-in, before it sets the current directory to the home.
    void SetHome(std::string home) { login_.HomePath = std::move(home); }
    // When the log-in succeeds (again after a change of user).
    void SetSessionID(int id) { login_.SessionID = id; }
    // When the account shows folders as within its home.
    void UseVirtualView() { login_.VirtualView = true; }
    // When it allows a download, which counts from zero.
    void ResetBytesSent() { transfer_.BytesSent = 0; }
    // When an accounted transfer has closed.
    void MarkActivity(TDateTime at) { connection_.LastActivity = at; }
    // The owner's own listing, sent in place of the engine's (see TStreamLife::UntilNextTransfer).
    void SupplyListing(std::unique_ptr<TStream> listing) {
        transfer_.SetStream(std::move(listing), TStreamLife::UntilNextTransfer);
    }
    // Frees the listing the owner supplied, if it is still attached.
    void ReleaseSuppliedListing() { transfer_.DropStream(TStreamLife::UntilNextTransfer); }

    // The control connection.
    std::string ConnectionName() const { return channel_->Name(); }
    TSocketState State() const { return channel_->State(); }
    // The address stays readable after the connection has closed.
    std::string PeerAddr() const { return connection_.PeerAddress; }
    TSockName GetSockName() const { return channel_->GetSockName(); }
    std::string OwnAddress() const { return channel_->OwnAddress(); }
    bool TlsEstablished() const { return channel_->TlsEstablished(); }
    // Whether the client has sent any byte on the control connection, to TLS included.
    bool HeardPeer() const { return channel_->HeardPeer(); }
    bool AllSent() const { return channel_->AllSent(); }
    std::size_t QueuedBytes() const { return channel_->QueuedBytes(); }
    // Queues text as it stands (replies carry their own CR LF).
    void Send(std::string_view text) { channel_->Send(text); }
    // Queues text and CR LF; a reply so sent bypasses OnAnswerToClient.
    void SendLine(std::string_view text) { channel_->SendLine(text); }
    // Closes the connection now; the listener's OnClosed follows before it returns.
    void Close() { channel_->Close(); }
    // Reads no more: what the client sent and was not read yet is dropped.
    void DiscardInput() { channel_->DiscardInput(); }

    // Replies a client has not taken yet, beyond which its commands are no longer read: a client
    // that sends and never reads would otherwise make the server queue replies without end.
    // Reading resumes once the replies have gone out.
    static constexpr std::size_t kMaxUnsentReplyBytes = 16 * 1024;
    // Reading of commands is held until the queued replies have gone out.
    bool WaitingForReplies() const { return Holds(TLineHold::Replies); }
    // Command lines a session hands over in one turn of the event loop at most, and the time
    // after which it hands over no further one in that turn; the rest wait for its next turn,
    // after the other sessions' events: a client that pipelines thousands of commands in one
    // write (or a few that each cost a long look at a big folder) must not hold every other
    // session until they are all answered.
    static constexpr int kLinesPerTurn = 16;
    static constexpr std::chrono::milliseconds kTurnTime{10};
    // Stops handing over lines (and reading the channel) for the reason, on top of any other.
    void HoldLines(TLineHold why);
    // Takes the reason back; once none is left, the lines held are handed over and reading goes
    // on. Not to be called from inside OnCommand.
    void ReleaseLines(TLineHold why);
    bool Holds(TLineHold why) const { return (holds_ & static_cast<unsigned>(why)) != 0; }
    bool LinesHeld() const { return holds_ != 0; }
    // Runs work from the event loop after milliseconds (see TControlChannel::Later); dropped when
    // the session goes first.
    void Later(int milliseconds, std::function<void()> work) {
        channel_->Later(milliseconds, std::move(work));
    }

    int RcvSize() const { return lines_.Capacity(); }
    // Throws EFtpCtrlSocketException while bytes are held.
    void SetRcvSize(int size);
    int RecvCount() const { return lines_.Held(); }

    // Data chunks, kept apart from the line buffer so a transfer never disturbs a command line
    // that is partly received; one chunk is outstanding at a time. Made when a transfer needs
    // it, as large as it needs (a listing of a few lines takes a few lines' worth), and given
    // back when its data connection closes: a session holds no chunk between transfers.
    static constexpr int kDataChunkSize = 256 * 1024;
    // A buffer of at least size bytes (size at most kDataChunkSize); contents undefined.
    char* DataChunk(int size = kDataChunkSize);
    void ReleaseDataChunk();
    int DataChunkCapacity() const { return dataChunkSize_; }

    // Makes the control connection TLS from the reply being sent on (see StartTls), its
    // sessions owned by owner; lines the client sent after the current one came in the clear and
    // are dropped unread.
    void BeginTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                  TControlChannel::TTlsDone done);
    // See TControlChannel::OfferTlsResumption.
    void OfferTlsResumption(std::string owner) { channel_->OfferTlsResumption(std::move(owner)); }

    // Begins the session: times and counters reset, banner (its first line) sent, not through
    // OnAnswerToClient.
    void StartConnection(std::string_view banner);

    TDateTime CurrentTime() const { return clock_(); }

private:
    friend class TFtpServer;
    friend void UpdateLastActivity(TFtpCtrlSocket& client);
    // Tests and fuzz targets that set up engine state without the commands that make it.
    friend struct TSessionTestAccess;

    // The channel's events.
    void Readable() override;
    void OutputDrained() override;
    void Closed() override;

    // Hands over the complete lines held, up to kLinesPerTurn or kTurnTime (at least one),
    // unless a hold stops it first; the rest wait for the next turn of the loop.
    void HandOverLines();
    // Holds reading while too many replies wait; true when it did.
    bool HoldWhileRepliesWait();

    TSessionConnection connection_;
    TSessionLogin login_;
    TSessionCommands commands_;
    TSessionTransfer transfer_;
    TSessionProtection protection_;
    std::unique_ptr<TControlChannel> channel_;
    TSessionListener* listener_ = nullptr;
    TClock clock_;
    // Its buffer is made on the first data received: a session that only holds its connection
    // (a burst of thousands waiting for their log-in) costs its record, not also a line buffer.
    TLineAssembler lines_;
    std::unique_ptr<char[]> dataChunk_;
    int dataChunkSize_ = 0;
    unsigned holds_ = 0;      // of TLineHold
    bool dropInput_ = false;  // BeginTls ran during the line being handed over
};

void UpdateLastActivity(TFtpCtrlSocket& client);

}  // namespace halvik
