#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async_socket.h"

namespace halvik {

class TTlsContext;

// A session's control connection as the session uses it: bytes in, replies out, the close, and
// TLS. The server's sessions run on a socket (TSocketChannel); tests and fuzzing drive whole
// sessions in memory (TMemoryChannel). A channel belongs to one session, which it tells of what
// happens through its listener.
class TControlChannel {
public:
    // Runs on the event loop (or, in memory, inside the call that caused it).
    class TListener {
    public:
        // Bytes wait for Receive; more events come while some are left unread, unless reading
        // is held.
        virtual void Readable() = 0;
        // Everything sent so far has been taken by the client.
        virtual void OutputDrained() = 0;
        // The connection has closed, from either end; no further events follow.
        virtual void Closed() = 0;

    protected:
        ~TListener() = default;
    };
    // error is 0 once TLS is established; otherwise the channel closes itself and failure says
    // why, as TLS tells it.
    using TTlsDone = std::function<void(std::uint16_t error, const std::string& failure)>;

    TControlChannel() = default;
    virtual ~TControlChannel() = default;
    TControlChannel(const TControlChannel&) = delete;
    TControlChannel& operator=(const TControlChannel&) = delete;

    // Set once by the session, before any event.
    virtual void Listen(TListener& listener) = 0;

    // How the system's messages name the connection.
    virtual std::string Name() const = 0;
    virtual TSocketState State() const = 0;
    virtual std::string PeerAddress() const = 0;
    // The connection's own end: the address passive replies announce, the family they use.
    virtual TSockName GetSockName() const = 0;
    virtual std::string OwnAddress() const = 0;

    // Count read (at most maxCount); 0 or less when nothing waits.
    virtual int Receive(char* buffer, int maxCount) = 0;
    // Stops reading for good and drops what the client sent and was not read yet.
    virtual void DiscardInput() = 0;
    virtual void HoldReading() = 0;
    virtual void ResumeReading() = 0;

    virtual void Send(std::string_view bytes) = 0;
    // Sends text and CR LF as one piece of output: a socket writes them in one segment. A
    // channel that keeps its output in a buffer may append them without the line built first.
    virtual void SendLine(std::string_view text) {
        std::string line;
        line.reserve(text.size() + 2);
        Send(line.append(text).append("\r\n"));
    }
    virtual bool AllSent() const = 0;
    // Bytes sent that the client has not taken yet.
    virtual std::size_t QueuedBytes() const = 0;
    virtual void Close() = 0;

    // Runs work from the event loop once milliseconds have passed (0: at the next turn of the
    // loop, after the events that wait), never inside the caller's stack; works run in the order
    // asked when their times are the same. Dropped, unrun, when the channel goes first.
    virtual void Later(int milliseconds, std::function<void()> work) = 0;

    // TLS from the output already queued on (see TCustomAsyncSocket::StartTls); the sessions
    // and tickets it issues belong to owner.
    virtual void StartTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                          TTlsDone done) = 0;
    virtual bool TlsEstablished() const = 0;
    // Lets the client resume this connection's TLS on its next data connection, under owner
    // (see TTlsStream::OfferResumption); before the reply that precedes the data connection.
    virtual void OfferTlsResumption(std::string owner) = 0;
    // Whether the client has sent any byte on the connection, in the clear or to TLS.
    virtual bool HeardPeer() const = 0;
};

}  // namespace halvik
