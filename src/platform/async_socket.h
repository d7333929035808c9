#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_files.h"
#include "platform/tls.h"
#include "platform/tls_state.h"

namespace halvik {

class TReadinessWatch;

enum TSocketState { ssClosed, ssConnecting, ssListening, ssConnected };

// Bits of TCustomAsyncSocket::ComponentOptions.
enum TSocketOption : unsigned { asoNoReceiveLoop = 1u };

enum TLingerOnOff { lingerNoSet, lingerOff, lingerOn };

// A failed Listen, Accept or Connect. The message names the operation, for example
// "Listen: Address already in use (#10048)"; ErrorCode() is the Windows Sockets number.
class ESocketException : public std::runtime_error {
public:
    ESocketException(std::string_view operation, std::uint16_t code, std::string_view text);
    std::uint16_t ErrorCode() const { return code_; }

private:
    std::uint16_t code_;
};

// Own end of a socket: IPv4 address bytes in network order (zero for IPv6), port in host order.
struct TSockName {
    std::uint8_t Addr[4] = {0, 0, 0, 0};
    std::uint16_t Port = 0;
    bool IPv6 = false;
};

// A non-blocking TCP socket whose readiness comes from the Qt event loop. Addresses are texts of
// either family: "0.0.0.0" (or empty) is any IPv4 address, "::" any IPv6 one; an IPv6 listener
// takes IPv6 connections only.
//
// Contract relied on by the engine:
//  - Send never blocks: what the kernel does not take is queued in order; once the queue is
//    empty AllSent() is true and OnDataSent fires from the event loop (also after a Send that
//    went out at once, so a sender driven by OnDataSent never stalls).
//  - Close drops queued output and raises OnSessionClosed(0) before it returns; a peer close
//    raises OnSessionClosed from the event loop. Either way it fires once per connection.
//  - With asoNoReceiveLoop each OnDataAvailable is answered by one Receive; the event comes
//    again from the loop while unread data remains. A handler that does not call Receive gets
//    no further event until Receive is called.
//  - Events run one at a time on the thread that owns the event loop; an object must not be
//    destroyed from inside one of its own events.
class TCustomAsyncSocket {
public:
    using TErrorEvent = std::function<void(TCustomAsyncSocket& sender, std::uint16_t error)>;
    using TChangeStateEvent = std::function<void(TCustomAsyncSocket& sender, TSocketState oldState,
                                                 TSocketState newState)>;

    TCustomAsyncSocket();
    virtual ~TCustomAsyncSocket();
    TCustomAsyncSocket(const TCustomAsyncSocket&) = delete;
    TCustomAsyncSocket& operator=(const TCustomAsyncSocket&) = delete;

    // Settings, written before Listen or Connect.
    std::string Name;
    std::string Addr = "0.0.0.0";
    std::string Port;  // service name ("ftp", "ftp-data") or number; "0" asks for any port
    std::string Proto = "tcp";
    std::string LocalAddr;
    std::string LocalPort;
    unsigned ComponentOptions = 0;
    TLingerOnOff LingerOnOff = lingerNoSet;
    int LingerTimeout = 0;

    // Read-outs.
    TSocketState State() const { return state_; }
    bool AllSent() const { return sendPos_ == sendBuf_.size(); }
    // Bytes handed to Send that the system has not taken yet.
    std::size_t QueuedBytes() const { return sendBuf_.size() - sendPos_; }
    virtual std::string PeerAddr() const;
    std::int64_t ReadCount() const { return readCount_; }
    int HSocket() const { return fd_; }
    std::string OwnAddress() const;
    TSockName GetSockName() const;

    // Attaches an accepted connection handle; the socket becomes ssConnected.
    virtual void SetHSocket(int handle);

