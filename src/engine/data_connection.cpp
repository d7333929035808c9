// Data connections: PORT and PASV, setting up the connection for a transfer, moving the bytes
// between the data socket and the session's transfer stream, and the closing replies.
//
// A transfer is a chain of handlers on the session's DataSocket; none waits. Closes that would
// run inside the data socket's own event are posted (WM_FTPSRV_CLOSE_DATA, ABORT_TRANSFER).
#include <unistd.h>

#include <algorithm>

#include "engine/ftp_server.h"
#include "engine/replies.h"
#include "platform/winsock_error.h"

namespace halvik {

namespace {

// Zero-copy sends keep no bytes of ours in memory, so a download may hand the kernel more
// than one buffer's worth per turn of the event loop.
constexpr int kZeroCopyBurst = 4 << 20;

// PORT may name only an unprivileged port of the client's address: below it listen the services
// of that host (or of every host behind one NAT address), which the server must never be made
// to connect into from its data port.
constexpr std::int64_t kLowestActivePort = 1024;
constexpr std::int64_t kHighestPort = 65535;
constexpr int kMaxByte = 255;  // the largest value of one field of PORT

// Every port of PassivePorts is in use; what() is the range.
class EPassivePortsTaken : public FtpServerException {
public:
    using FtpServerException::FtpServerException;
};

// The reply of a PASV or EPSV that could not open its listener.
std::string PassiveFailure(const std::exception& e, std::string_view failed) {
    const bool taken = dynamic_cast<const EPassivePortsTaken*>(&e) != nullptr;
    return FormatReply(taken ? reply::kNoPassivePort : failed, {e.what()});
}

bool IsReceiving(std::uint8_t command) {
    return command == ccSTOR || command == ccAPPE || command == ccSTOU;
}

bool IsSending(std::uint8_t command) {
    return command == ccRETR || command == ccLIST || command == ccNLST || command == ccMLSD;
}

// A failure of the socket is the connection's; any other (the file's, the owner's) is local.
TTransferFailure FailureOf(const std::exception& e) {
    return dynamic_cast<const ESocketException*>(&e) != nullptr ? TTransferFailure::Cut
                                                                : TTransferFailure::LocalError;
}

// The closing reply of a download or listing that failed.
std::string_view DownloadFailureReply(TTransferFailure failure) {
    switch (failure) {
        case TTransferFailure::NoConnection:
            return reply::kRetrNoConnection;
        case TTransferFailure::LocalError:
            return reply::kRetrLocalError;
        case TTransferFailure::None:
        case TTransferFailure::Cut:
            break;
    }
    return reply::kRetrCut;
}

}  // namespace

int GetInteger(std::size_t& position, std::string_view text) {
    std::size_t i = position - 1;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    std::uint32_t value = 0;  // wraps like the 32-bit accumulator it stands for
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i < text.size()) {
        if (text[i] != ',') {
            throw FtpServerException("GetInteger: unexpected char");
        }
        ++i;
    }
    position = i + 1;
    return static_cast<int>(value);
}

void TFtpServer::CommandPORT(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    if (client.transfer_.EpsvAll) {
        answer = FormatReply(reply::kAfterEpsvAll, {"PORT"});
        return;
    }
    try {
        // Each of the six fields is one byte (RFC 959): "0,5000" is no port 5000.
        std::size_t position = 1;
        bool bytes = true;
        const auto field = [&] {
            const int value = GetInteger(position, params);
            bytes = bytes && value >= 0 && value <= kMaxByte;
            return value;
        };
        std::string address;
        for (int i = 0; i < 4; ++i) {
            address += (i ? "." : "") + std::to_string(field());
        }
        const int p1 = field();
        const int p2 = field();
        const std::int64_t port = static_cast<std::int64_t>(p1) * 256 + p2;
        if (!bytes || address != client.connection_.PeerAddress || port < kLowestActivePort ||
            port > kHighestPort) {
            answer = reply::kPortInvalid;  // a data connection only ever goes to the client
            return;
        }
        client.transfer_.ActiveAddress = address;
        client.transfer_.ActivePort = std::to_string(port);
        client.transfer_.PortForNext = true;
        answer = reply::kPortOk;
        OfferDataTls(client);
    } catch (const std::exception&) {
        answer = reply::kPortInvalid;
    }
}

