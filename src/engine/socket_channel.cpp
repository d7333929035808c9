#include "engine/socket_channel.h"

#include <algorithm>
#include <utility>

#include <QTimer>

namespace halvik {

TSocketChannel::TSocketChannel(int handle, std::string name) {
    socket_.Name = std::move(name);
    socket_.SetHSocket(handle);
}

void TSocketChannel::Listen(TListener& listener) {
    // The handlers keep a reference to the listener, so it must outlive the socket's events.
    socket_.OnDataAvailable = [&listener](TCustomAsyncSocket&, std::uint16_t) {
        listener.Readable();
    };
    socket_.OnDataSent = [&listener](TCustomAsyncSocket&, std::uint16_t) {
        listener.OutputDrained();
    };
    socket_.OnSessionClosed = [&listener](TCustomAsyncSocket&, std::uint16_t) {
        listener.Closed();
    };
}

int TSocketChannel::Receive(char* buffer, int maxCount) {
    return socket_.Receive(buffer, maxCount);
}

void TSocketChannel::DiscardInput() {
    // Ends the receiving side only, so a last reply can still be sent; the loop then empties what
    // had already arrived.
    socket_.Shutdown(0);
    char scratch[1024];
    while (socket_.Receive(scratch, sizeof scratch) > 0) {
    }
}

void TSocketChannel::StartTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                              TTlsDone done) {
    socket_.StartTls(std::move(context), std::move(owner),
                     [done = std::move(done)](TCustomAsyncSocket& socket, std::uint16_t error) {
                         done(error, error == 0 ? std::string() : socket.TlsFailure());
                     });
}

void TSocketChannel::Later(int milliseconds, std::function<void()> work) {
    QTimer::singleShot(std::max(milliseconds, 0), Qt::PreciseTimer, &laterContext_,
                       std::move(work));
}

}  // namespace halvik
