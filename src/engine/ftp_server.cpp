#include "engine/ftp_server.h"

#include <algorithm>
#include <optional>

#include <QTimer>
#include <QtGlobal>

#include "engine/hidden_window.h"
#include "engine/passive_settings.h"
#include "engine/replies.h"
#include "engine/socket_channel.h"
#include "platform/winsock_error.h"

namespace halvik {

std::string CleanCommandLine(std::string_view raw) {
    // Telnet commands are rare in a command line: what comes before the first IAC is taken
    // as it is.
    const std::size_t plain = std::min(raw.find('\xff'), raw.size());
    std::string line(raw.substr(0, std::min(plain, TFtpString::kMaxLength)));
    for (std::size_t i = plain; i < raw.size() && line.size() < TFtpString::kMaxLength; ++i) {
        if (static_cast<unsigned char>(raw[i]) != 255) {
            line += raw[i];
            continue;
        }
        // IAC and the byte after it go together; IAC IAC stands for one data byte 255.
        if (i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 255) {
            line += raw[i];
        }
        ++i;
    }
    if (line.size() >= 5 && line.compare(1, 4, "ABOR") == 0 && line[0] != 'A') {
        line = line.substr(1, 5);
    }
    return line;
}

TParsedCommand SplitCommandLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && IsAsciiAlnum(line[i])) {
        ++i;
    }
    TParsedCommand parsed;
    parsed.Keyword = UpperAscii(line.substr(start, i - start));
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    parsed.Params = std::string(line.substr(i));
    return parsed;
}

TFtpServer::TFtpServer()
    : window_(std::make_unique<THiddenWindow>(
          [this](unsigned msg, int clientId, TFtpCtrlSocket* session) {
              HandleMessage(msg, clientId, session);
          })),
      serverSocket_(std::make_unique<TAsyncSocket>()),
      serverSocket6_(std::make_unique<TAsyncSocket>()),
      serverSocketTls_(std::make_unique<TAsyncSocket>()),
      acceptRetry_(std::make_unique<QTimer>()),
      budgetTimer_(std::make_unique<QTimer>()) {
    serverSocket_->Name = "ServerSocket";
    serverSocket6_->Name = "ServerSocket6";
    serverSocketTls_->Name = "ServerSocketTls";
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    QObject::connect(acceptRetry_.get(), &QTimer::timeout, acceptRetry_.get(),
                     [this] { ResumeAccepting(); });
    budgetTimer_->setSingleShot(true);
    budgetTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(budgetTimer_.get(), &QTimer::timeout, budgetTimer_.get(),
                     [this] { ResumeWaitingTransfers(); });
    RegisterCommands();
}

TFtpServer::~TFtpServer() {
    destroying_ = true;
    clients_.clear();
    owned_.clear();  // sessions close their handles without raising events
    serverSocket_.reset();
    serverSocket6_.reset();
    serverSocketTls_.reset();
    acceptRetry_.reset();
    budgetTimer_.reset();
    window_.reset();  // pending messages go with it
}

void TFtpServer::Start() {
    if (serverSocket_->State() == ssListening) {
        return;
    }
    if (!PassiveAddress.empty()) {
        try {
            const auto bytes = ResolvePassiveAddress(PassiveAddress);
            std::copy(bytes.begin(), bytes.end(), passiveAddressBytes_);
        } catch (const std::invalid_argument& e) {
            throw FtpServerException(e.what());
        }
    }
    serverSocket_->Port = Port;
    serverSocket_->Proto = "tcp";
    serverSocket_->Addr = Addr;
    serverSocket_->OnSessionAvailable = [this](TCustomAsyncSocket&, std::uint16_t error) {
        ServerSocketSessionAvailable(*serverSocket_, error);
    };
    serverSocket_->OnChangeState = [this](TCustomAsyncSocket&, TSocketState, TSocketState state) {
        ServerSocketStateChange(state);
    };
    serverSocket_->ComponentOptions = asoNoReceiveLoop;
    // With a known port the IPv6 listener opens first, so that both take clients by the time
    // OnStart announces the server; a port the system picks is known only after the IPv4 one.
    std::uint16_t port = 0;
    try {
        port = ResolveServicePort(Port);
    } catch (const std::invalid_argument&) {
        // The IPv4 listen reports it.
    }
    if (port != 0) {
        StartIPv6(port);
    }
    try {
        serverSocket_->Listen();
    } catch (const std::exception&) {
        serverSocket6_->Close();
        throw;
    }
    if (port == 0) {
        StartIPv6(ListeningPort());
    }
    StartImplicitTls();
}

