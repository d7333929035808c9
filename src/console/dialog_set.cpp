/*
 * Fills a TDialogs with functions that open the program's dialogs, so the window can call them
 * without knowing the dialog classes. Once wraps a maker and a shower into one function that
 * creates its dialog at the first call and reuses it afterwards. The parent passed in therefore
 * counts only on the call that creates the dialog.
 */
#include "console/dialog_set.h"

#include <memory>

#include <QPointer>

#include "console/about_box.h"
#include "console/ip_access_dialog.h"
#include "console/setup_ftp_dialog.h"
#include "console/setup_user_dialog.h"
#include "console/update_check.h"

namespace halvik {

namespace {

// One dialog made on first use; QPointer because its parent, not this holder, owns it.
template <typename T, typename Make>
std::function<void(QWidget*)> Once(Make make, std::function<void(T&)> show) {
    // Held through a shared pointer because a std::function can be copied: the copies then share
    // one dialog instead of each making its own.
    auto made = std::make_shared<QPointer<T>>();
    return [made, make = std::move(make), show = std::move(show)](QWidget* parent) {
        // True before the first call and again after the parent has deleted the dialog, so a later
        // call makes a new one instead of using a dead pointer.
        if (made->isNull()) {
            *made = make(parent);
        }
        show(**made);
    };
}

}  // namespace

TDialogs MakeDialogs(std::string folder, std::string programFile,
                     std::function<void(const QString&)> showStatus) {
    TDialogs dialogs;
    // The lambdas copy folder, as they run long after this function has returned.
    dialogs.Users =
        Once<TFrmSetupUser>([folder](QWidget* parent) { return new TFrmSetupUser(folder, parent); },
                            [](TFrmSetupUser& d) { d.exec(); });
    // The window applies the settings itself once the dialog has closed.
    dialogs.Ftp = Once<TFrmSetupFTP>(
        [folder, programFile](QWidget* parent) {
            return new TFrmSetupFTP(
                folder, [] {}, programFile, parent);
        },
        [](TFrmSetupFTP& d) { d.exec(); });
    dialogs.IpAccess =
        Once<TFrmIPAccess>([folder](QWidget* parent) { return new TFrmIPAccess(folder, parent); },
                           [](TFrmIPAccess& d) { d.exec(); });
    dialogs.About = Once<TfrmAbout>([](QWidget* parent) { return new TfrmAbout(parent); },
                                    [](TfrmAbout& d) { d.ShowAgain(); });
    dialogs.CheckUpdate = Once<TUpdateCheck>(
        [folder, showStatus](QWidget* parent) {
            return new TUpdateCheck(folder, showStatus, parent);
        },
        [](TUpdateCheck& check) { check.Run(); });
    // Needs no Once, since there is no object to keep between calls.
    dialogs.OnlineHelp = [](QWidget* parent) { ShowOnlineHelp(parent); };
    return dialogs;
}

}  // namespace halvik
