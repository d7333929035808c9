/*
 * Carries a message number, a client id and a session pointer through Qt's event queue to the
 * handler given at construction. Post packs them into an event of a type registered here, and
 * event() unpacks that type and leaves the others to QObject.
 */
#include "engine/hidden_window.h"

#include <QCoreApplication>
#include <QEvent>

namespace halvik {

namespace {

const QEvent::Type kServerMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

class TServerMessage : public QEvent {
public:
    TServerMessage(unsigned msg, int clientId, TFtpCtrlSocket* session)
        : QEvent(kServerMessage), Msg(msg), ClientId(clientId), Session(session) {}
    unsigned Msg;
    int ClientId;
    TFtpCtrlSocket* Session;
};

}  // namespace

void THiddenWindow::Post(unsigned msg, int clientId, TFtpCtrlSocket* session) {
    // Qt takes ownership of a posted event and deletes it after delivery, so it has to come from
    // new.
    QCoreApplication::postEvent(this, new TServerMessage(msg, clientId, session));
}

bool THiddenWindow::event(QEvent* e) {
    if (e->type() != kServerMessage) {
        return QObject::event(e);
    }
    const auto* m = static_cast<TServerMessage*>(e);
    try {
        handler_(m->Msg, m->ClientId, m->Session);
    } catch (const std::exception& ex) {
        // Deferred work has no caller to report to; Qt's loop cannot carry the exception.
        qWarning("server message %#x: %s", m->Msg, ex.what());
    }
    return true;
}

}  // namespace halvik