// A second listener rather than one dual-stack socket: IPv4 clients keep reaching the listener
// they always did, with their dotted addresses, and a host without IPv6 (or with it switched
// off) loses nothing but the extra listener.
void TFtpServer::StartIPv6(std::uint16_t port) {
    ipv6Error_.clear();
    if (!ListenIPv6 || !(Addr.empty() || Addr == "0.0.0.0")) {
        return;
    }
    if (!HostHasIPv6()) {
        ipv6Error_ = "the host has no IPv6";
        return;
    }
    ListenExtra(*serverSocket6_, "::", std::to_string(port), ipv6Error_);
}

void TFtpServer::ListenExtra(TAsyncSocket& listener, const std::string& address,
                             const std::string& port, std::string& error) {
    listener.Port = port;
    listener.Proto = "tcp";
    listener.Addr = address;
    listener.OnSessionAvailable = [this, &listener](TCustomAsyncSocket&, std::uint16_t failure) {
        ServerSocketSessionAvailable(listener, failure);
    };
    listener.ComponentOptions = asoNoReceiveLoop;
    try {
        listener.Listen();
    } catch (const std::exception& e) {
        error = e.what();
    }
}

bool TFtpServer::ListeningIPv6() const {
    return serverSocket6_->State() == ssListening;
}

void TFtpServer::Stop() {
    acceptRetry_->stop();
    acceptPaused_ = false;
    acceptFailing_ = false;
    serverSocket6_->Close();
    serverSocketTls_->Close();
    serverSocket_->Close();
}

std::uint16_t TFtpServer::ListeningPort() const {
    return Listening() ? serverSocket_->GetSockName().Port : 0;
}

void TFtpServer::DisconnectAll() {
    while (!clients_.empty()) {
        TFtpCtrlSocket* client = clients_.front();
        client->Close();
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    }
}

int TFtpServer::ClientCount() const {
    return static_cast<int>(clients_.size());
}

TFtpCtrlSocket* TFtpServer::ClientAt(int index) const {
    if (index < 0 || index >= ClientCount()) {
        return nullptr;
    }
    return clients_[static_cast<std::size_t>(index)];
}

// A keyword given twice keeps its first row.
void TFtpServer::AddCommand(const TFtpCommandTableItem& command) {
    commandIndex_.try_emplace(command.KeyWord, commands_.size());
    commands_.push_back(command);
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& client, TFtpString answer) {
    try {
        owner_->OnAnswerToClient(client, answer);
        client.SendLine(answer);
    } catch (const std::exception&) {
        // The answer is lost; the session goes on as if it had been sent.
    }
}

TDateTime TFtpServer::TransferStartTimeOf(int sessionId) const {
    TDateTime result = 0;
    for (const TFtpCtrlSocket* client : clients_) {
        if (client->login_.SessionID == sessionId) {
            result = client->Accounting.TransferStart;
        }
    }
    return result;
}

void TFtpServer::CurrentFileOf(int sessionId, std::string& name) const {
    for (const TFtpCtrlSocket* client : clients_) {
        if (client->login_.SessionID == sessionId) {
            const bool moving = client->Accounting.Mark == TTransferMark::Download ||
                                client->Accounting.Mark == TTransferMark::Upload;
            name = moving ? client->transfer_.RequestedName : std::string(kNoCurrentFile);
        }
    }
}

void TFtpServer::PostMessage(unsigned msg, TFtpCtrlSocket& client) {
    window_->Post(msg, client.connection_.ClientID, &client);
}

// Runs inside the listener's event. Takes several waiting connections per event: in a burst,
// each turn of the loop would otherwise cost a wait for readiness per connection.
void TFtpServer::ServerSocketSessionAvailable(TAsyncSocket& listener, std::uint16_t error) {
    if (error != 0) {
        throw FtpServerException("Session available error #" + std::to_string(error));
    }
    for (int taken = 0; taken < kAcceptsPerEvent && !acceptPaused_; ++taken) {
        if (!AcceptClient(listener)) {
            return;
        }
    }
}