// EPRT |proto|address|port| keeps PORT's rules: the address must be the control connection's
// peer (no bounce through this server, RFC 2577) and the port an unprivileged one.
void TFtpServer::CommandEPRT(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    if (client.transfer_.EpsvAll) {
        answer = FormatReply(reply::kAfterEpsvAll, {"EPRT"});
        return;
    }
    const TExtendedAddress target = ParseExtendedAddress(TrimFtp(params));
    if (target.Protocol >= 0 && target.Protocol != 1 && target.Protocol != 2) {
        answer = FormatReply(reply::kNetworkProtocol,
                             {IsIPv6Text(client.connection_.PeerAddress) ? "2" : "1"});
        return;
    }
    if (target.Address.empty() || target.Address != client.connection_.PeerAddress ||
        target.Port < kLowestActivePort || target.Port > kHighestPort) {
        answer = reply::kEprtInvalid;
        return;
    }
    client.transfer_.ActiveAddress = target.Address;
    client.transfer_.ActivePort = std::to_string(target.Port);
    client.transfer_.PortForNext = true;
    answer = reply::kEprtOk;
    OfferDataTls(client);
}

// Opens the session's passive listener in the control connection's family, on a port of
// PassivePorts when a range is set; returns the port.
std::uint16_t TFtpServer::OpenPassiveListener(TFtpCtrlSocket& client, bool ipv6) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    data.Close();  // a transfer still running ends with its own reply
    data.Addr = ipv6 ? "::" : "0.0.0.0";
    data.Proto = "tcp";
    data.OnSessionAvailable = [this, &client](TCustomAsyncSocket&, std::uint16_t) {
        ClientPassiveAccept(client);
    };
    data.OnSessionConnected = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.ComponentOptions = asoNoReceiveLoop;
    if (PassivePorts.Any()) {
        data.Port = "0";
        data.Listen();
        return data.GetSockName().Port;
    }
    // Each listener starts one past the port the last one took, so ports still waiting out
    // an earlier connection are tried last.
    const int count = PassivePorts.High - PassivePorts.Low + 1;
    for (int i = 0; i < count; ++i) {
        const int port = PassivePorts.Low + (nextPassivePort_ + i) % count;
        data.Port = std::to_string(port);
        try {
            data.Listen();
            nextPassivePort_ = (nextPassivePort_ + i + 1) % count;
            return static_cast<std::uint16_t>(port);
        } catch (const ESocketException& e) {
            if (e.ErrorCode() != WSAEADDRINUSE) {
                throw;
            }
        }
    }
    throw EPassivePortsTaken(FormatPortRange(PassivePorts));
}

void TFtpServer::CommandPASV(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    if (client.transfer_.EpsvAll) {
        answer = FormatReply(reply::kAfterEpsvAll, {"PASV"});
        return;
    }
    TAsyncSocket& data = *client.transfer_.DataSocket;
    try {
        const TSockName own = client.GetSockName();
        if (own.IPv6) {
            throw FtpServerException(std::string(reply::kPasvNeedsIPv4));
        }
        const std::uint16_t port = OpenPassiveListener(client, false);
        // Behind NAT the client must be told the address it can reach, not ours.
        const std::uint8_t* shown = PassiveAddress.empty() ? own.Addr : passiveAddressBytes_;
        answer =
            FormatReply(reply::kPassive, {std::to_string(shown[0]), std::to_string(shown[1]),
                                          std::to_string(shown[2]), std::to_string(shown[3]),
                                          std::to_string(port / 256), std::to_string(port % 256)});
        client.transfer_.Move(TDataEvent::ListenerOpened);
        OfferDataTls(client);
    } catch (const std::exception& e) {
        answer = PassiveFailure(e, reply::kPasvFailed);
        try {
            data.Close();
        } catch (const std::exception&) {
        }
    }
}

