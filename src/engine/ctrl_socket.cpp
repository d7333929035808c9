#include "engine/ctrl_socket.h"

#include <optional>
#include <span>

namespace halvik {

namespace {
constexpr int kDefaultRcvSize = 2048;
}  // namespace

TFtpCtrlSocket::TFtpCtrlSocket(std::unique_ptr<TControlChannel> channel, TClock clock)
    : channel_(std::move(channel)), clock_(clock), lines_(kDefaultRcvSize) {
    transfer_.DataSocket->Name = "DataSocket";
    connection_.PeerAddress = channel_->PeerAddress();
    // Until a PORT names another port, active data connections go to the client's own address
    // (never to an unset one, which the system takes for this host: the server connected to
    // itself and the transfer hung).
    transfer_.ActiveAddress = connection_.PeerAddress;
    channel_->Listen(*this);
}

// A stream still attached goes with the session (its Transfer), whoever made it.
TFtpCtrlSocket::~TFtpCtrlSocket() = default;

void TSessionTransfer::SetStream(std::unique_ptr<TStream> stream, TStreamLife life) {
    stream_ = std::move(stream);
    streamLife_ = life;
}

void TSessionTransfer::DropStream() {
    stream_.reset();
}

void TSessionTransfer::DropStream(TStreamLife life) {
    if (streamLife_ == life) {
        stream_.reset();
    }
}

void TFtpCtrlSocket::SetRcvSize(int size) {
    if (!lines_.Resize(size)) {
        throw EFtpCtrlSocketException("Data in buffer, can't change size");
    }
}

char* TFtpCtrlSocket::DataChunk(int size) {
    if (dataChunkSize_ < size) {
        // Not value-initialised: a small transfer touches only the pages it uses.
        dataChunk_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
        dataChunkSize_ = size;
    }
    return dataChunk_.get();
}

void TFtpCtrlSocket::ReleaseDataChunk() {
    dataChunk_.reset();
    dataChunkSize_ = 0;
}

void TFtpCtrlSocket::StartConnection(std::string_view banner) {
    connection_.Banner = banner;
    connection_.ConnectTime = clock_();
    connection_.LastActivity = 0;
    connection_.LineCount = 0;
    login_.State = ftpcWaitingUserCode;
    Send(connection_.Banner + "\r\n");
}

// Reading stops while any hold stands (see TLineHold) and while a whole line is held.
void TFtpCtrlSocket::Readable() {
    if (LinesHeld()) {
        return;
    }
    const std::span<char> space = lines_.Space();
    if (space.empty()) {
        return;
    }
    const int n = channel_->Receive(space.data(), static_cast<int>(space.size()));
    if (n <= 0) {
        return;
    }
    lines_.Commit(n);
    HandOverLines();
}

void TFtpCtrlSocket::HandOverLines() {
    // However the run ends: a held line, dropped input, or an exception from a command.
    struct TRunEnd {
        TFtpCtrlSocket& session;
        ~TRunEnd() {
            if (session.listener_ != nullptr) {
                session.listener_->OnLinesHandled(session);
            }
        }
    } const runEnd{*this};
    const auto start = std::chrono::steady_clock::now();
    for (int handed = 0; !LinesHeld(); ++handed) {
        if (handed == kLinesPerTurn ||
            (handed > 0 && std::chrono::steady_clock::now() - start >= kTurnTime)) {
            if (lines_.HasLine()) {
                HoldLines(TLineHold::Turn);
                Later(0, [this] { ReleaseLines(TLineHold::Turn); });
            }
            return;
        }
        const std::optional<TLineAssembler::TLine> line = lines_.Next();
        if (!line) {
            return;
        }
        connection_.LastActivity = clock_();
        ++connection_.LineCount;
        if (listener_ != nullptr) {
            listener_->OnCommand(*this, line->text, line->length);
        }
        if (dropInput_) {
            dropInput_ = false;
            lines_.Clear();
            return;
        }
        if (HoldWhileRepliesWait()) {
            return;  // the lines still held are handed over once the replies have gone
        }
    }
}

bool TFtpCtrlSocket::HoldWhileRepliesWait() {
    if (channel_->QueuedBytes() <= kMaxUnsentReplyBytes || State() != ssConnected) {
        return false;
    }
    HoldLines(TLineHold::Replies);
    return true;
}

void TFtpCtrlSocket::HoldLines(TLineHold why) {
    if (holds_ == 0 && State() == ssConnected) {
        channel_->HoldReading();
    }
    holds_ |= static_cast<unsigned>(why);
}

// Commands held go on, first the complete lines already in the buffer, then whatever the client
// sent meanwhile.
void TFtpCtrlSocket::ReleaseLines(TLineHold why) {
    if (!Holds(why)) {
        return;
    }
    holds_ &= ~static_cast<unsigned>(why);
    if (holds_ != 0 || State() != ssConnected) {
        return;
    }
    channel_->ResumeReading();
    HandOverLines();
}

// The output queue is empty: commands held back while replies waited go on.
void TFtpCtrlSocket::OutputDrained() {
    if (listener_ != nullptr) {
        listener_->OnRepliesSent(*this);
    }
    ReleaseLines(TLineHold::Replies);
}

void TFtpCtrlSocket::Closed() {
    if (listener_ != nullptr) {
        listener_->OnClosed(*this);
    }
}

void TFtpCtrlSocket::BeginTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                              TControlChannel::TTlsDone done) {
    channel_->StartTls(std::move(context), std::move(owner), std::move(done));
    dropInput_ = true;
}

void UpdateLastActivity(TFtpCtrlSocket& client) {
    client.connection_.LastActivity = client.CurrentTime();
}

}  // namespace halvik
