#include "platform/tls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "loopback_client.h"
#include "platform/async_socket.h"
#include "socket_pair.h"
#include "temp_folder.h"

namespace halvik {
namespace {

using test::Pattern;
using test::PumpUntil;

std::string Command(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r"); pipe != nullptr) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
            out += buf;
        }
        ::pclose(pipe);
    }
    return out;
}

// The client side, blocking, as an FTP client's TLS library would act on its own thread.
class TlsClient {
public:
    // TLS 1.2 and 1.3 clients resume differently: by a ticket, or (without tickets, TLS 1.2 only)
    // by the session's id, which only the server's cache can resolve.
    enum class TKind { Tls13, Tls12Tickets, Tls12SessionIds };
    explicit TlsClient(TKind kind = TKind::Tls13) : ctx_(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        if (kind != TKind::Tls13) {
            SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
        }
        if (kind == TKind::Tls12SessionIds) {
            SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
        }
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    // Handshake over fd (made blocking), resuming session when given; true when it succeeded.
    bool Connect(int fd, SSL_SESSION* session = nullptr) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd);
        if (session != nullptr) {
            SSL_set_session(ssl_, session);
        }
        return SSL_connect(ssl_) == 1;
    }
    bool Write(const std::string& bytes) {
        std::size_t done = 0;
        return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &done) == 1 && done == bytes.size();
    }
    // Reads until want bytes have come or the stream ends.
    std::string Read(std::size_t want) {
        std::string got;
        char buf[65536];
        while (got.size() < want) {
            std::size_t n = 0;
            if (SSL_read_ex(ssl_, buf, std::min(sizeof buf, want - got.size()), &n) != 1) {
                break;
            }
            got.append(buf, n);
        }
        return got;
    }
    bool Reused() const { return SSL_session_reused(ssl_) == 1; }
    SSL_SESSION* Session() const { return SSL_get1_session(ssl_); }
    void Shutdown() { SSL_shutdown(ssl_); }

private:
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
};

// Reads a clear line from a blocking handle, byte by byte so that nothing of TLS is taken.
std::string ReadClearLine(int fd) {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        cert_ = folder_.File("cert.pem");
        key_ = folder_.File("key.pem");
        MakeSelfSignedCertificate(cert_, key_, "halvik test");
        context_ = TTlsContext::FromFiles(cert_, key_);
    }

    // A server-side socket on one end of a fresh pair, echoing what it reads, with its events
    // noted; the other end is returned.
    int Serve(TAsyncSocket& socket) {
        auto [server, client] = test::TcpPair();
        socket.OnDataAvailable = [](TCustomAsyncSocket& s, std::uint16_t) {
            char buf[70000];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) {
                s.Send(buf, n);
            }
        };
        socket.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t error) {
            ++closed_;
            closeError_ = error;
        };
        socket.SetHSocket(server);
        return client;
    }
    // A client on peer that resumes session (when given) sends "data", reads the echo and ends
    // with TLS's closing alert; returns the echo once the server side has closed, and closes peer.
    std::string EchoOverTls(int peer, SSL_SESSION* session, bool* resumed = nullptr,
                            TlsClient::TKind kind = TlsClient::TKind::Tls13) {
        std::string echoed;
        std::thread client([&] {
            TlsClient tls(kind);
            if (tls.Connect(peer, session)) {
                if (resumed != nullptr) {
                    *resumed = tls.Reused();
                }
                tls.Write("data");
                echoed = tls.Read(4);
                tls.Shutdown();
            }
            ::shutdown(peer, SHUT_RDWR);
        });
        PumpUntil([&] { return closed_ == 1; });
        client.join();
        ::close(peer);
        return echoed;
    }
    TCustomAsyncSocket::TErrorEvent Done() {
        return [this](TCustomAsyncSocket&, std::uint16_t error) {
            ++done_;
            doneError_ = error;
        };
    }

    testing::TempFolder folder_;
    std::string cert_;
    std::string key_;
    std::shared_ptr<TTlsContext> context_;
    int done_ = 0;
    std::uint16_t doneError_ = 0xffff;
    int closed_ = 0;
    std::uint16_t closeError_ = 0xffff;
};