// Accepting one client. False when no connection was waiting or accepting has paused.
bool TFtpServer::AcceptClient(TAsyncSocket& listener) {
    std::string peer;
    int handle = -1;
    try {
        handle = listener.Accept(peer);
    } catch (const std::exception& e) {
        const auto* socketError = dynamic_cast<const ESocketException*>(&e);
        if (socketError != nullptr && socketError->ErrorCode() == WSAEWOULDBLOCK) {
            return false;  // the backlog is empty
        }
        if (socketError != nullptr && IsOutOfResources(socketError->ErrorCode())) {
            PauseAccepting(e);
            return false;
        }
        throw;
    }
    // The shortage ends when the backlog has been worked off, not at the first accept that a
    // freed descriptor allows: that would report a pause and a recovery for every session that
    // ends while connections still wait.
    if (acceptFailing_ && !listener.ConnectionsWaiting()) {
        acceptFailing_ = false;
        qWarning("%s: accepting connections again", serverSocket_->Name.c_str());
    }
    // A refused address costs the accept and a look-up: a burst from it neither makes sessions
    // nor holds the loop longer than its connections take to close.
    bool admitted = true;
    try {
        admitted = owner_->OnAdmit(peer);
    } catch (...) {
        CloseAcceptedHandle(handle);
        throw;
    }
    if (!admitted) {
        CloseAcceptedHandle(handle);
        return true;
    }
    std::unique_ptr<TControlChannel> channel;
    try {
        channel = std::make_unique<TSocketChannel>(
            handle, "ClientSocket" + std::to_string(clientCounter_ + 1));
    } catch (...) {
        CloseAcceptedHandle(handle);
        throw;
    }
    TFtpCtrlSocket* const session = AdoptSession(std::move(channel));
    if (session == nullptr) {
        return true;
    }
    TFtpCtrlSocket& client = *session;
    if (&listener == serverSocketTls_.get()) {
        if (!Tls) {
            // TLS was turned off while the port stayed open (settings read again): nothing on
            // it can be answered until the next start closes it.
            client.Close();
            return true;
        }
        // Implicit TLS: even the banner goes encrypted. The log-in time-out counts from the
        // accept, so a client that never completes the handshake is closed as a silent one is.
        client.connection_.ConnectTime = client.CurrentTime();
        StartControlTls(client, [this, &client] { Greet(client); });
        return true;
    }
    Greet(client);
    return true;
}

TFtpCtrlSocket* TFtpServer::AdoptSession(std::unique_ptr<TControlChannel> channel) {
    owned_.push_back(std::make_unique<TFtpCtrlSocket>(std::move(channel), Clock));
    TFtpCtrlSocket& client = *owned_.back();
    clients_.push_back(&client);
    ++clientCounter_;
    client.transfer_.DataSocket->Name = "DataSocket" + std::to_string(clientCounter_);
    client.connection_.ClientID = clientCounter_;
    client.SetListener(sessionEvents_);
    owner_->OnClientConnect(client);
    // Looked for from the end, where it stands unless the owner released it: a search from the
    // front made every accept cost the sessions already held.
    if (std::find(clients_.rbegin(), clients_.rend(), &client) == clients_.rend() ||
        client.State() != ssConnected) {
        return nullptr;
    }
    return &client;
}

TFtpCtrlSocket* TFtpServer::OpenSession(std::unique_ptr<TControlChannel> channel) {
    TFtpCtrlSocket* const client = AdoptSession(std::move(channel));
    if (client != nullptr) {
        Greet(*client);
    }
    return client;
}

void TFtpServer::Greet(TFtpCtrlSocket& client) {
    if (MaxClients > 0 && ClientCount() > MaxClients) {
        client.StartConnection(reply::kTooManyUsers);
        client.Close();
        return;
    }
    client.StartConnection(Banner);
}

// The listener stops reporting waiting connections, which stay in the backlog, until a
// descriptor may be free again; the failure is reported once, not at every attempt.
void TFtpServer::PauseAccepting(const std::exception& failure) {
    if (!acceptFailing_) {
        acceptFailing_ = true;
        qWarning("%s: %s; new connections wait until a descriptor is free",
                 serverSocket_->Name.c_str(), failure.what());
    }
    acceptPaused_ = true;
    serverSocket_->HoldReading();
    serverSocket6_->HoldReading();
    serverSocketTls_->HoldReading();
    acceptRetry_->start();
}

void TFtpServer::ResumeAccepting() {
    if (!acceptPaused_) {
        return;
    }
    acceptPaused_ = false;
    acceptRetry_->stop();
    serverSocket_->ResumeReading();
    serverSocket6_->ResumeReading();
    serverSocketTls_->ResumeReading();
}

