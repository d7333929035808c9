#pragma once

#include <QObject>
#include <QString>
#include <string>

class QLocalServer;

namespace halvik {

// One window per user and program folder: a later copy asks the running one, through a local
// socket only the user may open, to show its window, and ends.
class TSingleInstance : public QObject {
    Q_OBJECT

public:
    // folder is the program folder (config.ini's), so separate setups do not meet.
    explicit TSingleInstance(const std::string& folder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Asks a running copy to show itself; returns whether one answered.
    bool ActivateRunningInstance() const;
    // Starts answering later copies; returns whether the socket could be opened.
    bool Listen();
    const QString& SocketName() const { return name_; }

signals:
    void showRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace halvik
