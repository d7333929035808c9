#include "console/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace halvik {

namespace {

constexpr int kAnswerMilliseconds = 2000;  // a running copy answers at once; this is a bound
constexpr char kShowRequest[] = "show\n";
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kOthersBits = 0077;  // group and others: none may be set

// Owned by this user, a folder itself rather than a link to one, and closed to everybody else:
// then nobody else can have put a socket in it, nor replace it.
bool IsPrivateFolder(const QString& path) {
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & kOthersBits) == 0;
}

// The temporary folder is shared by every user: ours is a folder in it, named after the user, that
// an earlier run or this one makes. A name another user took first fails IsPrivateFolder.
QString FallbackFolder() {
    return QDir::tempPath() + "/halvik-ftp-server-" + QString::number(::geteuid());
}

QString SocketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // After su or sudo the variable may still name the first user's folder.
    return !runtime.isEmpty() && IsPrivateFolder(runtime) ? runtime : FallbackFolder();
}

QString SocketPath(const QString& folder, const std::string& programFolder) {
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(programFolder),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return folder + "/halvik-ftp-server-" + QString::number(::geteuid()) + "-" +
           QString::fromLatin1(hash);
}

// Whether the process at the other end of the local connection runs as this user; the system
// says who connected (or listened) when the connection was made.
bool PeerIsSameUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == ::geteuid();
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& folder, QObject* parent)
    : QObject(parent), folder_(SocketFolder()), name_(SocketPath(folder_, folder)) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::FolderReady() const {
    const QByteArray native = QFile::encodeName(folder_);
    if (::mkdir(native.constData(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(folder_);
}

bool TSingleInstance::ActivateRunningInstance() const {
    if (!FolderReady()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kAnswerMilliseconds)) {
        return false;
    }
    if (!PeerIsSameUser(socket)) {
        return false;  // not a copy of ours: this one serves
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerMilliseconds);
    socket.disconnectFromServer();
    return true;
}

bool TSingleInstance::Listen() {
    if (!FolderReady()) {
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name_);  // left behind by a copy that did not end cleanly
    if (!server_->listen(name_)) {
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::TakeConnections);
    return true;
}

void TSingleInstance::TakeConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(*socket)) {
            socket->abort();  // another user's request is not heard at all
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains('\n')) {
                emit showRequested();
            }
        });
    }
}

}  // namespace halvik