void TFtpServer::ServerSocketStateChange(TSocketState newState) {
    if (destroying_) {
        return;
    }
    if (newState == ssListening) {
        owner_->OnStart();
    } else if (newState == ssClosed) {
        owner_->OnStop();
    }
}

void TFtpServer::TSessionEvents::OnCommand(TFtpCtrlSocket& sender, char* cmdBuf, int cmdLen) {
    server_.ClientProcessingRequest(sender,
                                    std::string_view(cmdBuf, static_cast<std::size_t>(cmdLen)));
}

void TFtpServer::TSessionEvents::OnLinesHandled(TFtpCtrlSocket& sender) {
    server_.owner_->OnClientLinesHandled(sender);
}

void TFtpServer::TSessionEvents::OnRepliesSent(TFtpCtrlSocket& sender) {
    server_.ClientDataSent(sender);
}

void TFtpServer::TSessionEvents::OnClosed(TFtpCtrlSocket& sender) {
    server_.ClientSessionClosed(sender);
}

// Dispatch of one command line: exactly one answer goes back, whatever happens.
void TFtpServer::ClientProcessingRequest(TFtpCtrlSocket& client, std::string_view raw) {
    TParsedCommand parsed = SplitCommandLine(CleanCommandLine(raw));
    TFtpString keyword = std::move(parsed.Keyword);
    TFtpString params = std::move(parsed.Params);
    TFtpString answer;
    try {
        // No name or value holds a zero byte, and the checks that judge an argument and the
        // system calls that act on it would read it up to different ends: refused before
        // anyone judges it.
        if (params.str().find('\0') != std::string::npos) {
            SendAnswer(client, std::string(reply::kSyntaxError));
            return;
        }
        owner_->OnClientCommand(client, keyword, params, answer);
        if (!answer.empty()) {
            SendAnswer(client, std::move(answer));
            return;
        }
        if (keyword.empty()) {
            SendAnswer(client, FormatReply(reply::kNotUnderstood, {params}));
            return;
        }
        if (const auto found = commandIndex_.find(keyword.str()); found != commandIndex_.end()) {
            const TFtpCommandTableItem& item = commands_[found->second];
            std::optional<TFtpRefusal> refusal;
            if (const std::optional<TGateRefusal> kept = CheckGate(item.Gate, client)) {
                answer = kept->Reply;
                refusal = kept->Refusal;
            } else {
                if (item.Code) {
                    client.commands_.Current = *item.Code;
                }
                const int failedLogIns = client.commands_.FailedLogIns;
                (this->*item.Proc)(client, keyword, params, answer);
                if (client.commands_.FailedLogIns != failedLogIns) {
                    AnswerFailedLogIn(client, std::move(answer));
                    return;
                }
            }
            SendAnswer(client, std::move(answer));
            if (refusal) {
                TriggerCommandRefused(client, keyword, *refusal);
            }
            if (client.protection_.StartTlsAfterReply) {
                client.protection_.StartTlsAfterReply = false;
                StartControlTls(client, nullptr);  // the reply has just been queued in the clear
            }
            return;
        }
        SendAnswer(client, FormatReply(reply::kNotUnderstood, {keyword}));
        TriggerCommandRefused(client, keyword, TFtpRefusal::Unknown);
    } catch (const std::exception& e) {
        SendAnswer(client, std::string(reply::kExceptionPrefix) + e.what());
    }
}

void TFtpServer::AnswerFailedLogIn(TFtpCtrlSocket& client, TFtpString answer) {
    const bool last = MaxLoginAttempts > 0 && client.commands_.FailedLogIns >= MaxLoginAttempts;
    client.HoldLines(TLineHold::Reply);
    client.Later(FailedLoginDelayMs, [this, &client, answer = std::move(answer), last]() mutable {
        if (client.State() != ssConnected) {
            return;
        }
        SendAnswer(client, std::move(answer));
        if (client.Holds(TLineHold::Ending)) {
            PostMessage(WM_FTPSRV_CLOSE_REQUEST, client);  // the session's end waited for this
        } else if (last) {
            EndSession(client);
        }
        client.ReleaseLines(TLineHold::Reply);
    });
}

