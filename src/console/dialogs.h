#pragma once

#include <functional>

class QWidget;

namespace halvik {

// The window's way to the setup dialogs, the update check, the help and the About box, each
// given the main window as parent. A member left empty shows a notice that the part is not
// there.
struct TDialogs {
    std::function<void(QWidget* parent)> Users;     // modal
    std::function<void(QWidget* parent)> Ftp;       // modal; the settings are applied after it
    std::function<void(QWidget* parent)> IpAccess;  // modal
    std::function<void(QWidget* parent)> About;     // not modal
    std::function<void(QWidget* parent)> CheckUpdate;
    std::function<void(QWidget* parent)> OnlineHelp;
};

}  // namespace halvik