    // A listener takes the descriptor limit in force now as the one its accepts keep under.
    void Listen();
    // Accepts never take a descriptor of the reserve (see TDescriptorReserve): at its edge they
    // fail with WSAEMFILE, as at the limit itself, and the connection waits in the backlog.
    int Accept();
    // As Accept, and gives the peer's address as accept saw it: getpeername cannot tell it any
    // more once the peer has reset the connection, and its bytes can still be read then.
    int Accept(std::string& peerAddress);
    // On a listener: whether a connection waits in the backlog right now.
    bool ConnectionsWaiting() const;
    void Connect();
    // Why the last Connect gave up its fixed LocalPort for one the system chose (a Windows
    // Sockets error number: no privilege, the port busy, its tuple to this remote still in
    // TIME_WAIT), or 0 when it kept the port or had none.
    std::uint16_t LocalPortGivenUp() const { return localPortGivenUp_; }
    void Close();
    void Shutdown(int how);  // 0 stop receiving, 1 stop sending, 2 both
    int Send(const void* data, int count);
    int SendStr(std::string_view text);
    // Hands bytes from the file's current position to the connection: as many as the kernel
    // takes at once zero-copy, up to maxBytes; when it takes none, reads at most maxQueued into
    // the queue instead, so memory stays bounded either way. Returns the count handed over, 0
    // at the end of the file; throws std::runtime_error when the file cannot be read.
    int SendFile(int fileHandle, int maxBytes, int maxQueued);
    int Receive(void* buffer, int maxCount);  // count read; 0 or less when none
    // No data-available and no peer-close events until ResumeReading or Receive: what arrives
    // meanwhile, bytes or a close, waits in the system for handlers that are installed later.
    // On a listener: no session-available events until ResumeReading; connections wait in the
    // backlog.
    void HoldReading();
    void ResumeReading();
    bool ReadingHeld() const { return readParked_; }

    // Makes this connection the server side of TLS. The handshake begins once the output queued
    // so far has gone out in the clear (a reply that announces TLS, say); what is sent from now
    // on waits for the handshake and goes encrypted. No data events come meanwhile. done then
    // reports 0, or an error after which the socket closes itself as a failed Connect does
    // (OnSessionClosed follows). The sessions and tickets it issues belong to owner (see
    // TTlsStream).
    void StartTls(std::shared_ptr<const TTlsContext> context, std::string owner, TErrorEvent done,
                  TTlsConnectionRules rules = TTlsConnectionRules::Control());
    // See TTlsStream::OfferResumption (a TLS 1.3 ticket leaves with the next bytes sent);
    // nothing without established TLS.
    void OfferTlsResumption(std::string owner);
    // Ends a handshake still under way as a failed one, with reason as its failure: done reports
    // an error and the socket closes itself. Nothing once the handshake is over.
    void GiveUpTls(const std::string& reason);
    bool TlsEstablished() const;
    // TLS started and its handshake not yet over: output waits in the queue, input for the
    // handshake only.
    bool TlsHandshaking() const;
    // The handshake resumed an earlier session instead of making a new one.
    bool TlsResumed() const;
    // Why the handshake or the connection failed, as TLS tells it.
    std::string TlsFailure() const;
    // Whether any byte has come from the peer: in the clear, or to TLS (its handshake included).
    bool HeardPeer() const;

