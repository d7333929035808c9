#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QObject>

#include "console/admin_peer.h"
#include "console/operator.h"

class QLocalServer;

namespace halvik {

class TIniFile;

// Where the endpoint listens and whom it lets in, as config.ini and the process say.
struct TAdminEndpointSetup {
    std::string Path;
    TAdminAccess Access;
    std::string Error;  // why there is none (AdminGroup names no group); empty when there is one
};
// AdminSocket (a relative path is in the folder) or its default, and AdminGroup or the
// server's own group.
TAdminEndpointSetup ReadAdminEndpointSetup(const TIniFile& config, const std::string& folder,
                                           const char* runtimeDirectory);

// halvik-ftpd's admin endpoint: a Unix socket that speaks the admin protocol
// (docs/admin-protocol.md) over an operator interface.
//
// Contract:
// - Runs on the event loop; never blocks it. Each connection is judged on arrival by the peer's
//   credentials (JudgePeer); a refused peer is closed without a byte and logged.
// - A client is dropped, and the drop logged, when a message passes kMaxAdminMessageBytes or
//   when more than kMaxQueuedBytes of what it was sent wait unread, or when it has not said hello
//   within kHelloSeconds; at most kMaxClients are
//   served at once (the next is told "busy" and closed).
// - Every change a client makes is logged as "Admin uid <uid>: <what>", before what it causes.
// - The socket file is made 0660 and removed when the endpoint closes; a file left at the path
//   is removed only when it is a socket that nothing answers on.
class TAdminEndpoint : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxClients = 16;
    static constexpr qint64 kMaxQueuedBytes = 4 << 20;
    static constexpr int kMaxLogLines = 1000;  // of a "log" request
    static constexpr int kDefaultLogLines = 100;
    static constexpr int kHelloSeconds = 10;  // a connection says hello within, or is dropped

    using TLog = std::function<void(const std::string& text)>;

    TAdminEndpoint(TOperator& server, TLog log, TGroupLookup groupsOf = SystemGroupsOf,
                   QObject* parent = nullptr);
    ~TAdminEndpoint() override;

    // Listens at the path; returns why it could not (empty when it listens).
    std::string Open(const std::string& path, const TAdminAccess& access);
    void Close();
    const std::string& Path() const { return path_; }
    std::size_t ClientCount() const { return clients_.size(); }

private:
    class TClient;
    friend class TClient;

    void TakeConnections();
    // What a client may follow as it happens: the log's lines, the sessions' changes.
    enum class TTopic { Log, Sessions };
    static constexpr std::size_t kTopics = 2;
    // The topic's events for the client from now on, or no more. The endpoint watches the
    // operator while anyone follows, and makes each event once for all (Publish).
    void Subscribe(TClient& client, TTopic topic, bool on);
    void Publish(TTopic topic, const std::string& event);
    void SessionChanged(TRegistryChange change, int number);
    // Each second while anyone follows the sessions: the running transfers' figures.
    void Ticked();
    // Ends the client after the current event: the drop may come from within a listener call.
    void Drop(int id, const std::string& why);

    TOperator& server_;
    TLog log_;
    TGroupLookup groupsOf_;
    TAdminAccess access_;
    std::string path_;
    dev_t socketDevice_ = 0;  // of the file this endpoint made, so it removes only that one
    ino_t socketInode_ = 0;
    QLocalServer* listener_ = nullptr;
    std::map<int, std::unique_ptr<TClient>> clients_;
    int nextClient_ = 1;
    int logToken_ = 0;
    int sessionsToken_ = 0;
    int tickToken_ = 0;
    std::array<int, kTopics> subscribers_{};
};

}  // namespace halvik
