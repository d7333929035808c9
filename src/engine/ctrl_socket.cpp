#include "engine/ctrl_socket.h"

#include <algorithm>
#include <cstring>

namespace halvik {

namespace {
constexpr int kDefaultRcvSize = 2048;
constexpr char kOverLine[] = "OVER\r\n";
}  // namespace

TFtpCtrlSocket::TFtpCtrlSocket(TClock clock) : clock_(clock) {
    Transfer.DataSocket->Name = "DataSocket";
    SetRcvSize(kDefaultRcvSize);
}

// A stream still attached goes with the session (its Transfer), whoever made it.
TFtpCtrlSocket::~TFtpCtrlSocket() {
    recvCount_ = 0;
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
    if (recvCount_ != 0) {
        throw EFtpCtrlSocketException("Data in buffer, can't change size");
    }
    size = std::max(size, 0);
    if (size != rcvSize_) {
        recvBuffer_.reset();
        rcvSize_ = size;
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

void TFtpCtrlSocket::SetHSocket(int handle) {
    TCustomAsyncSocket::SetHSocket(handle);
    Connection.PeerAddress = TCustomAsyncSocket::PeerAddr();
    // Until a PORT names another port, active data connections go to the client's own address
    // (never to an unset one, which the system takes for this host: the server connected to
    // itself and the transfer hung).
    Transfer.ActiveAddress = Connection.PeerAddress;
}

void TFtpCtrlSocket::TriggerSessionConnected(std::uint16_t error) {
    Connection.PeerAddress = TCustomAsyncSocket::PeerAddr();
    TCustomAsyncSocket::TriggerSessionConnected(error);
}

void TFtpCtrlSocket::TriggerCommand(char* cmdBuf, int cmdLen) {
    if (OnCommand) {
        OnCommand(*this, cmdBuf, cmdLen);
    }
}

void TFtpCtrlSocket::StartConnection() {
    Connection.ConnectTime = clock_();
    Connection.LastActivity = 0;
    Connection.LineCount = 0;
    Login.State = ftpcWaitingUserCode;
    SendStr(Connection.Banner + "\r\n");
}

// Line assembly. The buffer always keeps one byte for a terminating zero, so a stream of
// RcvSize - 1 bytes without LF cannot become a line; it is replaced by "OVER", which ends the
// session.
void TFtpCtrlSocket::TriggerDataAvailable(std::uint16_t /*error*/) {
    if (waitingForReplies_) {
        return;
    }
    const int room = RcvSize() - recvCount_ - 1;
    if (room <= 0) {
        return;
    }
    if (!recvBuffer_) {
        recvBuffer_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(rcvSize_));
    }
    const int n = Receive(recvBuffer_.get() + recvCount_, room);
    if (n <= 0) {
        return;
    }
    recvCount_ += n;
    recvBuffer_[static_cast<std::size_t>(recvCount_)] = '\0';
    HandOverLines();
}

void TFtpCtrlSocket::HandOverLines() {
    if (recvCount_ == 0) {
        return;  // nothing held (and perhaps no buffer made yet)
    }
    char* buf = recvBuffer_.get();
    for (;;) {
        char* lf = static_cast<char*>(std::memchr(buf, '\n', static_cast<std::size_t>(recvCount_)));
        if (lf == nullptr) {
            if (recvCount_ < RcvSize() - 1) {
                return;  // wait for the rest of the line
            }
            if (RcvSize() < static_cast<int>(sizeof kOverLine)) {
                recvCount_ = 0;  // a buffer too small for any line: nothing can be handed over
                return;
            }
            std::memcpy(buf, kOverLine, sizeof kOverLine);  // with its zero byte
            recvCount_ = 6;
            lf = buf + 5;
        }
        const int p = static_cast<int>(lf - buf);
        *lf = '\0';
        Connection.LastActivity = clock_();
        ++Connection.LineCount;
        if (p >= 1 && buf[p - 1] == '\r') {
            buf[p - 1] = '\0';
            TriggerCommand(buf, p - 1);
            buf[p - 1] = '\r';
        } else {
            TriggerCommand(buf, p);
        }
        buf[p] = '\n';
        if (dropInput_) {
            dropInput_ = false;
            recvCount_ = 0;
            buf[0] = '\0';
            return;
        }
        if (p == recvCount_ - 1) {
            recvCount_ = 0;
            buf[0] = '\0';
            HoldWhileRepliesWait();
            return;
        }
        std::memmove(buf, buf + p + 1, static_cast<std::size_t>(recvCount_ - p));
        recvCount_ -= p + 1;
        if (HoldWhileRepliesWait()) {
            return;  // the lines still held are handed over once the replies have gone
        }
    }
}

bool TFtpCtrlSocket::HoldWhileRepliesWait() {
    if (QueuedBytes() <= kMaxUnsentReplyBytes || State() != ssConnected) {
        return false;
    }
    waitingForReplies_ = true;
    HoldReading();
    return true;
}

// The output queue is empty: commands held back while replies waited go on, first the complete
// lines already in the buffer, then whatever the client sent meanwhile.
void TFtpCtrlSocket::TriggerDataSent(std::uint16_t error) {
    TCustomAsyncSocket::TriggerDataSent(error);
    if (!waitingForReplies_ || State() != ssConnected) {
        return;
    }
    waitingForReplies_ = false;
    ResumeReading();
    HandOverLines();
}

void TFtpCtrlSocket::BeginTls(std::shared_ptr<const TTlsContext> context, TErrorEvent done) {
    StartTls(std::move(context), Protection.TlsContext, std::move(done));
    dropInput_ = true;
}

void SendLine(TFtpCtrlSocket& client, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    client.SendStr(line);
}

void SetTransferAborted(TFtpCtrlSocket& client, bool value) {
    client.Transfer.Aborted = value;
}

void UpdateLastActivity(TFtpCtrlSocket& client) {
    client.Connection.LastActivity = client.CurrentTime();
}

}  // namespace halvik
