#include "console/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace halvik {

namespace {

constexpr int kAnswerMilliseconds = 2000;  // a running copy answers at once; this is a bound
constexpr char kShowRequest[] = "show\n";

QString SocketPath(const std::string& folder) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(folder), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return dir + "/halvik-ftp-server-" + QString::number(getuid()) + "-" +
           QString::fromLatin1(hash);
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& folder, QObject* parent)
    : QObject(parent), name_(SocketPath(folder)) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::ActivateRunningInstance() const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kAnswerMilliseconds)) {
        return false;
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerMilliseconds);
    socket.disconnectFromServer();
    return true;
}

bool TSingleInstance::Listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name_);  // left behind by a copy that did not end cleanly
    if (!server_->listen(name_)) {
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains('\n')) {
                    emit showRequested();
                }
            });
        }
    });
    return true;
}

}  // namespace halvik
