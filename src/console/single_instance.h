#pragma once

#include <QObject>
#include <QString>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace halvik {

// One window per user and program folder: a later copy asks the running one, through a local
// socket only the user may open, to show its window, and ends.
//
// The socket lives in a folder nobody else may write: the session's runtime folder
// ($XDG_RUNTIME_DIR) when it is the user's own and private, otherwise a folder of the user's own
// in the temporary folder, made private when absent. Another user could otherwise listen first
// under the same name and keep the program from starting. Each end also checks that the other
// runs as the same user. When the folder is not private (another user made it, it is a link, it
// lets others in) there is no check at all: every copy serves, which is better than none.
//
// Runs on the event loop; never re-entered.
class TSingleInstance : public QObject {
    Q_OBJECT

public:
    // folder is the program folder (config.ini's), so separate setups do not meet.
    explicit TSingleInstance(const std::string& folder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Asks a running copy of the same user to show itself; returns whether one was asked.
    bool ActivateRunningInstance() const;
    // Starts answering later copies; returns whether the socket could be opened.
    bool Listen();
    // Where the socket is (or would be); its folder may not exist yet.
    const QString& SocketName() const { return name_; }

signals:
    void showRequested();

private:
    // The socket's folder, made when it is the fallback one and absent; false unless private.
    bool FolderReady() const;
    void TakeConnections();

    QString folder_;
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace halvik
