#include "engine/memory_channel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/winsock_error.h"

namespace halvik {

TMemoryChannel::TMemoryChannel(std::string peerAddress) : peerAddress_(std::move(peerAddress)) {}

void TMemoryChannel::Feed(std::string_view bytes) {
    if (state_ != ssConnected || discarding_ || inputEnded_) {
        return;  // nobody reads any more
    }
    input_.append(bytes);
    heard_ = heard_ || !bytes.empty();
    Deliver();
}

void TMemoryChannel::EndInput() {
    inputEnded_ = true;
    Deliver();
}

std::string TMemoryChannel::TakeOutput() {
    return std::exchange(output_, std::string());
}

TSockName TMemoryChannel::GetSockName() const {
    TSockName name;
    name.Addr[0] = 127;
    name.Addr[3] = 1;
    name.Port = kOwnPort;
    return name;
}

int TMemoryChannel::Receive(char* buffer, int maxCount) {
    // A negative maxCount counts as 0; cast directly to size_t it would become a huge count.
    const std::size_t n = std::min(Unread(), static_cast<std::size_t>(std::max(maxCount, 0)));
    std::memcpy(buffer, input_.data() + read_, n);
    read_ += n;
    // A partial read only moves read_: with 10 bytes fed and 4 taken, the buffer stays and
    // Unread() is 6.
    if (read_ == input_.size()) {
        input_.clear();
        read_ = 0;
    }
    return static_cast<int>(n);
}

void TMemoryChannel::DiscardInput() {
    discarding_ = true;
    input_.clear();
    read_ = 0;
}

void TMemoryChannel::ResumeReading() {
    held_ = false;
    Deliver();
}

void TMemoryChannel::Send(std::string_view bytes) {
    if (state_ == ssConnected) {
        output_.append(bytes);
    }
}

void TMemoryChannel::SendLine(std::string_view text) {
    if (state_ == ssConnected) {
        output_.append(text).append("\r\n");
    }
}

void TMemoryChannel::Close() {
    if (state_ == ssClosed) {
        return;
    }
    // Set before Closed is called, so a Close from inside the listener returns at once and
    // Deliver's loop ends.
    state_ = ssClosed;
    input_.clear();
    read_ = 0;
    if (listener_ != nullptr) {
        listener_->Closed();
    }
}

void TMemoryChannel::StartTls(std::shared_ptr<const TTlsContext>, std::string, TTlsDone done) {
    // The callback hears of the failure while the channel still counts as connected; Closed
    // follows.
    done(WSAECONNABORTED, "TLS is not available on a connection in memory");
    Close();
}

void TMemoryChannel::Later(int /*milliseconds*/, std::function<void()> work) {
    later_.push_back(std::move(work));
    Deliver();  // at once when no event of the session runs; after it otherwise
}

void TMemoryChannel::RunLater() {
    while (!later_.empty()) {
        std::function<void()> work = std::move(later_.front());
        later_.pop_front();
        work();
    }
}

// Re-entered from the session (a resume while it reads, work asked for later): the outer call
// goes on delivering. Work asked for later runs between the session's reads, never inside one.
void TMemoryChannel::Deliver() {
    if (delivering_ || listener_ == nullptr) {
        return;
    }
    delivering_ = true;
    for (;;) {
        RunLater();
        if (state_ != ssConnected || held_ || discarding_ || Unread() == 0) {
            if (later_.empty()) {
                break;
            }
            continue;
        }
        const std::size_t before = Unread();
        listener_->Readable();
        if (Unread() == before && later_.empty()) {
            break;  // the session takes nothing now; it resumes reading when it can
        }
    }
    delivering_ = false;
    if (state_ == ssConnected && inputEnded_ && (Unread() == 0 || discarding_)) {
        Close();
    }
}

}  // namespace halvik
