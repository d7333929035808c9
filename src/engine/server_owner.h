#pragma once

#include <cstdint>
#include <string>

#include "engine/ftp_text.h"

namespace halvik {

class TAsyncSocket;
class TFtpCtrlSocket;
class TFtpServer;

// Why a command of a client that has not logged in was refused: it needs a log-in, it needs TLS
// first (RequireTls), or the server does not know it.
enum class TFtpRefusal { LoginFirst, TlsFirst, Unknown };

// What a command that reads or sets an object's facts, and moves none of its bytes, asks of it:
// to read the file as a download would (HASH and its peers), to change it as an upload over it
// would (MFMT, MFF), or to look at the folder as a change into it would (AVBL).
enum class TFactsAccess { Read, Write, Folder };

// The one party the engine asks for every decision (log-in, rights, listings) and tells of
// every event (sessions, transfers, failures). The server holds one, never owning it; whoever
// gives it must take it back (TFtpServer::SetOwner(nullptr)) before it goes. A second listener
// goes through the owner (see TFtpServerOwnerRelay), so the engine never fans an event out.
//
// Contract of every operation: runs synchronously on the event loop, inside the engine's own
// handling of the event, so it sees the session as the engine left it and may call back into the
// server. An exception goes on to the engine's step that raised the event (a command answers it
// as its failure). Each default body does what the engine does with no owner at all: nothing,
// or the engine's own fallback where it has one (OnAdmit, OnObjectFacts), so an owner overrides
// only what it decides.
class TFtpServerOwner {
public:
    TFtpServerOwner() = default;
    virtual ~TFtpServerOwner() = default;
    TFtpServerOwner(const TFtpServerOwner&) = delete;
    TFtpServerOwner& operator=(const TFtpServerOwner&) = delete;

    // The listener opened, or closed.
    virtual void OnStart() {}
    virtual void OnStop() {}

    // Asked at each accept, before the session exists and before any byte is sent: false closes
    // the connection at once, with no number, no OnClientConnect and no banner. Runs for every
    // connection of a burst, so it must cost little. By default everyone is admitted.
    virtual bool OnAdmit(const std::string& /*peerAddress*/) { return true; }
    // A session began (its banner follows unless the owner closed it) or was released.
    virtual void OnClientConnect(TFtpCtrlSocket& /*client*/) {}
    virtual void OnClientDisconnect(TFtpCtrlSocket& /*client*/) {}

    // Every command line, split, before the command table sees it: an answer left here is sent
    // instead of running the command; keyword and params may be rewritten.
    virtual void OnClientCommand(TFtpCtrlSocket& /*client*/, TFtpString& /*keyword*/,
                                 TFtpString& /*params*/, TFtpString& /*answer*/) {}
    // Follows the OnClientCommand calls of the lines that arrived together (what one read of
    // the control connection completed, or the lines held while replies waited), once they have
    // all been handled or the rest are held: the lines of one arrival are one event, so an owner
    // may look at its files once for them. Must not throw.
    virtual void OnClientLinesHandled(TFtpCtrlSocket& /*client*/) {}
    // CLNT named the client's program (client.Options().ClientName).
    virtual void OnClientNamed(TFtpCtrlSocket& /*client*/) {}
    // Every answer, before it is sent; the owner may rewrite it.
    virtual void OnAnswerToClient(TFtpCtrlSocket& /*client*/, TFtpString& /*answer*/) {}
    // A command of a client not logged in was refused and answered; keyword is the command as
    // it was dispatched.
    virtual void OnCommandRefused(TFtpCtrlSocket& /*client*/, const TFtpString& /*keyword*/,
                                  TFtpRefusal /*refusal*/) {}

    // PASS: authenticated comes false; an owner that accepts the account sets it and the
    // session's HomePath, which becomes the current directory.
    virtual void OnAuthenticate(TFtpCtrlSocket& /*client*/, const TFtpString& /*userName*/,
                                const TFtpString& /*password*/, bool& /*authenticated*/) {}
    // CWD, CDUP to directory (already current; undone when refused): allowed comes true.
    virtual void OnChangeDirectory(TFtpCtrlSocket& /*client*/, const TFtpString& /*directory*/,
                                   bool& /*allowed*/) {}
    // MKD of directory: allowed comes false.
    virtual void OnMakeDirectory(TFtpCtrlSocket& /*client*/, const TFtpString& /*directory*/,
                                 bool& /*allowed*/) {}

