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

// A stream still attached goes with the session (its Transfer), whoever made it; a checksum
// still being computed for it is abandoned.
TFtpCtrlSocket::~TFtpCtrlSocket() {
    CancelDeferredWork();
}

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

// Reading stops while replies wait (see kMaxUnsentReplyBytes) and while a whole line is held.
// While a reply is deferred the bytes are still read, so that a client that hangs up is seen at
// once (and its checksum cancelled), but no line is handed over; a full buffer holds reading.
void TFtpCtrlSocket::Readable() {
    if (waitingForReplies_) {
        return;
    }
    const std::span<char> space = lines_.Space();
    if (space.empty()) {
        if (replyDeferred_) {
            channel_->HoldReading();
        }
        return;
    }
    const int n = channel_->Receive(space.data(), static_cast<int>(space.size()));
    if (n <= 0) {
        return;
    }
    lines_.Commit(n);
    if (!replyDeferred_) {
        HandOverLines();
    }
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
    while (const std::optional<TLineAssembler::TLine> line = lines_.Next()) {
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
        if (replyDeferred_) {
            return;  // the lines still held are handed over once the deferred reply is out
        }
        if (HoldWhileRepliesWait()) {
            return;  // the lines still held are handed over once the replies have gone
        }
    }
}

void TFtpCtrlSocket::DeferReply(std::shared_ptr<THashJob> job) {
    replyDeferred_ = true;
    deferredJob_ = std::move(job);
}

void TFtpCtrlSocket::EndDeferredReply() {
    replyDeferred_ = false;
    deferredJob_.reset();
    if (State() != ssConnected || waitingForReplies_ || HoldWhileRepliesWait()) {
        return;  // a closed session reads nothing; queued replies resume reading themselves
    }
    channel_->ResumeReading();  // held only if the buffer filled meanwhile
    HandOverLines();
}

void TFtpCtrlSocket::CancelDeferredWork() {
    if (deferredJob_) {
        deferredJob_->Cancelled = true;
        deferredJob_.reset();
    }
}

bool TFtpCtrlSocket::HoldWhileRepliesWait() {
    if (channel_->QueuedBytes() <= kMaxUnsentReplyBytes || State() != ssConnected) {
        return false;
    }
    waitingForReplies_ = true;
    channel_->HoldReading();
    return true;
}

// The output queue is empty: commands held back while replies waited go on, first the complete
// lines already in the buffer, then whatever the client sent meanwhile.
void TFtpCtrlSocket::OutputDrained() {
    if (listener_ != nullptr) {
        listener_->OnRepliesSent(*this);
    }
    if (!waitingForReplies_ || State() != ssConnected) {
        return;
    }
    waitingForReplies_ = false;
    if (replyDeferred_) {
        return;  // reading resumes once the deferred reply is out
    }
    channel_->ResumeReading();
    HandOverLines();
}

void TFtpCtrlSocket::Closed() {
    CancelDeferredWork();
    if (listener_ != nullptr) {
        listener_->OnClosed(*this);
    }
}

void TFtpCtrlSocket::BeginTls(std::shared_ptr<const TTlsContext> context,
                              TControlChannel::TTlsDone done) {
    channel_->StartTls(std::move(context), protection_.TlsContext, std::move(done));
    dropInput_ = true;
}

void UpdateLastActivity(TFtpCtrlSocket& client) {
    client.connection_.LastActivity = client.CurrentTime();
}

}  // namespace halvik