    TErrorEvent OnSessionAvailable;
    TErrorEvent OnSessionConnected;
    TErrorEvent OnSessionClosed;
    TErrorEvent OnDataAvailable;
    TErrorEvent OnDataSent;
    TChangeStateEvent OnChangeState;

protected:
    virtual void TriggerSessionAvailable(std::uint16_t error);
    virtual void TriggerSessionConnected(std::uint16_t error);
    virtual void TriggerSessionClosed(std::uint16_t error);
    virtual void TriggerDataAvailable(std::uint16_t error);
    virtual void TriggerDataSent(std::uint16_t error);
    virtual void TriggerChangeState(TSocketState oldState, TSocketState newState);

private:
    // Reads a socket that keeps its receive buffer full gets in one turn of the loop before
    // the other sockets have theirs; a client that answers each reply at once (or pipelines
    // without end) would otherwise hold the loop, and its timers, for as long as it likes.
    static constexpr int kReadsPerEvent = 8;
    void ReadReady();
    void WriteReady();
    void ConnectFinished(int err);
    void FlushSendQueue();
    void CloseWithError(std::uint16_t error);
    void ChangeState(TSocketState newState);
    void ApplyLinger() const;
    void WatchRead(bool on);
    void WatchWrite(bool on);
    void ReleaseHandle();
    // Bookkeeping of a read that asked for asked bytes and got n (or failed, errno telling).
    void NoteReceived(ssize_t n, int asked);
    // recv and send, through TLS once it is established.
    ssize_t RawReceive(void* buffer, std::size_t count);
    ssize_t RawSend(const void* data, std::size_t count);
    void DriveHandshake();
    void FailHandshake(std::string failure);
    // Takes a TLS transition the code has made sure is allowed.
    void MoveTls(TTlsEvent event);
    // Bytes TLS decrypted and holds are invisible to the handle's readiness; a read event is
    // posted for them unless reading is held.
    void ReadPendingSoon();
    // Reads up to maxCount bytes of the file into the queue; the count read.
    std::size_t QueueFromFile(int fileHandle, int maxCount);
    ssize_t KernelTlsSendFile(int fileHandle, std::size_t count);

    int fd_ = -1;
    TSocketState state_ = ssClosed;
    std::string sendBuf_;
    std::size_t sendPos_ = 0;
    std::uint16_t sendError_ = 0;  // a failed send, reported as a close from the event loop
    std::int64_t readCount_ = 0;
    std::uint16_t localPortGivenUp_ = 0;
    bool receiveCalled_ = false;
    bool peerClosed_ = false;      // Receive met the end of the stream in this event
    std::uint16_t readError_ = 0;  // Receive met a failure in this event
    bool drained_ = false;         // Receive found nothing more to read in this event
    bool readParked_ = false;      // the handler left data unread; Receive re-arms the notifier
    bool readShut_ = false;
    bool writeShut_ = false;
    std::unique_ptr<TReadinessWatch> watch_;
    TDescriptorReserve reserve_;        // of a listener
    bool lookBeforeAccepting_ = false;  // no accept yet, or the last came near the reserve
    std::shared_ptr<const TTlsContext> tlsContext_;  // outlives tls_
    std::unique_ptr<TTlsStream> tls_;
    TErrorEvent tlsDone_;
    TTlsState tlsState_ = TTlsState::Off;
    // In TTlsState::AwaitingClear: where the clear output queued before TLS ends in sendBuf_.
    std::size_t tlsClearEnd_ = 0;
    bool readPendingPosted_ = false;
    std::string tlsFailure_;  // kept when the failure closes the connection
};

class TAsyncSocket : public TCustomAsyncSocket {};

// Closes a connection handle that Accept gave and no socket took: the peer reads the end of the
// stream before any byte.
void CloseAcceptedHandle(int handle);

// The port number for a service name or a decimal number; "ftp" and "ftp-data" fall back to
// 21 and 20 when the services database lacks them.
std::uint16_t ResolveServicePort(std::string_view service);

// The peer address of a connection handle, as text (dotted IPv4, or the standard shortest form
// of IPv6); empty when unknown.
std::string PeerAddressOf(int handle);

// The text of a numeric address of the family (4 or 6) in the form PeerAddressOf gives, so two
// spellings of one address compare equal; empty when text is no such address.
std::string NormalizeAddress(std::string_view text, int family);
// Whether an address text is an IPv6 one.
bool IsIPv6Text(std::string_view address);
// A dotted IPv4 address, or a host name resolved now to its first IPv4 address; nothing when
// there is none (an empty text included).
std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(std::string_view host);
// Whether the host can use IPv6 (it has at least the IPv6 loopback).
bool HostHasIPv6();

// The host's IPv4 interface addresses that are up, as dotted texts.
std::vector<std::string> LocalIPList();

}  // namespace halvik