    // The checks of a command on the file or folder at filePath: allowed comes false and stays
    // as it is unless the owner decides. The owner may put another path in filePath, which is
    // then the object the command touches.
    virtual void OnValidateGet(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                               bool& /*allowed*/) {}
    virtual void OnValidatePut(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                               bool& /*allowed*/) {}
    virtual void OnValidateDele(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                                bool& /*allowed*/) {}
    virtual void OnValidateRmd(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                               bool& /*allowed*/) {}
    virtual void OnValidateRnFr(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                                bool& /*allowed*/) {}
    virtual void OnValidateRnTo(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                                bool& /*allowed*/) {}
    // HASH, XCRC, XMD5, XSHA1, XSHA256 (Read), MFMT, MFF (Write) and AVBL (Folder) on the
    // object at filePath: judged as RETR, STOR or CWD would judge it, with nothing started (no
    // transfer accounted, nothing logged). allowed comes false; filePath as above.
    virtual void OnValidateFacts(TFtpCtrlSocket& /*client*/, TFtpString& /*filePath*/,
                                 TFactsAccess /*access*/, bool& /*allowed*/) {}
    // STOU: a name offered for the upload; left empty (or naming a file that exists) the engine
    // makes one up.
    virtual void OnGetUniqueFileName(TFtpCtrlSocket& /*client*/, TFtpString& /*fileName*/) {}

    // LIST, NLST, MLSD: the owner may put a listing stream of its own on the session's transfer;
    // when it does not, the engine lists directory itself and then offers its listing to
    // OnAlterDirectory. It may instead refuse the listing by throwing FtpRefusedListing with the
    // reply.
    virtual void OnBuildDirectory(TFtpCtrlSocket& /*client*/, TFtpString& /*directory*/,
                                  bool /*detailed*/) {}
    virtual void OnAlterDirectory(TFtpCtrlSocket& /*client*/, TFtpString& /*directory*/,
                                  bool /*detailed*/) {}
    // MLST: the facts of the object at path (see FormatFacts): found comes false; the owner
    // sets it and fills facts for an object the client may see. By default they are read from
    // the server's file system, for any object that is not hidden.
    virtual void OnObjectFacts(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& path,
                               std::string& facts, bool& found);

    // The data connection of an upload (Stor) or a download or listing (Retr) is made (error 0)
    // or could not be, and has closed; error is a socket error code.
    virtual void OnStorSessionConnected(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                        std::uint16_t /*error*/) {}
    virtual void OnStorSessionClosed(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                     std::uint16_t /*error*/) {}
    virtual void OnRetrSessionConnected(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                        std::uint16_t /*error*/) {}
    virtual void OnRetrSessionClosed(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                     std::uint16_t /*error*/) {}
    // An upload received len bytes in buf, before they are written (OnStorDataAvailable); a
    // download's chunk was sent (OnRetrDataSent).
    virtual void OnStorDataAvailable(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                     const char* /*buf*/, int /*len*/, std::uint16_t /*error*/) {}
    virtual void OnRetrDataSent(TFtpCtrlSocket& /*client*/, TAsyncSocket& /*data*/,
                                std::uint16_t /*error*/) {}

    // A TLS handshake or connection failed; reason says why, as TLS tells it.
    virtual void OnTlsFailure(TFtpCtrlSocket& /*client*/, const std::string& /*reason*/) {}
    // A protected data connection's handshake failed or was refused (it resumed no session of
    // the client's, it ended, it timed out): what the client's own TLS does, reported so, since
    // only the client's address can reach its data port.
    virtual void OnDataTlsFailure(TFtpCtrlSocket& /*client*/, const std::string& /*reason*/) {}
    // Something the engine met and worked around that the operator should know of.
    virtual void OnNotice(TFtpCtrlSocket& /*client*/, const std::string& /*text*/) {}
};

// One of the checks above, as the command that asks it names it.
using TFtpValidateOperation = void (TFtpServerOwner::*)(TFtpCtrlSocket& client,
                                                        TFtpString& filePath, bool& allowed);

}  // namespace halvik
