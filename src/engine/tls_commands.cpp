// FTPS (RFC 4217): AUTH, PBSZ and PROT, TLS on control and data connections, the implicit port.
#include "engine/ftp_server.h"
#include "engine/replies.h"
#include "platform/ascii.h"
#include "platform/tls.h"

namespace halvik {

namespace {

// TLS is on for the session: the server offers it, or the session's TLS began before it was
// turned off.
bool HasTls(const TFtpCtrlSocket& client, const std::shared_ptr<const TTlsContext>& serverTls) {
    return serverTls != nullptr || client.Protection().Certificate != nullptr;
}

// The owner of the sessions a control connection's TLS issues once its client has logged in:
// the account and the address, so that each control connection of one client (which may share
// its sessions between them) vouches for the data connections of the others, while a stranger
// from that address under another account, or none, does not.
std::string AccountTlsOwner(const TFtpCtrlSocket& client) {
    return "account " + UpperAscii(client.Login().UserName) + " from " + client.PeerAddr();
}

bool LoggedIn(const TFtpCtrlSocket& client) {
    return client.Login().State == ftpcReady;
}

// Who owns what the control connection's TLS issues now.
std::string TlsOwnerNow(const TFtpCtrlSocket& client) {
    return LoggedIn(client) ? AccountTlsOwner(client) : client.Protection().TlsOwner;
}

}  // namespace

void TFtpServer::CommandAUTH(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer) {
    if (!HasTls(client, Tls)) {
        answer = FormatReply(reply::kNotUnderstood, {keyword});  // as before TLS existed
        return;
    }
    const std::string mechanism = UpperAscii(TrimFtp(params));
    if (mechanism != "TLS" && mechanism != "SSL" && mechanism != "TLS-C") {
        answer = FormatReply(reply::kAuthUnsupported, {TrimFtp(params)});
        return;
    }
    if (client.TlsEstablished()) {
        answer = reply::kAuthAgain;
        return;
    }
    answer = FormatReply(reply::kAuthOk, {mechanism});
    client.protection_.StartTlsAfterReply = true;
}

namespace {

// PBSZ and PROT: unknown without TLS, as before it existed, and refused on a clear control
// connection. True when answer holds the refusal.
bool RefusedWithoutTls(bool serverHasTls, const TFtpCtrlSocket& client, const TFtpString& keyword,
                       TFtpString& answer) {
    if (!serverHasTls) {
        answer = FormatReply(reply::kNotUnderstood, {keyword});
        return true;
    }
    if (!client.TlsEstablished()) {
        answer = FormatReply(reply::kNeedsTls, {keyword});
        return true;
    }
    return false;
}

}  // namespace

// Stream mode has no buffer to protect: 0 is the only size (RFC 4217, 9).
void TFtpServer::CommandPBSZ(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString&,
                             TFtpString& answer) {
    if (RefusedWithoutTls(HasTls(client, Tls), client, keyword, answer)) {
        return;
    }
    client.protection_.BufferSizeSet = true;
    answer = reply::kPbszOk;
}

void TFtpServer::CommandPROT(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer) {
    if (RefusedWithoutTls(HasTls(client, Tls), client, keyword, answer)) {
        return;
    }
    if (!client.protection_.BufferSizeSet) {
        answer = reply::kProtNeedsPbsz;
        return;
    }
    const std::string level = UpperAscii(TrimFtp(params));
    if (level == "P") {
        client.protection_.Data = true;
        answer = reply::kProtPrivate;
        OfferDataTls(client);
    } else if (level == "C") {
        client.protection_.Data = false;
        answer = reply::kProtClear;
    } else if (level == "S" || level == "E") {
        answer = FormatReply(reply::kProtUnsupported, {level});
    } else {
        answer = FormatReply(reply::kProtUnknown, {TrimFtp(params)});
    }
}

void TFtpServer::StartControlTls(TFtpCtrlSocket& client, std::function<void()> then) {
    client.protection_.TlsOwner = NewTlsOwner();
    client.protection_.Certificate = Tls;
    client.BeginTls(
        Tls, TlsOwnerNow(client),
        [this, &client, then = std::move(then)](std::uint16_t error, const std::string& failure) {
            if (error != 0) {
                owner_->OnTlsFailure(client, failure);  // the session closes next
                return;
            }
            if (then) {
                then();
            }
        });
}

bool TFtpServer::ProtectsData(const TFtpCtrlSocket& client) {
    return client.protection_.Data && client.protection_.Certificate != nullptr;
}

std::vector<std::string> TFtpServer::DataTlsOwners(const TFtpCtrlSocket& client) {
    std::vector<std::string> owners{client.protection_.TlsOwner};
    if (LoggedIn(client)) {
        owners.push_back(AccountTlsOwner(client));
    }
    return owners;
}

void TFtpServer::OfferDataTls(TFtpCtrlSocket& client) {
    if (ProtectsData(client) && LoggedIn(client)) {
        client.OfferTlsResumption(AccountTlsOwner(client));
    }
}

void TFtpServer::StartDataTls(TFtpCtrlSocket& client, TCustomAsyncSocket::TErrorEvent done) {
    client.transfer_.DataSocket->StartTls(
        client.protection_.Certificate, TlsOwnerNow(client),
        [this, &client, done = std::move(done)](TCustomAsyncSocket& socket, std::uint16_t error) {
            if (error != 0) {
                owner_->OnDataTlsFailure(client, "data connection: " + socket.TlsFailure());
            }
            done(socket, error);
        },
        TTlsConnectionRules::Data(RequireTlsSessionReuse ? DataTlsOwners(client)
                                                         : std::vector<std::string>{}));
}

void TFtpServer::ProtectActiveConnection(TFtpCtrlSocket& client) {
    if (!ProtectsData(client)) {
        return;
    }
    TAsyncSocket& data = *client.transfer_.DataSocket;
    data.OnSessionConnected = [this, &client, connected = std::move(data.OnSessionConnected)](
                                  TCustomAsyncSocket& socket, std::uint16_t error) {
        if (error != 0) {
            connected(socket, error);
            return;
        }
        // The server is the TLS server whichever side connected (RFC 4217, 7). A failed
        // handshake reports as a failed connect; the socket then closes itself.
        StartDataTls(client, connected);
    };
}

void TFtpServer::StartImplicitTls() {
    implicitTlsError_.clear();
    if (ImplicitTlsPort.empty()) {
        return;
    }
    if (!Tls) {
        implicitTlsError_ = "TLS is off";
        return;
    }
    ListenExtra(*serverSocketTls_, Addr, ImplicitTlsPort, implicitTlsError_);
}

bool TFtpServer::ListeningImplicitTls() const {
    return serverSocketTls_->State() == ssListening;
}

}  // namespace halvik