// EPSV announces only a port: the client connects to the address it already reaches us on, in
// its own family. "EPSV ALL" leaves EPSV as the one way to set up data connections.
void TFtpServer::CommandEPSV(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string argument = UpperAscii(TrimFtp(params));
    if (argument == "ALL") {
        client.transfer_.EpsvAll = true;
        answer = reply::kEpsvAll;
        return;
    }
    TAsyncSocket& data = *client.transfer_.DataSocket;
    try {
        const bool ipv6 = client.GetSockName().IPv6;
        const std::string family = ipv6 ? "2" : "1";
        if (!argument.empty() && argument != family) {
            answer = FormatReply(reply::kNetworkProtocol, {family});
            return;
        }
        const std::uint16_t port = OpenPassiveListener(client, ipv6);
        answer = FormatReply(reply::kExtendedPassive, {std::to_string(port)});
        client.transfer_.Move(TDataEvent::ListenerOpened);
        OfferDataTls(client);
    } catch (const std::exception& e) {
        answer = PassiveFailure(e, reply::kEpsvFailed);
        try {
            data.Close();
        } catch (const std::exception&) {
        }
    }
}

TExtendedAddress ParseExtendedAddress(std::string_view text) {
    TExtendedAddress result;
    if (text.size() < 4 || text[0] < 33 || text[0] > 126) {
        return result;
    }
    const char delimiter = text[0];
    std::string_view fields[3];
    std::size_t from = 1;
    for (std::string_view& field : fields) {
        const std::size_t end = text.find(delimiter, from);
        if (end == std::string_view::npos) {
            return result;
        }
        field = text.substr(from, end - from);
        from = end + 1;
    }
    if (from != text.size()) {
        return result;  // anything after the closing delimiter
    }
    const auto number = [](std::string_view digits) -> std::int64_t {
        if (digits.empty() || digits.size() > 5) {
            return -1;
        }
        std::int64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return -1;
            }
            value = value * 10 + (c - '0');
        }
        return value;
    };
    result.Protocol = static_cast<int>(number(fields[0]));
    if (result.Protocol != 1 && result.Protocol != 2) {
        return result;
    }
    const std::string address = NormalizeAddress(fields[1], result.Protocol == 1 ? 4 : 6);
    const std::int64_t port = number(fields[2]);
    if (!address.empty() && port >= 0) {
        result.Address = address;
        result.Port = port;
    }
    return result;
}

// Out of descriptors, the client's data connection cannot be taken, and the listener would
// report it again at once for as long as the shortage lasts: it reports nothing more, and a
// transfer waiting for the connection fails as one whose connection could not open (its
// handlers close the listener); with none waiting the listener closes now.
void TFtpServer::GiveUpPassiveConnection(TFtpCtrlSocket& client, std::uint16_t error) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    data.HoldReading();
    if (client.transfer_.Link() == TDataLink::PassiveWaiting && data.OnSessionConnected) {
        data.OnSessionConnected(data, error);
    } else {
        data.Close();
    }
}

void TFtpServer::ClientPassiveAccept(TFtpCtrlSocket& client) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    std::string peer;
    int handle = -1;
    try {
        handle = data.Accept(peer);
    } catch (const ESocketException& e) {
        if (!IsOutOfResources(e.ErrorCode())) {
            throw;
        }
        GiveUpPassiveConnection(client, e.ErrorCode());
        return;
    }
    if (peer != client.connection_.PeerAddress) {
        // Only the client itself may use its passive port; the listener keeps waiting.
        ::close(handle);
        return;
    }
    data.OnSessionClosed = nullptr;
    data.Close();
    // Only a transfer command given since this PASV owns the connection. Commands.Current cannot
    // tell: PASV leaves it at the previous transfer's code, and a NOOP between the command and
    // the connection overwrites it.
    const bool waiting = client.transfer_.Link() == TDataLink::PassiveWaiting;
    if (waiting && IsReceiving(client.transfer_.Command)) {
        InstallReceivingSet(client, client.transfer_.Command);
    } else if (waiting && IsSending(client.transfer_.Command)) {
        InstallSendingSet(client, client.transfer_.Command);
    } else {
        data.OnSessionConnected = nullptr;
        data.OnSessionClosed = nullptr;
        data.OnDataAvailable = nullptr;
        data.OnDataSent = nullptr;
    }
    data.LingerOnOff = lingerOff;
    data.LingerTimeout = 0;
    data.SetHSocket(handle);
    if (ProtectsData(client)) {
        StartDataTls(client, [this, &client](TCustomAsyncSocket& socket, std::uint16_t error) {
            if (error == 0) {
                PassiveConnectionReady(client);
            } else if (client.transfer_.Link() == TDataLink::PassiveWaiting &&
                       socket.OnSessionConnected) {
                socket.OnSessionConnected(socket, error);  // fails as a connect would
            }
        });
        return;
    }
    PassiveConnectionReady(client);
}

