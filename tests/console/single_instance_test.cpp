// The single-instance socket: where it lives, and who may talk through it. Another user is
// played by a child process that gives up root for the unprivileged "nobody"; those tests need
// root and are skipped without it.
#include "console/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>

#include "../platform/temp_folder.h"

namespace halvik {
namespace {

using testing::TempFolder;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr mode_t kSharedTempMode = 01777;
constexpr int kChildSeconds = 20;  // a child that waits longer than this is killed
constexpr int kWaitMs = 20000;     // bound for waits on a child; never decides a result
constexpr char kReady = 'R';       // the child listens
constexpr char kNotReady = 'F';    // the child could not listen
constexpr char kClosed = 'C';      // the listener closed the child's connection

// Sets an environment variable (or removes it) for the life of the object.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Set(value);
    }
    ~EnvironmentVariable() { Set(old_); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A temporary folder as the system's is: every user may make entries in it, the sticky bit
// keeps them from removing each other's. TMPDIR names it and XDG_RUNTIME_DIR is unset, as under
// su or sudo, unless a test sets it.
class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
        : tmpdir_("TMPDIR", shared_.Path().string()), runtime_("XDG_RUNTIME_DIR", std::nullopt) {
        ::chmod(shared_.Path().c_str(), kSharedTempMode);
    }
    std::string Shared() const { return shared_.Path().string(); }
    static bool NeedsRoot() { return ::geteuid() != 0; }

    TempFolder shared_;
    TempFolder program_;  // the program folder the instance is keyed by
    EnvironmentVariable tmpdir_;
    EnvironmentVariable runtime_;
};

std::string FolderOf(const QString& socketName) {
    return QFileInfo(socketName).path().toStdString();
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// A unix-domain listening socket at path; -1 when it cannot be made.
int ListenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    path.copy(address.sun_path, path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, std::min(path.size(), sizeof address.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    return fd;
}

// Everything the connection brings until its end; the end alone (closed or reset) gives "".
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// A child process running as another user. body gets the write end of a pipe for its reports;
// it runs in a fork of a threaded process, so it makes system calls only, on data prepared
// before. The child is killed, by its pid, when the object goes.
class OtherUser {
public:
    explicit OtherUser(const std::function<void(int report)>& body) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            ::alarm(kChildSeconds);
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
                ::_exit(2);
            }
            body(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        report_ = ends[0];
    }
    ~OtherUser() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) {
            ::close(report_);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The next report byte; 0 when the child ended without one. Blocks.
    char NextReport() {
        char byte = 0;
        return ::read(report_, &byte, 1) == 1 ? byte : 0;
    }
    // Runs the event loop until the child has ended; whether it ended by itself with status 0.
    bool EndedWell() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
        }
        return false;
    }
    std::string RestOfReports() {
        std::string rest;
        char byte = 0;
        while (::read(report_, &byte, 1) == 1) {
            rest += byte;
        }
        return rest;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

TEST_F(SingleInstanceTest, SecondCopyOfTheSameUserBringsTheFirstForward) {
    TSingleInstance first(program_.Path().string());
    ASSERT_TRUE(first.Listen());
    QSignalSpy shown(&first, &TSingleInstance::showRequested);
    TSingleInstance second(program_.Path().string());
    EXPECT_TRUE(second.ActivateRunningInstance());
    EXPECT_TRUE(shown.wait(kWaitMs));
}

// The session's runtime folder when it is the user's and private; otherwise a folder of the
// user's own in the temporary folder, made private. Never the shared temporary folder itself.
TEST_F(SingleInstanceTest, SocketFolderIsPrivate) {
    struct Case {
        const char* name;
        std::optional<mode_t> runtimeFolder;  // XDG_RUNTIME_DIR names a folder of this mode
        bool inRuntimeFolder;
    };
    const std::vector<Case> cases = {
        {"no runtime folder", std::nullopt, false},
        {"private runtime folder", 0700, true},
        {"runtime folder that others may enter", 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder runtime;
        std::optional<EnvironmentVariable> runtimeVariable;
        if (c.runtimeFolder) {
            ASSERT_EQ(::chmod(runtime.Path().c_str(), *c.runtimeFolder), 0);
            runtimeVariable.emplace("XDG_RUNTIME_DIR", runtime.Path().string());
        }
        TSingleInstance instance(program_.Path().string());
        ASSERT_TRUE(instance.Listen());
        const std::string folder = FolderOf(instance.SocketName());
        if (c.inRuntimeFolder) {
            EXPECT_EQ(folder, runtime.Path().string());
        } else {
            EXPECT_EQ(QFileInfo(QString::fromStdString(folder)).path().toStdString(), Shared());
            EXPECT_EQ(ModeOf(folder), S_IFDIR | 0700);
        }
    }
}

// A folder in the socket's place that is not private, whoever made it, leaves this copy
// without the check: it neither asks nor listens there, and serves.
TEST_F(SingleInstanceTest, FolderThatIsNotPrivateIsNotUsed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const TempFolder& elsewhere)> make;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"a link to a private folder",
         [](const std::string& folder, const TempFolder& elsewhere) {
             ::chmod(elsewhere.Path().c_str(), 0700);
             ::symlink(elsewhere.Path().c_str(), folder.c_str());
         },
         false},
        {"open to everybody",
         [](const std::string& folder, const TempFolder&) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0777);
         },
         false},
        {"open to the group",
         [](const std::string& folder, const TempFolder&) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0750);
         },
         false},
        {"made by another user",
         [](const std::string& folder, const TempFolder&) {
             ::mkdir(folder.c_str(), 0700);
             ::chown(folder.c_str(), kOtherUser, kOtherUser);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && NeedsRoot()) {
            continue;
        }
        TempFolder elsewhere;
        TSingleInstance instance(program_.Path().string());
        const std::string folder = FolderOf(instance.SocketName());
        ASSERT_NE(folder, Shared());
        c.make(folder, elsewhere);
        // Someone listens in the folder: a copy that used it would be told to end.
        const int listener = ListenAt(instance.SocketName().toStdString());
        EXPECT_FALSE(instance.ActivateRunningInstance());
        ::close(listener);
        EXPECT_FALSE(instance.Listen());
        ::unlink(instance.SocketName().toStdString().c_str());
        ::unlink(folder.c_str());
        ::rmdir(folder.c_str());
    }
}

