#pragma once

#include <QObject>
#include <functional>

namespace halvik {

class TFtpCtrlSocket;

// The server's deferred-work queue: posted messages are delivered later from the event loop,
// in posting order, never inside the caller's stack. Dropped with the object.
class THiddenWindow : public QObject {
public:
    using THandler = std::function<void(unsigned msg, int clientId, TFtpCtrlSocket* session)>;

    explicit THiddenWindow(THandler handler) : handler_(std::move(handler)) {}

    void Post(unsigned msg, int clientId, TFtpCtrlSocket* session);

protected:
    bool event(QEvent* e) override;

private:
    THandler handler_;
};

}  // namespace halvik