void TFtpServer::PassiveConnectionReady(TFtpCtrlSocket& client) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    if (!data.OnSessionClosed) {
        // The client connected before its transfer command. With no handler to take them, its
        // first bytes or its close would be lost and the coming transfer would wait for ever;
        // they wait in the system until the command installs its handlers.
        data.HoldReading();
    }
    if (client.transfer_.Link() == TDataLink::PassiveWaiting && data.OnSessionConnected) {
        data.OnSessionConnected(data, 0);
    } else {
        client.transfer_.Move(TDataEvent::ClientConnected);
    }
}

void TFtpServer::InstallReceivingSet(TFtpCtrlSocket& client, std::uint8_t command) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    client.transfer_.Command = command;
    data.OnSessionConnected = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientStorSessionConnected(client, error);
    };
    data.OnSessionClosed = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientStorSessionClosed(client, error);
    };
    data.OnDataAvailable = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientStorDataAvailable(client, error);
    };
    data.OnDataSent = nullptr;
}

void TFtpServer::InstallSendingSet(TFtpCtrlSocket& client, std::uint8_t command) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    client.transfer_.Command = command;
    data.OnSessionConnected = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientRetrSessionConnected(client, error);
    };
    data.OnSessionClosed = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientRetrSessionClosed(client, error);
    };
    data.OnDataAvailable = nullptr;
    data.OnDataSent = [this, &client](TCustomAsyncSocket&, std::uint16_t error) {
        ClientRetrDataSent(client, error);
    };
}

// Active mode connects DataSocket anew; a connection still open on it belongs to another
// transfer, which a failed attempt must leave exactly as it was (handlers, stream and state).
void TFtpServer::RequireIdleDataSocket(TFtpCtrlSocket& client) {
    if (!client.transfer_.Passive() && client.transfer_.DataSocket->State() != ssClosed) {
        throw ESocketException("Connect", WSAEISCONN, "socket already in use");
    }
}

// A passive transfer needs the connection already accepted (or in its TLS handshake) or a
// listener still waiting for it; with neither (the listener was given up, or a later PASV
// failed) it would wait for ever. Passive mode ends with it, as it does when a data connection
// is made.
void TFtpServer::RequirePassiveListener(TFtpCtrlSocket& client) {
    const TDataLink link = client.transfer_.Link();
    if ((link == TDataLink::PassiveListening || link == TDataLink::PassiveWaiting) &&
        client.transfer_.DataSocket->State() != ssListening &&
        !client.transfer_.DataSocket->TlsHandshaking()) {
        client.transfer_.Move(TDataEvent::ListenerLost);
        throw ENoDataConnection("No passive connection; send PASV again");
    }
}

// Only one connection exists per session: in active mode a new sending transfer first ends
// the one still open or being opened, which sends that transfer's own closing reply and frees
// its stream before the new transfer prepares anything.
void TFtpServer::EndRunningActiveTransfer(TFtpCtrlSocket& client) {
    if (!client.transfer_.Passive()) {
        client.transfer_.DataSocket->Close();
    }
}

