#include "platform/tls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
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
    TlsClient() : ctx_(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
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
    // The session a client gets on a control connection under sessionContext, to resume later
    // (the caller frees it); nullptr when there was none.
    SSL_SESSION* ControlSession(const char* sessionContext) {
        SSL_SESSION* session = nullptr;
        closed_ = 0;
        TAsyncSocket control;
        const int peer = Serve(control);
        control.StartTls(context_, sessionContext, Done());
        std::thread client([&] {
            TlsClient tls;
            if (tls.Connect(peer)) {
                tls.Write("ping");
                tls.Read(4);  // the server's session tickets come before the echo
                session = tls.Session();
                tls.Shutdown();
            }
            ::shutdown(peer, SHUT_RDWR);
        });
        PumpUntil([&] { return closed_ == 1; });
        client.join();
        ::close(peer);
        closed_ = 0;
        return session;
    }
    // A client on peer that resumes session (when given) sends "data", reads the echo and ends
    // with TLS's closing alert; returns the echo once the server side has closed, and closes peer.
    std::string EchoOverTls(int peer, SSL_SESSION* session, bool* resumed = nullptr) {
        std::string echoed;
        std::thread client([&] {
            TlsClient tls;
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
        {"data, with the alert", TTlsConnectionRules::Data(false), true, false},
        {"data, cut without it", TTlsConnectionRules::Data(false), false, true},
        {"one that asks for no alert, cut without it", TTlsConnectionRules{.IssueTickets = false},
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

// Data connections share their control connection's session context: a session made there
// resumes; one made under another context is not taken, and a full handshake follows.
TEST_F(TlsTest, SessionsResumeOnlyUnderTheirOwnContext) {
    SSL_SESSION* session = ControlSession("control one");
    ASSERT_NE(session, nullptr);
    const struct {
        const char* context;
        bool resumed;
    } cases[] = {{"control one", true}, {"control two", false}};
    for (const auto& c : cases) {
        closed_ = 0;
        TAsyncSocket data;
        const int peer = Serve(data);
        bool serverResumed = false;
        data.StartTls(context_, c.context, [&](TCustomAsyncSocket& s, std::uint16_t) {
            serverResumed = s.TlsResumed();
        });
        bool clientResumed = false;
        EXPECT_EQ(EchoOverTls(peer, session, &clientResumed), "data") << c.context;
        EXPECT_EQ(serverResumed, c.resumed) << c.context;
        EXPECT_EQ(clientResumed, c.resumed) << c.context;
    }
    SSL_SESSION_free(session);
}

// A data connection that must resume is refused unless its client resumes the control
// connection's session: a stranger from the same address that makes a handshake of its own, or
// resumes a session of another control connection, is turned away with the reason.
TEST_F(TlsTest, ADataConnectionThatMustResumeRefusesAnyOtherHandshake) {
    SSL_SESSION* own = ControlSession("control one");
    SSL_SESSION* other = ControlSession("control two");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    const struct {
        const char* name;
        SSL_SESSION* session;
        bool accepted;
    } cases[] = {
        {"the control connection's session", own, true},
        {"a handshake of its own", nullptr, false},
        {"another control connection's session", other, false},
    };
    for (const auto& c : cases) {
        closed_ = 0;
        done_ = 0;
        TAsyncSocket data;
        const int peer = Serve(data);
        data.StartTls(context_, "control one", Done(), TTlsConnectionRules::Data(true));
        const std::string echoed = EchoOverTls(peer, c.session);
        EXPECT_EQ(done_, 1) << c.name;
        EXPECT_EQ(doneError_ == 0, c.accepted) << c.name;
        EXPECT_EQ(echoed == "data", c.accepted) << c.name;
        EXPECT_EQ(data.TlsFailure(), c.accepted ? "" : std::string(kTlsNotResumed)) << c.name;
    }
    SSL_SESSION_free(own);
    SSL_SESSION_free(other);
}

}  // namespace
}  // namespace halvik
