#pragma once

#include <QString>

#include <memory>

class QSystemTrayIcon;

namespace halvik {

// The tray's message balloon, as the window uses it; tests put their own in its place.
class TTrayNotifier {
public:
    virtual ~TTrayNotifier() = default;
    // Whether a message shown now would reach the desktop (a tray exists and holds the icon).
    virtual bool Available() const = 0;
    virtual void Show(const QString& title, const QString& text) = 0;
};

// The balloon of the window's tray icon, which must outlive it; never available without a tray
// (an offscreen or trayless desktop), so nothing is shown there.
std::unique_ptr<TTrayNotifier> MakeTrayNotifier(QSystemTrayIcon& tray);

}  // namespace halvik