// A stream still held while no data connection runs was left by a transfer that never got its
// connection; the next transfer must neither send nor write it, nor keep it alive.
void TFtpServer::DropLeftoverStream(TFtpCtrlSocket& client) {
    if (client.transfer_.DataConnected()) {
        return;
    }
    client.transfer_.DropStream();
}

void TFtpServer::OpenReceiveConnection(TFtpCtrlSocket& client) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    RequireIdleDataSocket(client);
    RequirePassiveListener(client);
    client.transfer_.PortForNext = false;
    if (client.transfer_.Passive()) {
        InstallReceivingSet(client, client.commands_.Current);
        if (client.transfer_.Link() == TDataLink::PassiveAccepted) {
            ClientStorSessionConnected(client, 0);
            data.ResumeReading();
        } else {
            client.transfer_.Move(TDataEvent::TransferCommand);
        }
        return;
    }
    data.Proto = "tcp";
    data.Addr = client.transfer_.ActiveAddress;
    data.Port = client.transfer_.ActivePort;
    InstallReceivingSet(client, client.commands_.Current);
    ProtectActiveConnection(client);
    data.LingerOnOff = lingerOff;
    data.LingerTimeout = 0;
    if (client.commands_.Current == ccAPPE) {
        data.LocalAddr.clear();
        data.LocalPort.clear();
    } else {
        data.LocalAddr = client.OwnAddress();
        data.LocalPort = "ftp-data";
    }
    data.ComponentOptions = asoNoReceiveLoop;
    ConnectActive(client, true);
}

void TFtpServer::OpenSendConnection(TFtpCtrlSocket& client) {
    RequirePassiveListener(client);
    client.transfer_.Failure = TTransferFailure::None;
    client.transfer_.Status = "Transfer Ok";
    TAsyncSocket& data = *client.transfer_.DataSocket;
    if (client.transfer_.Passive()) {
        client.transfer_.PortForNext = false;
        InstallSendingSet(client, client.commands_.Current);
        if (client.transfer_.Link() == TDataLink::PassiveAccepted) {
            ClientRetrSessionConnected(client, 0);
            data.ResumeReading();
        } else {
            client.transfer_.Move(TDataEvent::TransferCommand);
        }
        return;
    }
    data.Close();                          // an open connection ends first, with its own reply
    client.transfer_.PortForNext = false;  // this connection uses the PORT given so far
    data.Proto = "tcp";
    data.Addr = client.transfer_.ActiveAddress;
    data.Port = client.transfer_.ActivePort;
    InstallSendingSet(client, client.commands_.Current);
    ProtectActiveConnection(client);
    data.LingerOnOff = lingerOff;
    data.LingerTimeout = 0;
    data.LocalAddr = client.OwnAddress();
    data.LocalPort = "ftp-data";
    data.ComponentOptions = asoNoReceiveLoop;
    ConnectActive(client, false);
}

void TFtpServer::ConnectActive(TFtpCtrlSocket& client, bool receiving) {
    TAsyncSocket& data = *client.transfer_.DataSocket;
    try {
        data.Connect();
    } catch (const ESocketException& e) {
        // No close will follow, so this is the owner's one chance to hear of it.
        if (receiving) {
            owner_->OnStorSessionConnected(client, data, e.ErrorCode());
        } else {
            owner_->OnRetrSessionConnected(client, data, e.ErrorCode());
        }
        throw;
    }
    client.transfer_.Move(TDataEvent::ConnectStarted);
    const std::uint16_t cause = data.LocalPortGivenUp();
    if (cause == 0 || std::find(dataPortCausesTold_.begin(), dataPortCausesTold_.end(), cause) !=
                          dataPortCausesTold_.end()) {
        return;
    }
    dataPortCausesTold_.push_back(cause);
    owner_->OnNotice(client, "Active data connections come from a port the system chooses: port " +
                                 std::to_string(ResolveServicePort(data.LocalPort)) +
                                 " is not usable (" + WinsockErrorText(cause) + ", #" +
                                 std::to_string(cause) + ")");
}

// Marks the transfer failed and has the data connection shut down from the event loop.
void TFtpServer::FailTransfer(TFtpCtrlSocket& client, TTransferFailure failure,
                              const std::string& reason) {
    MarkTransferFailed(client, failure, reason);
    PostMessage(WM_FTPSRV_ABORT_TRANSFER, client);
}