// The attack: another user, first on the machine, makes every folder on the way to the socket
// that it can, among them the one the toolkit's runtime location falls back to, and listens
// under the socket's name. The program must not take that listener for a running copy.
TEST_F(SingleInstanceTest, AnotherUserListeningFirstCannotStopTheStart) {
    if (NeedsRoot()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::string runtimeFallback = Shared() + "/runtime-" + ::getpwuid(::geteuid())->pw_name;
    {
        OtherUser early([&](int) { ::mkdir(runtimeFallback.c_str(), 0700); });
        EXPECT_TRUE(early.EndedWell());
    }
    TSingleInstance instance(program_.Path().string());
    const std::string name = instance.SocketName().toStdString();
    const std::string folder = FolderOf(instance.SocketName());
    OtherUser attacker([&](int report) {
        ::mkdir(folder.c_str(), 0777);
        ::chmod(folder.c_str(), 0777);
        const int fd = ListenAt(name);
        ::chmod(name.c_str(), 0777);
        const char ready = fd >= 0 ? kReady : kNotReady;
        ::write(report, &ready, 1);
        const int connection = ::accept(fd, nullptr, nullptr);
        const std::string heard = ReadToEnd(connection);
        ::write(report, heard.data(), heard.size());
    });
    attacker.NextReport();  // whether or not it could listen, it has tried
    EXPECT_FALSE(instance.ActivateRunningInstance());
    // Nor does it listen where the other user would hear the requests of later copies.
    EXPECT_FALSE(instance.Listen());
}

// A listener of another user in the socket's place (the test opens the folder to it for a
// moment) is not a copy of this user's: it is not asked, and this copy serves.
TEST_F(SingleInstanceTest, ListenerOfAnotherUserIsNotAsked) {
    if (NeedsRoot()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TSingleInstance instance(program_.Path().string());
    const std::string name = instance.SocketName().toStdString();
    const std::string folder = FolderOf(instance.SocketName());
    ASSERT_FALSE(instance.ActivateRunningInstance());  // nobody listens yet; the folder is made
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    OtherUser other([&](int report) {
        const int fd = ListenAt(name);
        const char ready = fd >= 0 ? kReady : kNotReady;
        ::write(report, &ready, 1);
        const int connection = ::accept(fd, nullptr, nullptr);
        const std::string heard = ReadToEnd(connection);
        ::write(report, heard.data(), heard.size());
    });
    ASSERT_EQ(other.NextReport(), kReady);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_FALSE(instance.ActivateRunningInstance());
    // The other user's listener heard the connection end, and nothing on it.
    EXPECT_TRUE(other.EndedWell());
    EXPECT_EQ(other.RestOfReports(), "");
    ::unlink(name.c_str());
}

// A request from another user (the test opens the way to the socket for it) is not heard: the
// connection is closed at once and the window is not shown.
TEST_F(SingleInstanceTest, RequestOfAnotherUserIsIgnored) {
    if (NeedsRoot()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TSingleInstance instance(program_.Path().string());
    ASSERT_TRUE(instance.Listen());
    QSignalSpy shown(&instance, &TSingleInstance::showRequested);
    const std::string name = instance.SocketName().toStdString();
    const std::string folder = FolderOf(instance.SocketName());
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
    OtherUser other([&](int report) {
        const int fd = ConnectTo(name);
        ::send(fd, "show\n", 5, MSG_NOSIGNAL);
        ReadToEnd(fd);  // until the listener closes the connection
        ::write(report, &kClosed, 1);
    });
    EXPECT_TRUE(other.EndedWell());
    EXPECT_EQ(other.RestOfReports(), std::string(1, kClosed));
    EXPECT_EQ(shown.count(), 0);
    ::chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace halvik