void TFtpServer::EndSession(TFtpCtrlSocket& client) {
    if (client.Holds(TLineHold::Ending)) {
        return;
    }
    client.HoldLines(TLineHold::Ending);
    client.DiscardInput();
    PostMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

std::optional<TFtpServer::TGateRefusal> TFtpServer::CheckGate(TGate gate,
                                                              const TFtpCtrlSocket& client) const {
    switch (gate) {
        case TGate::Anyone:
            return std::nullopt;
        case TGate::LoggedIn:
            if (client.login_.State != ftpcReady) {
                return TGateRefusal{reply::kLoginFirst, TFtpRefusal::LoginFirst};
            }
            return std::nullopt;
        case TGate::Credentials:
        case TGate::Password:
            if (RequireTls && !client.TlsEstablished()) {
                return TGateRefusal{reply::kTlsRequired, TFtpRefusal::TlsFirst};
            }
            if (gate == TGate::Password && client.login_.State != ftpcWaitingPassword) {
                return TGateRefusal{reply::kUserFirst, std::nullopt};
            }
            return std::nullopt;
    }
    return std::nullopt;
}

void TFtpServer::ClientSessionClosed(TFtpCtrlSocket& client) {
    PostMessage(WM_FTPSRV_CLIENT_CLOSED, client);
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& client) {
    if (client.connection_.CloseWhenSent) {
        client.connection_.CloseWhenSent = false;
        PostMessage(WM_FTPSRV_CLOSE_REQUEST, client);
    }
}

TFtpCtrlSocket* TFtpServer::FindClient(int clientId, const TFtpCtrlSocket* session) const {
    for (TFtpCtrlSocket* client : clients_) {
        if (client == session && client->connection_.ClientID == clientId) {
            return client;
        }
    }
    return nullptr;
}

void TFtpServer::FreeSession(const TFtpCtrlSocket* session) {
    owned_.erase(std::remove_if(owned_.begin(), owned_.end(),
                                [session](const auto& p) { return p.get() == session; }),
                 owned_.end());
    ResumeAccepting();  // its descriptors are free now
}

void TFtpServer::HandleMessage(unsigned msg, int clientId, TFtpCtrlSocket* session) {
    TFtpCtrlSocket* client = FindClient(clientId, session);
    if (client == nullptr) {
        // A session that DisconnectAll took off the list has closed: nobody can reach it any
        // more, so free it now rather than keep it until the server goes.
        if (msg == WM_FTPSRV_CLIENT_CLOSED) {
            const auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) {
                return p.get() == session && p->connection_.ClientID == clientId;
            });
            if (it != owned_.end() && (*it)->State() == ssClosed) {
                struct FreeOnExit {
                    TFtpServer* server;
                    TFtpCtrlSocket* session;
                    ~FreeOnExit() { server->FreeSession(session); }
                } freeOnExit{this, session};
                EndBrokenTransfer(*session);  // the owner still accounts for it
            }
        }
        return;
    }
    switch (msg) {
        case WM_FTPSRV_CLOSE_REQUEST:
            if (client->Holds(TLineHold::Reply)) {
                break;  // a failed log-in's reply is still to come; the close follows it
            }
            if (client->AllSent()) {
                client->Close();
            } else {
                client->connection_.CloseWhenSent = true;
            }
            break;
        case WM_FTPSRV_CLIENT_CLOSED:
            ReleaseClient(*client);
            break;
        case WM_FTPSRV_ABORT_TRANSFER:
            client->transfer_.DataSocket->Shutdown(2);
            client->transfer_.DataSocket->Close();
            break;
        case WM_FTPSRV_CLOSE_DATA:
            if (client->transfer_.DataSocket) {
                client->transfer_.DataSocket->Close();
            }
            break;
        default:
            break;
    }
}

// A transfer whose control connection has gone ends its own way, with 10057 (not connected).
void TFtpServer::EndBrokenTransfer(TFtpCtrlSocket& client) {
    if (client.transfer_.DataConnected() && client.transfer_.DataSocket->OnSessionClosed) {
        client.transfer_.DataSocket->OnSessionClosed(*client.transfer_.DataSocket, WSAENOTCONN);
    }
}

void TFtpServer::ReleaseClient(TFtpCtrlSocket& client) {
    struct FreeOnExit {
        TFtpServer* server;
        TFtpCtrlSocket* session;
        ~FreeOnExit() { server->FreeSession(session); }
    } freeOnExit{this, &client};
    EndBrokenTransfer(client);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), &client), clients_.end());
    owner_->OnClientDisconnect(client);
}

void TFtpServer::TriggerCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                                       TFtpRefusal refusal) {
    if (client.login_.State == ftpcReady) {
        return;  // only what comes before a log-in tells of a client that has none
    }
    ++client.commands_.RefusedBeforeLogIn;
    owner_->OnCommandRefused(client, keyword, refusal);
}

}  // namespace halvik