void TFtpServer::MarkTransferFailed(TFtpCtrlSocket& client, TTransferFailure failure,
                                    const std::string& reason) {
    client.transfer_.Status = reason;
    client.transfer_.Failure = failure;
}

// An active connect that failed is closed by the socket layer itself, whose closed handler
// replies. No abort is posted for it: arriving after the reply, it would close whatever the
// client's next PASV had opened on the same data socket meanwhile. A passive listener that could
// not accept is still open and is aborted as any transfer.
void TFtpServer::FailConnect(TFtpCtrlSocket& client, std::uint16_t error, bool passive) {
    const std::string reason = "Client data socket connection error: " + std::to_string(error);
    if (passive) {
        FailTransfer(client, TTransferFailure::NoConnection, reason);
    } else {
        MarkTransferFailed(client, TTransferFailure::NoConnection, reason);
    }
}

void TFtpServer::CheckDataProgress() {
    if (DataTimeOut <= 0) {
        return;
    }
    // Failing a transfer only posts its close, so the list stays as it is during the walk.
    for (TFtpCtrlSocket* client : clients_) {
        TSessionTransfer& t = client->transfer_;
        if (t.DataSocket->TlsHandshaking()) {
            // A handshake moves no transfer's bytes: it must be over within the time, or a
            // silent connection (a stranger's, from the client's address) would hold the
            // transfer for ever.
            t.ProgressMark = -1;  // the transfer's own count starts once TLS is up
            if (++t.ChecksWithoutProgress > DataTimeOut) {
                owner_->OnNotice(*client, "Data connection closed: no TLS handshake within " +
                                              std::to_string(DataTimeOut) + " s");
                t.DataSocket->GiveUpTls("TLS handshake timed out");
            }
            continue;
        }
        // A transfer held for its bandwidth budget waits for the server, not for the client: its
        // turn may be far off when many share a small limit, and that is no stall.
        if (!t.DataConnected() || t.Failed() || t.Link() == TDataLink::WaitingForBudget) {
            t.ChecksWithoutProgress = 0;
            continue;
        }
        const std::int64_t moved = t.BytesSent + t.DataSocket->ReadCount();
        if (moved != t.ProgressMark || t.ChecksWithoutProgress == 0) {
            t.ProgressMark = moved;
            t.ChecksWithoutProgress = 1;
            continue;
        }
        if (++t.ChecksWithoutProgress <= DataTimeOut) {
            continue;
        }
        owner_->OnNotice(*client, "Data connection closed: nothing moved for " +
                                      std::to_string(DataTimeOut) + " s");
        FailTransfer(*client, TTransferFailure::Cut, "Data connection timed out");
    }
}

// What every close of a data connection resets, before its reply.
void TFtpServer::EndDataConnection(TFtpCtrlSocket& client) {
    client.transfer_.Move(TDataEvent::Closed);
    client.transfer_.RestartOffset = 0;
    if (!client.transfer_.PortForNext) {
        client.transfer_.ActivePort = "ftp-data";
    }
    client.transfer_.DropStream(TStreamLife::DataConnection);
    client.ReleaseDataChunk();
}

void TFtpServer::ClientStorSessionConnected(TFtpCtrlSocket& client, std::uint16_t error) {
    const bool passive = client.transfer_.Passive();
    client.transfer_.Move(error == 0 ? TDataEvent::Connected : TDataEvent::ConnectFailed);
    owner_->OnStorSessionConnected(client, *client.transfer_.DataSocket, error);
    if (error != 0) {
        FailConnect(client, error, passive);
    }
}

void TFtpServer::ClientStorDataAvailable(TFtpCtrlSocket& client, std::uint16_t error) {
    // A full chunk means more is likely waiting: take a few before going back to the loop, which
    // saves a poll per chunk on a fast upload. A short read, the end of the stream, an error or
    // a failed write (which aborts the transfer) ends the round at once.
    for (int round = 0; round < kChunksPerWakeup; ++round) {
        const int len = StoreChunk(client, error);
        if (len < TFtpCtrlSocket::kDataChunkSize || client.transfer_.Failed()) {
            return;
        }
    }
}

