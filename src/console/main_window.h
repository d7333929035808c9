#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include "config/settings.h"
#include "console/app_icons.h"
#include "console/dialogs.h"
#include "console/tray_notifier.h"

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTimer;

namespace halvik {

class TServerHost;
class TSessionMonitor;

// The operator's window over a TServerHost: the event log, the session monitor, the server's
// start and stop, the status bar, the tray icon and the window's placement.
//
// Runs on the GUI thread's event loop. The placement read at construction is applied by a
// posted event, so after the first show when the window starts visible.
class TMainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kPlacementEvent = 1025;  // QEvent::Type of the posted placement

    TMainWindow(TServerHost& host, TDialogs dialogs, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // The start of the "&Start" menu item: the host's start with the window's icons; an error
    // the start does not handle itself is shown in a message box.
    void StartServer();
    // What "&Start" does at creation: the host's start was already made; the window shows its
    // outcome (an error text in a message box).
    void ShowStartUp(bool started, const std::string& error);
    // Shows the window (restored, in front) as a click on the tray icon does.
    void BringToFront();
    // Whether the window starts in the tray: "TrayIcon" was on and there is a tray to live in.
    bool StartsInTray() const;

    // The end of the program without a question, as SIGTERM and SIGINT ask for it: what closing
    // the window does once confirmed (placement saved, the host shut down: bans saved, every
    // client disconnected), then closed(). A failure to save the placement is logged instead of
    // shown in a box, which nobody may be there to answer. Nothing once the window shuts down.
    void EndProgram();

    // Status panel 2: the result of the update check.
    void SetUpdateStatus(const QString& text);

    TStateIcon TrayIconState() const { return trayState_; }
    TStateIcon WindowIconState() const { return windowState_; }
    bool HasTray() const;
    // Where the upload messages go; the tray icon's balloon unless replaced.
    void SetTrayNotifier(std::unique_ptr<TTrayNotifier> notifier);

signals:
    // The window closed for good: the program may end.
    void closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildTray();
    void StopServer();
    void RefreshStatus(int clientCount);
    void ApplyPendingStatus();
    void SetTrayIcon(TStateIcon state);
    void SetWindowIcon(TStateIcon state);
    void AddLogLine(const std::string& line);
    void FlushLog();
    void ShowPendingLines();
    void ClearHistory();
    void SaveHistory();
    void OpenDialog(const std::function<void(QWidget*)>& dialog);
    void OpenFtpSetup();
    bool ConfirmShutdown();
    enum class TFailureShown { Box, Log };
    // The window's part of the end of the program; emits closed().
    void ShutDown(TFailureShown failureShown);
    void SavePlacement(TFailureShown failureShown);
    void ApplyPlacement();
    void MinimiseToTray();
    // "Upload received" in the tray when NotifyUploads is on and a tray is there.
    void NotifyUpload(const std::string& account, const std::string& ftpPath);
    void ReadNotifySetting();

    TServerHost& host_;
    TDialogs dialogs_;
    TWindowPlacement placement_;  // as read and corrected at creation
    bool trayIconSetting_ = false;
    bool notifyUploads_ = false;  // NotifyUploads, read at creation and after Setup FTP
    TStateIcons icons_;
    TStateIcon trayState_ = TStateIcon::Idle;
    TStateIcon windowState_ = TStateIcon::Stopped;

    QTabWidget* tabs_;
    QPlainTextEdit* info_;
    TSessionMonitor* monitor_;
    QLabel* panel0_;
    QLabel* panel1_;
    QLabel* panel2_;
    QAction* mnuStart_;
    QAction* mnuStop_;
    QSystemTrayIcon* tray_;
    QMenu* trayMenu_;
    std::unique_ptr<TTrayNotifier> trayNotifier_;
    QStringList pendingLines_;
    QTimer* logFlush_;
    QTimer* statusRefresh_;
    bool shuttingDown_ = false;
};

}  // namespace halvik
