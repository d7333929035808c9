#pragma once

#include <memory>
#include <string>

#include <QObject>

#include "engine/control_channel.h"
#include "platform/async_socket.h"

namespace halvik {

// A control connection on an accepted TCP connection.
class TSocketChannel final : public TControlChannel {
public:
    // Takes the accepted handle; name is the socket's in the system's messages.
    TSocketChannel(int handle, std::string name);

    void Listen(TListener& listener) override;
    std::string Name() const override { return socket_.Name; }
    TSocketState State() const override { return socket_.State(); }
    std::string PeerAddress() const override { return socket_.PeerAddr(); }
    TSockName GetSockName() const override { return socket_.GetSockName(); }
    std::string OwnAddress() const override { return socket_.OwnAddress(); }
    int Receive(char* buffer, int maxCount) override;
    void DiscardInput() override;
    void HoldReading() override { socket_.HoldReading(); }
    void ResumeReading() override { socket_.ResumeReading(); }
    void Send(std::string_view bytes) override { socket_.SendStr(bytes); }
    bool AllSent() const override { return socket_.AllSent(); }
    std::size_t QueuedBytes() const override { return socket_.QueuedBytes(); }
    void Close() override { socket_.Close(); }
    void StartTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                  TTlsDone done) override;
    bool TlsEstablished() const override { return socket_.TlsEstablished(); }
    void OfferTlsResumption(std::string owner) override {
        socket_.OfferTlsResumption(std::move(owner));
    }
    bool HeardPeer() const override { return socket_.HeardPeer(); }
    void Later(int milliseconds, std::function<void()> work) override;

private:
    TAsyncSocket socket_;
    // The timers of Later go with it.
    QObject laterContext_;
};

}  // namespace halvik