int TFtpServer::StoreChunk(TFtpCtrlSocket& client, std::uint16_t error) {
    if (client.transfer_.Failed()) {
        // Bytes arriving during an abort are read and dropped, whatever the budget.
        return client.transfer_.DataSocket->Receive(client.DataChunk(),
                                                    TFtpCtrlSocket::kDataChunkSize);
    }
    const auto room =
        static_cast<int>(Allowance(client, TDirection::Upload, TFtpCtrlSocket::kDataChunkSize));
    if (room == 0) {
        WaitForBudget(client, TDirection::Upload);
        return 0;
    }
    char* buf = client.DataChunk();
    const int len = client.transfer_.DataSocket->Receive(buf, room);
    if (len <= 0) {
        return len;
    }
    Spend(client, TDirection::Upload, len);
    try {
        owner_->OnStorDataAvailable(client, *client.transfer_.DataSocket, buf, len, error);
        if (!client.transfer_.Path.empty() && client.transfer_.Stream() == nullptr) {
            OpenFileToReceive(client);
        }
        if (TStream* stream = client.transfer_.Stream(); stream != nullptr) {
            stream->Write(buf, len);
        }
    } catch (const std::exception& e) {
        FailTransfer(client, FailureOf(e), e.what());
    }
    return len;
}

// Opened at the first chunk, or at the close of an upload that brought none.
void TFtpServer::OpenFileToReceive(TFtpCtrlSocket& client) {
    std::unique_ptr<TStream> file;
    if (client.transfer_.Command == ccAPPE && FileSystem.FindFileSize(client.transfer_.Path) >= 0) {
        file = FileSystem.Open(client.transfer_.Path, TOpenMode::ReadWriteShared);
        file->Seek(client.transfer_.RestartOffset);
    } else if (client.transfer_.RestartOffset > 0) {
        file = FileSystem.Open(client.transfer_.Path, TOpenMode::WriteExisting);
        file->Seek(client.transfer_.RestartOffset);
    } else {
        file = FileSystem.Open(client.transfer_.Path, TOpenMode::Create);
    }
    client.transfer_.SetStream(std::move(file), TStreamLife::DataConnection);
}

// RFC 959: STOR creates or replaces its file whatever it brings. The file opens at the first
// chunk, so that a transfer that fails before any byte leaves it as it was; one that ended well
// without a byte opens it here.
void TFtpServer::CreateEmptyUpload(TFtpCtrlSocket& client) {
    if (client.transfer_.Path.empty() || client.transfer_.Stream() != nullptr) {
        return;
    }
    try {
        OpenFileToReceive(client);
    } catch (const std::exception& e) {
        MarkTransferFailed(client, TTransferFailure::LocalError, e.what());
    }
}

void TFtpServer::ClientStorSessionClosed(TFtpCtrlSocket& client, std::uint16_t error) {
    if (error == 0 && !client.transfer_.Failed()) {
        CreateEmptyUpload(client);
    }
    EndDataConnection(client);
    owner_->OnStorSessionClosed(client, *client.transfer_.DataSocket, error);
    if (!IsReceiving(client.transfer_.Command)) {
        throw FtpServerException("Program error in ClientStorSessionClosed");
    }
    if (client.transfer_.Failed()) {
        SendAnswer(client, FormatReply(reply::kStorAborted, {client.transfer_.Status}));
    } else if (error != 0) {
        SendAnswer(client, FormatReply(reply::kStorError, {std::to_string(error)}));
    } else if (client.transfer_.Command == ccSTOU) {
        SendAnswer(client, FormatReply(reply::kStouOk, {client.transfer_.RequestedName}));
    } else {
        SendAnswer(client, reply::kStorOk);
    }
}

