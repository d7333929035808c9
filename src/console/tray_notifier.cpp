/*
 * Puts a tray icon behind the TTrayNotifier interface; the concrete class stays private to this
 * code and is made only by the factory function.
 */
#include "console/tray_notifier.h"

#include <QSystemTrayIcon>

namespace halvik {

namespace {

class TTrayIconNotifier : public TTrayNotifier {
public:
    explicit TTrayIconNotifier(QSystemTrayIcon& tray) : tray_(tray) {}

    bool Available() const override {
        // Asked afresh on each call, since a tray can come or go meanwhile.
        return QSystemTrayIcon::isSystemTrayAvailable() && tray_.isVisible();
    }
    void Show(const QString& title, const QString& text) override {
        tray_.showMessage(title, text, QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon& tray_;
};

}  // namespace

std::unique_ptr<TTrayNotifier> MakeTrayNotifier(QSystemTrayIcon& tray) {
    return std::make_unique<TTrayIconNotifier>(tray);
}

}  // namespace halvik