TEST_F(TlsTest, MadeCertificateLoadsWithAPrivateKeyFileAndItsFingerprint) {
    struct stat st {};
    ASSERT_EQ(::stat(key_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The fingerprint as the openssl tool gives it for the same file.
    const std::string tool = Command("openssl x509 -noout -fingerprint -sha256 -in " + cert_);
    ASSERT_NE(tool.find('='), std::string::npos) << tool;
    EXPECT_EQ(context_->Fingerprint() + "\n", tool.substr(tool.find('=') + 1));
}

TEST_F(TlsTest, UnusableFilesAreRefusedNamingTheFile) {
    const std::string otherCert = folder_.File("other-cert.pem");
    const std::string otherKey = folder_.File("other-key.pem");
    MakeSelfSignedCertificate(otherCert, otherKey, "other");
    const std::string junk = folder_.File("junk.pem");
    std::ofstream(junk) << "not a certificate\n";
    const struct {
        std::string cert, key, named;
    } cases[] = {
        {folder_.File("missing.pem"), key_, "missing.pem"},
        {cert_, folder_.File("missing-key.pem"), "missing-key.pem"},
        {junk, key_, "junk.pem"},
        {cert_, otherKey, "other-key.pem"},  // a key of another certificate
    };
    for (const auto& c : cases) {
        try {
            TTlsContext::FromFiles(c.cert, c.key);
            ADD_FAILURE() << c.cert << " + " << c.key << " loaded";
        } catch (const ETlsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// The reply queued before TLS goes in the clear, what is sent after it waits for the handshake,
// and then a megabyte goes each way.
TEST_F(TlsTest, ClearReplyThenHandshakeThenDataBothWays) {
    TAsyncSocket socket;
    const int peer = Serve(socket);
    socket.SendStr("234 go ahead\r\n");
    socket.StartTls(context_, "ctx", Done());
    socket.SendStr("first words\r\n");
    const std::string payload = Pattern(1 << 20);
    std::string clearLine, first, echoed;
    bool connected = false;
    std::thread client([&] {
        TlsClient tls;
        clearLine = ReadClearLine(peer);
        connected = tls.Connect(peer);
        if (connected) {
            first = tls.Read(13);
            tls.Write(payload);
            echoed = tls.Read(payload.size());
            tls.Shutdown();
        }
        ::shutdown(peer, SHUT_RDWR);
    });
    PumpUntil([&] { return closed_ == 1; });
    client.join();
    ::close(peer);
    EXPECT_EQ(clearLine, "234 go ahead\r\n");
    ASSERT_TRUE(connected);
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(doneError_, 0);
    EXPECT_EQ(first, "first words\r\n");
    EXPECT_TRUE(echoed == payload) << echoed.size() << " bytes came back";
    EXPECT_EQ(closed_, 1);
}

TEST_F(TlsTest, FileGoesOutWholeThroughTls) {
    const std::string path = folder_.File("file.bin");
    const std::string content = Pattern(3 * 1024 * 1024 + 17);
    std::ofstream(path, std::ios::binary) << content;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    TAsyncSocket socket;
    const int peer = Serve(socket);
    bool ended = false;
    auto sendMore = [&](TCustomAsyncSocket& s, std::uint16_t) {
        if (!ended && s.SendFile(file, 1 << 20, 256 * 1024) == 0) {
            ended = true;
            s.Close();
        }
    };
    socket.OnDataSent = sendMore;
    socket.StartTls(context_, "ctx", [&](TCustomAsyncSocket& s, std::uint16_t error) {
        if (error == 0) {
            sendMore(s, 0);
        }
    });
    std::string got;
    std::thread client([&] {
        TlsClient tls;
        if (tls.Connect(peer)) {
            got = tls.Read(content.size() + 1);  // to the end of the stream
        }
    });
    PumpUntil([&] { return closed_ == 1; });
    client.join();
    ::close(peer);
    ::close(file);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
}

// An upload's client writes and closes without reading. Session tickets it never read would make
// its close a reset, which drops what the server had not read yet; data connections issue none.
// Only its closing alert makes the end an end: a data connection cut without one (by the client
// or by anyone on the path) fails, while the control connection's peer may leave either way.
TEST_F(TlsTest, UploadThatClosesWithoutReadingArrivesWholeAndOnlyTheAlertEndsIt) {
    const struct {
        const char* name;
        TTlsConnectionRules rules;
        bool alert;
        bool fails;
    } cases[] = {
        {"data, with the alert", TTlsConnectionRules::Data({}), true, false},
        {"data, cut without it", TTlsConnectionRules::Data({}), false, true},
        {"one that asks for no alert, cut without it",
         TTlsConnectionRules{.IssueTickets = false, .MarkSessions = true, .ResumeOwners = {}},
         false, false},
    };
    for (const auto& c : cases) {
        closed_ = 0;
        TAsyncSocket socket;
        const int peer = Serve(socket);
        std::string got;
        socket.OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
            char buf[70000];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            }
        };
        socket.StartTls(context_, "data", Done(), c.rules);
        const std::string payload = Pattern(4 << 20);
        std::thread client([&] {
            TlsClient tls;
            if (tls.Connect(peer)) {
                tls.Write(payload);
                if (c.alert) {
                    tls.Shutdown();
                }
            }
            ::close(peer);
        });
        PumpUntil([&] { return closed_ == 1; });
        client.join();
        EXPECT_EQ(closeError_ != 0, c.fails) << c.name << ": " << closeError_;
        EXPECT_EQ(got.size(), payload.size()) << c.name;
        EXPECT_TRUE(got == payload) << c.name;
    }
}

// A client that speaks plain text where TLS is due ends its own connection, and says why.
TEST_F(TlsTest, FailedHandshakeClosesTheConnectionWithAReason) {
    TAsyncSocket socket;
    const int peer = Serve(socket);
    socket.StartTls(context_, "ctx", Done());
    const std::string line = "USER anonymous\r\n";
    ASSERT_EQ(::send(peer, line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }));
    ::close(peer);
    EXPECT_EQ(done_, 1);
    EXPECT_NE(doneError_, 0);
    EXPECT_NE(closeError_, 0);
    EXPECT_FALSE(socket.TlsFailure().empty());
}

// A handshake still waiting for its client can be given up (a data connection's time is over):
// it fails as any failed handshake, with the reason given; one that is over stays as it is.
TEST_F(TlsTest, GivingUpEndsOnlyAHandshakeStillUnderWay) {
    const struct {
        const char* name;
        bool clientShakes;
        bool fails;
    } cases[] = {{"silent client", false, true}, {"established", true, false}};
    for (const auto& c : cases) {
        closed_ = 0;
        done_ = 0;
        TAsyncSocket socket;
        const int peer = Serve(socket);
        socket.StartTls(context_, "data", Done(), TTlsConnectionRules::Data({}));
        TlsClient tls;
        std::thread client([&] {
            if (c.clientShakes) {
                tls.Connect(peer);
            }
        });
        if (c.clientShakes) {
            PumpUntil([&] { return done_ == 1; });
        } else {
            test::PumpPending();
        }
        client.join();
        socket.GiveUpTls("gave up");
        test::PumpPending();
        EXPECT_EQ(done_, 1) << c.name;
        EXPECT_EQ(doneError_ != 0, c.fails) << c.name;
        EXPECT_EQ(closed_, c.fails ? 1 : 0) << c.name;
        EXPECT_EQ(socket.TlsFailure(), c.fails ? "gave up" : "") << c.name;
        ::close(peer);
        PumpUntil([&] { return closed_ == 1; });
    }
}

// A control connection kept open, with the session its client got (after a fresh offer under
// offerOwner, when given, which comes before the echo of the client's first words); a session
// kept in the server's cache by its id lasts as long as it.
class OpenControl {
public:
    OpenControl(const std::shared_ptr<TTlsContext>& context, const char* owner,
                TlsClient::TKind kind, const char* offerOwner = nullptr)
        : tls_(kind) {
        auto [server, client] = test::TcpPair();
        peer_ = client;
        socket_.OnDataAvailable = [offerOwner](TCustomAsyncSocket& s, std::uint16_t) {
            char buf[100];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) {
                if (offerOwner != nullptr) {
                    s.OfferTlsResumption(offerOwner);
                }
                s.Send(buf, n);
            }
        };
        socket_.SetHSocket(server);
        socket_.StartTls(context, owner, nullptr);
        std::atomic<bool> ready = false;
        std::thread thread([&] {
            if (tls_.Connect(peer_)) {
                tls_.Write("ping");
                tls_.Read(4);  // session tickets come before the echo
                session_ = tls_.Session();
            }
            ready = true;
        });
        PumpUntil([&] { return ready.load(); });
        thread.join();
    }
    ~OpenControl() {
        SSL_SESSION_free(session_);
        ::close(peer_);
    }
    OpenControl(const OpenControl&) = delete;
    OpenControl& operator=(const OpenControl&) = delete;
    SSL_SESSION* Session() const { return session_; }

private:
    TAsyncSocket socket_;
    TlsClient tls_;
    int peer_ = -1;
    SSL_SESSION* session_ = nullptr;
};

// A data connection that must resume takes a session the server issued to one of its owners,
// in every way a client resumes: a ticket of TLS 1.3 that its control connection offered, one
// of TLS 1.2 that came with the handshake, or a TLS 1.2 session id that it offered. A stranger from
// the same address that makes a handshake of its own, or resumes a session of another owner, is
// turned away with the reason; and a session it resumed by id is not made its victim's by the try.
TEST_F(TlsTest, ADataConnectionTakesOnlyASessionOfItsOwners) {
    using K = TlsClient::TKind;
    const struct {
        const char* name;
        K kind;
        const char* issuedTo;   // the control connection's owner
        const char* offeredTo;  // the owner of the offer made after its handshake
        bool accepted;
    } cases[] = {
        {"TLS 1.3, a ticket offered before the log-in", K::Tls13, "bob's control", "bob's control",
         true},
        {"TLS 1.3, a ticket offered to the account", K::Tls13, "other", "bob", true},
        {"TLS 1.3, no offer: the handshake gave no ticket", K::Tls13, "bob's control", nullptr,
         false},
        {"TLS 1.3, another owner's ticket", K::Tls13, "eve", "eve", false},
        {"TLS 1.3, a ticket offered to another account", K::Tls13, "bob's control", "eve", false},
        {"TLS 1.2, the control connection's ticket", K::Tls12Tickets, "bob's control", nullptr,
         true},
        {"TLS 1.2, another owner's ticket", K::Tls12Tickets, "eve", nullptr, false},
        {"TLS 1.2, an offered session id", K::Tls12SessionIds, "other", "bob", true},
        {"TLS 1.2, a session id never offered", K::Tls12SessionIds, "bob's control", nullptr,
         false},
        {"TLS 1.2, another account's session id", K::Tls12SessionIds, "other", "eve", false},
        {"a handshake of its own", K::Tls13, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        std::optional<OpenControl> control;
        if (c.issuedTo != nullptr) {
            control.emplace(context_, c.issuedTo, c.kind, c.offeredTo);
            ASSERT_NE(control->Session(), nullptr) << c.name;
        }
        SSL_SESSION* session = control ? control->Session() : nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {  // a refusal leaves nothing behind
            closed_ = 0;
            done_ = 0;
            TAsyncSocket data;
            const int peer = Serve(data);
            data.StartTls(context_, "bob", Done(),
                          TTlsConnectionRules::Data({"bob's control", "bob"}));
            const std::string echoed = EchoOverTls(peer, session, nullptr, c.kind);
            EXPECT_EQ(done_, 1) << c.name;
            EXPECT_EQ(doneError_ == 0, c.accepted) << c.name;
            EXPECT_EQ(echoed == "data", c.accepted) << c.name;
            EXPECT_EQ(data.TlsFailure(), c.accepted ? "" : std::string(kTlsNotResumed)) << c.name;
        }
    }
}

// Strangers' handshakes, which anyone can make by the thousand before any log-in, never enter
// the server's session cache: a session kept there for a client that logged in stays, however
// small the cache, and leaves it with its control connection.
TEST_F(TlsTest, StrangersCannotPushAnOfferedSessionOutOfTheCache) {
    SSL_CTX_sess_set_cache_size(context_->Handle(), 1);
    using K = TlsClient::TKind;
    {
        OpenControl control(context_, "other", K::Tls12SessionIds, "bob");
        ASSERT_NE(control.Session(), nullptr);
        for (int i = 0; i < 3; ++i) {
            OpenControl stranger(context_, "stranger", K::Tls12SessionIds);
        }
        EXPECT_EQ(SSL_CTX_sess_number(context_->Handle()), 1);
        closed_ = 0;
        TAsyncSocket data;
        const int peer = Serve(data);
        data.StartTls(context_, "bob", Done(), TTlsConnectionRules::Data({"bob"}));
        EXPECT_EQ(EchoOverTls(peer, control.Session(), nullptr, K::Tls12SessionIds), "data");
    }
    EXPECT_EQ(SSL_CTX_sess_number(context_->Handle()), 0);
}

}  // namespace
}  // namespace halvik
