#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "engine/control_channel.h"

namespace halvik {

// A control connection in memory, for tests and fuzzing: the caller is the client. Everything
// happens inside the calls that cause it: a line fed is read, interpreted and answered before
// Feed returns, and the session's close reaches it before Close returns. The client takes every
// reply at once, so nothing ever waits to be sent and no OutputDrained event comes. TLS cannot
// begin: it fails, and the channel closes, as a failed handshake closes a socket. Time does not
// pass: work asked for Later runs, in order, as soon as the session's current event is over
// (within the Feed that caused it), whatever delay was asked.
class TMemoryChannel final : public TControlChannel {
public:
    explicit TMemoryChannel(std::string peerAddress = "127.0.0.1");

    // The client sends bytes; the session reads them at once unless its reading is held.
    void Feed(std::string_view bytes);
    // The client closes its end: once the session has read everything fed, the channel closes.
    void EndInput();
    // What the session has sent since the last call.
    std::string TakeOutput();
    // Bytes fed that the session has not read.
    std::size_t Unread() const { return input_.size() - read_; }

    void Listen(TListener& listener) override { listener_ = &listener; }
    std::string Name() const override { return "MemoryChannel"; }
    TSocketState State() const override { return state_; }
    std::string PeerAddress() const override { return peerAddress_; }
    TSockName GetSockName() const override;
    std::string OwnAddress() const override { return kOwnAddress; }
    int Receive(char* buffer, int maxCount) override;
    void DiscardInput() override;
    void HoldReading() override { held_ = true; }
    void ResumeReading() override;
    void Send(std::string_view bytes) override;
    void SendLine(std::string_view text) override;
    bool AllSent() const override { return true; }
    std::size_t QueuedBytes() const override { return 0; }
    void Close() override;
    void StartTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                  TTlsDone done) override;
    bool TlsEstablished() const override { return false; }
    void OfferTlsResumption(std::string /*owner*/) override {}
    bool HeardPeer() const override { return heard_; }
    void Later(int milliseconds, std::function<void()> work) override;

    static constexpr const char* kOwnAddress = "127.0.0.1";
    static constexpr std::uint16_t kOwnPort = 21;

private:
    // Hands the session what it has not read, as long as it takes some; closes after the
    // client's end once all is read.
    void Deliver();
    // Runs the work Later queued, and what that work queues, in order.
    void RunLater();

    TListener* listener_ = nullptr;
    std::string peerAddress_;
    TSocketState state_ = ssConnected;
    std::string input_;
    std::size_t read_ = 0;
    std::string output_;
    bool held_ = false;
    bool discarding_ = false;
    bool inputEnded_ = false;
    bool delivering_ = false;
    bool heard_ = false;  // bytes were fed
    std::deque<std::function<void()>> later_;
};

}  // namespace halvik