void TFtpServer::ClientRetrSessionConnected(TFtpCtrlSocket& client, std::uint16_t error) {
    const bool passive = client.transfer_.Passive();
    client.transfer_.Move(error == 0 ? TDataEvent::Connected : TDataEvent::ConnectFailed);
    try {
        owner_->OnRetrSessionConnected(client, *client.transfer_.DataSocket, error);
        if (error != 0) {
            FailConnect(client, error, passive);
            return;
        }
        if (!client.transfer_.Path.empty() && client.transfer_.Stream() == nullptr) {
            OpenFileToSend(client);
        }
    } catch (const std::exception& e) {
        FailTransfer(client, FailureOf(e), e.what());
        return;
    }
    SendNextChunk(client);
}

void TFtpServer::OpenFileToSend(TFtpCtrlSocket& client) {
    std::string path = client.transfer_.Path;
    if (client.login_.VirtualView &&
        UpperAscii(client.login_.CurrentDirectory).find(UpperAscii(client.login_.HomePath)) ==
            std::string::npos) {
        path = client.login_.HomePath + path.substr(std::min<std::size_t>(3, path.size()));
    }
    auto file = FileSystem.Open(path, TOpenMode::Read);
    file->Seek(client.transfer_.RestartOffset);
    client.transfer_.SetStream(std::move(file), TStreamLife::DataConnection);
}

// One chunk at a time: the next is read only once the data socket has sent the last.
void TFtpServer::SendNextChunk(TFtpCtrlSocket& client) {
    try {
        std::int64_t count = 0;
        if (TStream* stream = client.transfer_.Stream(); stream != nullptr) {
            const int chunk = TFtpCtrlSocket::kDataChunkSize;
            const bool zeroCopy = stream->Handle() >= 0;
            const auto want =
                zeroCopy ? kZeroCopyBurst
                         : static_cast<int>(std::clamp<std::int64_t>(stream->Size(), 1, chunk));
            const auto allowed = static_cast<int>(Allowance(client, TDirection::Download, want));
            if (allowed == 0) {
                WaitForBudget(client, TDirection::Download);
                return;
            }
            if (zeroCopy) {
                count = client.transfer_.DataSocket->SendFile(stream->Handle(), allowed,
                                                              std::min(allowed, chunk));
            } else {
                char* buf = client.DataChunk(want);
                count = stream->Read(buf, allowed);
                if (count > 0) {
                    client.transfer_.DataSocket->Send(buf, static_cast<int>(count));
                }
            }
        }
        if (count > 0) {
            Spend(client, TDirection::Download, count);
            client.transfer_.BytesSent += count;
        } else if (client.transfer_.Move(TDataEvent::EndOfData)) {
            // Once: a download that is finishing already refuses the move.
            PostMessage(WM_FTPSRV_CLOSE_DATA, client);
        }
    } catch (const std::exception& e) {
        FailTransfer(client, FailureOf(e), e.what());
    }
}

// A failure here ends the transfer as any other: its one closing reply comes with the close.
void TFtpServer::ClientRetrDataSent(TFtpCtrlSocket& client, std::uint16_t error) {
    if (client.transfer_.Failed()) {
        return;
    }
    try {
        owner_->OnRetrDataSent(client, *client.transfer_.DataSocket, error);
    } catch (const std::exception& e) {
        FailTransfer(client, TTransferFailure::LocalError, e.what());
        return;
    }
    if (error != 0) {
        FailTransfer(client, TTransferFailure::Cut, "Send: error #" + std::to_string(error));
        return;
    }
    SendNextChunk(client);
}

void TFtpServer::ClientRetrSessionClosed(TFtpCtrlSocket& client, std::uint16_t error) {
    EndDataConnection(client);
    if (client.transfer_.Failed()) {
        SendAnswer(client, FormatReply(DownloadFailureReply(client.transfer_.Failure),
                                       {client.transfer_.Status}));
    } else if (error != 0) {
        SendAnswer(client, FormatReply(reply::kRetrCut, {"Error #" + std::to_string(error)}));
    } else {
        SendAnswer(client, reply::kRetrOk);
    }
    owner_->OnRetrSessionClosed(client, *client.transfer_.DataSocket, error);
}

}  // namespace halvik
