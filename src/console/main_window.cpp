/*
 * Shows the running server in a window and a tray icon and turns menu choices into calls on the
 * host. Log lines and user counts come from the host's signals and are gathered behind two
 * single-shot timers, logFlush_ and statusRefresh_, before they reach the widgets. Start and stop
 * first bring a waiting count up to date, so that it cannot later overwrite their icons. Closing
 * takes one path through ShutDown, guarded by shuttingDown_, whether the user or the program asks
 * for it.
 */
#include "console/main_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include "config/ini_keys.h"
#include "console/ban_view.h"
#include "console/captions.h"
#include "console/placement.h"
#include "console/server_host.h"
#include "console/session_monitor.h"
#include "platform/ini_file.h"

namespace halvik {

namespace {

constexpr int kPanel0Width = 100;
constexpr int kPanelSpacerMargin = 230;  // the spacer takes the window's width less this
// Log lines and the user count reach the view at most this often: fast enough to read as
// live, and a burst (thousands of lines, hundreds of log-ins a second) costs a few layouts and
// paints a second instead of one per pass of the loop, which the sessions' replies wait for.
constexpr int kViewRefreshMs = 100;
// A larger batch waits for the next pass of the loop, so no pass lays out more than this many.
constexpr qsizetype kLogLinesPerPass = 200;

QAction* AddItem(QMenu* menu, const char* objectName, const char* text) {
    QAction* action = menu->addAction(text);
    action->setObjectName(objectName);
    return action;
}

QMenu* AddMenu(QMenuBar* bar, const char* objectName, const char* title) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(objectName);
    menu->menuAction()->setObjectName(QString(objectName) + "Action");
    return menu;
}

TScreenArea AvailableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        // With no screen to measure, the designed size at the origin stands in, so the placement
        // is still corrected against an area that is not empty.
        return {0, 0, kDesignedPlacement.width, kDesignedPlacement.height};
    }
    const QRect area = screen->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

}  // namespace

TMainWindow::TMainWindow(TServerHost& host, TDialogs dialogs, QWidget* parent)
    : QMainWindow(parent), host_(host), dialogs_(std::move(dialogs)) {
    setObjectName("frmMain");
    setWindowTitle(caption::kTitle);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    {
        const TIniFile config(host_.ConfigPath());
        placement_ =
            CorrectPlacement(ReadWindowPlacement(config, kDesignedPlacement), AvailableArea());
        trayIconSetting_ = Read(config, config_ini::kTrayIcon);
        notifyUploads_ = Read(config, config_ini::kNotifyUploads);
    }
    // Posted, not applied at once: event() receives it when the loop runs, after the constructor
    // has finished, and then moves and sizes the window. Qt owns the event from here on.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kPlacementEvent)));

    tabs_ = new QTabWidget;
    tabs_->setObjectName("Setup");
    tabs_->setDocumentMode(true);
    info_ = new QPlainTextEdit;
    info_->setObjectName("Info");
    info_->setAccessibleName(caption::kLogView);
    info_->setReadOnly(true);
    info_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The same limit as the log's buffer. Beyond 1000 lines the view drops its oldest ones itself.
    info_->setMaximumBlockCount(static_cast<int>(TEventLog::kMaxLines));
    info_->setUndoRedoEnabled(false);
    auto* mainTab = new QWidget;
    mainTab->setObjectName("Main");
    auto* mainLayout = new QVBoxLayout(mainTab);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(info_);
    tabs_->addTab(mainTab, caption::kTabMain);
    // Made without a parent, as the pages beside it are: addTab makes the tab widget their owner.
    monitor_ = new TSessionMonitor(host_);
    tabs_->addTab(monitor_, caption::kTabUserInfo);
    tabs_->addTab(new TBanView(host_), caption::kTabBans);
    setCentralWidget(tabs_);

    // The panels show values: their accessible names stay unset, so the tree reads the text.
    panel0_ = new QLabel(caption::kNoUsers);
    panel0_->setObjectName("StatusPanel0");
    panel0_->setAccessibleDescription(caption::kUserBox);
    panel0_->setFixedWidth(kPanel0Width);
    panel1_ = new QLabel;
    panel1_->setObjectName("StatusPanel1");
    panel2_ = new QLabel;
    panel2_->setObjectName("StatusPanel2");
    panel2_->setAccessibleDescription(caption::kMnuCheckUpdate);
    panel2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // 230 less the 100 of the first panel: at least 130 pixels.
    panel2_->setMinimumWidth(kPanelSpacerMargin - kPanel0Width);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(panel0_);
    // The stretch of 1 gives this panel the spare width, which keeps the first at its fixed size.
    statusBar()->addWidget(panel1_, 1);
    statusBar()->addPermanentWidget(panel2_);

    logFlush_ = new QTimer(this);
    // No interval is set here, since each start gives its own: kViewRefreshMs for new lines, 0 for
    // the rest of a large batch.
    logFlush_->setSingleShot(true);
    connect(logFlush_, &QTimer::timeout, this, &TMainWindow::ShowPendingLines);
    statusRefresh_ = new QTimer(this);
    statusRefresh_->setSingleShot(true);
    statusRefresh_->setInterval(kViewRefreshMs);
    // The count is asked for when the timer fires, so a burst of changes shows its final number.
    connect(statusRefresh_, &QTimer::timeout, this, [this] { RefreshStatus(host_.ClientCount()); });

    BuildMenus();
    BuildTray();
    SetWindowIcon(TStateIcon::Stopped);

    connect(&host_, &TServerHost::lineAdded, this, &TMainWindow::AddLogLine);
    connect(&host_, &TServerHost::uploadFinished, this, &TMainWindow::NotifyUpload);
    connect(&host_, &TServerHost::statusChanged, this, [this] {
        // A running timer is left alone. Restarting it would put the refresh off for as long as
        // changes came less than 100 ms apart; this way fifty log-ins within that time cost one
        // refresh.
        if (!statusRefresh_->isActive()) {
            statusRefresh_->start();
        }
    });
    // The menu items follow the host's signals, not the clicks, so a start from the tray menu or
    // from elsewhere in the program switches them too.
    connect(&host_, &TServerHost::started, this, [this] {
        mnuStart_->setEnabled(false);
        mnuStop_->setEnabled(true);
    });
    connect(&host_, &TServerHost::stopped, this, [this] {
        mnuStart_->setEnabled(true);
        mnuStop_->setEnabled(false);
    });
    // Sets the first panel and the tray icon, so it has to come after both are built.
    RefreshStatus(host_.ClientCount());
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = AddMenu(bar, "mnuFile", caption::kMnuFile);
    QAction* save = AddItem(file, "mnuSave", caption::kMnuSave);
    save->setVisible(false);
    save->setEnabled(false);
    connect(save, &QAction::triggered, this, &TMainWindow::SaveHistory);
    connect(AddItem(file, "mnuClear", caption::kMnuClear), &QAction::triggered, this,
            &TMainWindow::ClearHistory);
    // Quit closes the window instead of ending the program directly, so it passes through
    // closeEvent and its question. The tray's Exit does the same.
    connect(AddItem(file, "mnuQuit", caption::kMnuQuit), &QAction::triggered, this,
            &QWidget::close);

    QMenu* server = AddMenu(bar, "mnuServeur", caption::kMnuServer);
    mnuStart_ = AddItem(server, "mnuStart", caption::kMnuStart);
    mnuStop_ = AddItem(server, "mnuStop", caption::kMnuStop);
    mnuStop_->setEnabled(false);
    connect(mnuStart_, &QAction::triggered, this, &TMainWindow::StartServer);
    connect(mnuStop_, &QAction::triggered, this, &TMainWindow::StopServer);

    QMenu* setup = AddMenu(bar, "mnuSetup", caption::kMnuSetup);
    connect(AddItem(setup, "mnuUser", caption::kMnuUser), &QAction::triggered, this,
            [this] { OpenDialog(dialogs_.Users); });
    // Not a plain OpenDialog like its neighbours: what this dialog edits has to be applied to the
    // host afterwards.
    connect(AddItem(setup, "mnuFTP", caption::kMnuFtp), &QAction::triggered, this,
            &TMainWindow::OpenFtpSetup);
    connect(AddItem(setup, "mnuIPAccess", caption::kMnuIpAccess), &QAction::triggered, this,
            [this] { OpenDialog(dialogs_.IpAccess); });

    QMenu* tray = AddMenu(bar, "mnuTray", caption::kMnuTray);
    tray->menuAction()->setVisible(false);
    connect(tray->menuAction(), &QAction::triggered, this, &TMainWindow::MinimiseToTray);

    QMenu* help = AddMenu(bar, "MnuHelp", caption::kMnuHelp);
    connect(AddItem(help, "MnuCheckUpdate", caption::kMnuCheckUpdate), &QAction::triggered, this,
            [this] { OpenDialog(dialogs_.CheckUpdate); });
    connect(AddItem(help, "MnuOnline", caption::kMnuOnline), &QAction::triggered, this,
            [this] { OpenDialog(dialogs_.OnlineHelp); });
    help->addSeparator();
    connect(AddItem(help, "mnuAbout", caption::kMnuAbout), &QAction::triggered, this,
            [this] { OpenDialog(dialogs_.About); });
}

void TMainWindow::BuildTray() {
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName("SysTrayIcon");
    tray_->setToolTip(caption::kTitle);
    // The window is the menu's parent because setContextMenu does not take ownership.
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName("TrayPopup");
    // The tray's twins are never disabled.
    connect(AddItem(trayMenu_, "popStart", caption::kMnuStart), &QAction::triggered, this,
            &TMainWindow::StartServer);
    connect(AddItem(trayMenu_, "popStop", caption::kMnuStop), &QAction::triggered, this,
            &TMainWindow::StopServer);
    trayMenu_->addSeparator();
    connect(AddItem(trayMenu_, "popExit", caption::kMnuQuit), &QAction::triggered, this,
            &QWidget::close);
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activations, such as the one that asks for the context menu, do not bring
                // up the window.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    BringToFront();
                }
            });
    // Before show(), since Qt expects a tray icon to have an image when it appears.
    SetTrayIcon(TStateIcon::Idle);
    if (HasTray()) {
        tray_->show();
    }
    // Made from tray_, so it comes last. tray_ is a child of the window and goes in the base
    // destructor, after the notifier, which is a member.
    trayNotifier_ = MakeTrayNotifier(*tray_);
}

void TMainWindow::SetTrayNotifier(std::unique_ptr<TTrayNotifier> notifier) {
    // The former notifier is destroyed here. The new one must not be null, as NotifyUpload uses it
    // without a test.
    trayNotifier_ = std::move(notifier);
}

void TMainWindow::ReadNotifySetting() {
    notifyUploads_ = Read(TIniFile(host_.ConfigPath()), config_ini::kNotifyUploads);
}

void TMainWindow::NotifyUpload(const std::string& account, const std::string& ftpPath) {
    // The setting is tested first, so with notices off the notifier is not even asked.
    if (!notifyUploads_ || !trayNotifier_->Available()) {
        return;
    }
    // For account "anna" and path "/in/a.txt" the text is "anna uploaded /in/a.txt". Both are read
    // as UTF-8, unlike log lines, which are taken in the local encoding.
    trayNotifier_->Show(caption::kUploadReceived, QString::fromStdString(account) + " uploaded " +
                                                      QString::fromStdString(ftpPath));
}

bool TMainWindow::HasTray() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TMainWindow::StartsInTray() const {
    // The setting counts only where a tray exists; without one a hidden window would have no icon
    // to bring it back.
    return trayIconSetting_ && HasTray();
}

void TMainWindow::SetTrayIcon(TStateIcon state) {
    trayState_ = state;
    const QIcon& icon = icons_.Of(state);
    // Equal cache keys mean the same image, so the tray is not redrawn on a refresh that changes
    // nothing. RefreshStatus comes here with each count.
    if (tray_->icon().cacheKey() != icon.cacheKey()) {
        tray_->setIcon(icon);
    }
    tray_->setProperty("iconState", StateIconName(state));
}

void TMainWindow::SetWindowIcon(TStateIcon state) {
    windowState_ = state;
    const QIcon& icon = icons_.Of(state);
    setWindowIcon(icon);
    // The application's icon as well, for windows that set none of their own.
    QApplication::setWindowIcon(icon);
    setProperty("iconState", StateIconName(state));
}

void TMainWindow::RefreshStatus(int clientCount) {
    // The count alone decides text and icon: 0 gives the no-users text and Idle, 3 gives "3 " with
    // the users caption and Active. The Stopped icon never comes from here.
    panel0_->setText(clientCount == 0 ? QString(caption::kNoUsers)
                                      : QString::number(clientCount) + " " + caption::kUsers);
    SetTrayIcon(clientCount == 0 ? TStateIcon::Idle : TStateIcon::Active);
}

// A refresh that a log-in or disconnect asked for before a start or stop shows before that
// start's or stop's icons, as it would have without the delay.
void TMainWindow::ApplyPendingStatus() {
    if (statusRefresh_->isActive()) {
        // Stopped before the refresh, or the timer would fire later and replace the icons that the
        // caller is about to set.
        statusRefresh_->stop();
        RefreshStatus(host_.ClientCount());
    }
}

void TMainWindow::SetUpdateStatus(const QString& text) {
    panel2_->setText(text);
}

void TMainWindow::StartServer() {
    bool listening = false;
    try {
        // False means that the host is not listening, without an exception: ShowStartUp then gives
        // the window its Stopped icon. After an exception the icons stay as they were.
        listening = host_.Start();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, caption::kTitle, QString::fromLocal8Bit(e.what()));
        return;
    }
    ShowStartUp(listening, "");
}

void TMainWindow::ShowStartUp(bool started, const std::string& error) {
    if (!error.empty()) {
        // While the window is hidden, as after a start in the tray, the box stands on its own
        // instead of belonging to a window nobody sees.
        QMessageBox::warning(isVisible() ? this : nullptr, caption::kTitle,
                             QString::fromLocal8Bit(error));
        return;
    }
    // The tray shows whether clients are connected, also when a start finds the server
    // already listening with clients.
    ApplyPendingStatus();
    SetTrayIcon(host_.ClientCount() == 0 ? TStateIcon::Idle : TStateIcon::Active);
    // The two icons tell different things: the window's shows whether the server listens, the
    // tray's whether clients are connected.
    SetWindowIcon(started ? TStateIcon::Active : TStateIcon::Stopped);
}

void TMainWindow::StopServer() {
    // A waiting refresh would set Idle or Active, so it has to run before the Stopped icons are
    // set.
    ApplyPendingStatus();
    SetTrayIcon(TStateIcon::Stopped);
    SetWindowIcon(TStateIcon::Stopped);
    host_.Stop();
}

void TMainWindow::AddLogLine(const std::string& line) {
    pendingLines_.append(QString::fromLocal8Bit(line));
    if (pendingLines_.size() > static_cast<qsizetype>(TEventLog::kMaxLines)) {
        pendingLines_.removeFirst();
    }
    // The first line of a batch starts the wait and later ones join it. Restarting the timer for
    // each would keep a steady stream off the screen.
    if (!logFlush_->isActive()) {
        logFlush_->start(kViewRefreshMs);
    }
}

void TMainWindow::ShowPendingLines() {
    // With 450 lines waiting, three passes show 200, 200 and 50.
    const qsizetype count = std::min(pendingLines_.size(), kLogLinesPerPass);
    if (count == 0) {
        return;
    }
    // Joined into one append, so a pass costs one change of the document instead of one per line.
    info_->appendPlainText(pendingLines_.first(count).join('\n'));
    pendingLines_.remove(0, count);
    if (!pendingLines_.isEmpty()) {
        // A zero wait returns to the loop first, so other events get their turn between two
        // passes.
        logFlush_->start(0);
    }
}

void TMainWindow::FlushLog() {
    if (pendingLines_.isEmpty()) {
        return;
    }
    // Nothing is left for the timer to show once all lines go in below, without the limit per
    // pass.
    logFlush_->stop();
    info_->appendPlainText(pendingLines_.join('\n'));
    pendingLines_.clear();
}

void TMainWindow::ClearHistory() {
    host_.Log().Clear();
    // Lines still waiting belong to the cleared history and would otherwise appear after it. A
    // timer that is still running then finds none and returns.
    pendingLines_.clear();
    info_->clear();
}

void TMainWindow::SaveHistory() {
    const QString name =
        QFileDialog::getSaveFileName(this, caption::kMnuSave, "history.txt", "TXT File (*.txt)");
    // An empty name means that the user cancelled.
    if (name.isEmpty()) {
        return;
    }
    // The file is written from the view's text, so lines still waiting must be put into it first.
    FlushLog();
    QFile out(name);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox::warning(this, caption::kTitle, "Unable to write to " + name);
        return;
    }
    QTextStream(&out) << info_->toPlainText() << '\n';
}

void TMainWindow::OpenDialog(const std::function<void(QWidget*)>& dialog) {
    // Calling an empty std::function would throw, so a dialog that was not supplied gets a notice
    // instead.
    if (dialog) {
        dialog(this);
    } else {
        QMessageBox::information(this, caption::kTitle, caption::kNotThereYet);
    }
}

void TMainWindow::OpenFtpSetup() {
    OpenDialog(dialogs_.Ftp);
    // Read once the dialog's function has returned, however the dialog ended: its result is not
    // looked at, here or for ApplySettings.
    ReadNotifySetting();
    try {
        host_.ApplySettings();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, caption::kTitle, QString::fromLocal8Bit(e.what()));
    }
}

void TMainWindow::BringToFront() {
    // Brings the window back from both hidden and minimised; raise() then puts it above others and
    // activateWindow() asks for the keyboard focus.
    showNormal();
    raise();
    activateWindow();
}

void TMainWindow::MinimiseToTray() {
    // Hiding is left to changeEvent, which sees the new state. Without a tray the window just
    // stays minimised.
    showMinimized();
}

bool TMainWindow::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(kPlacementEvent)) {
        ApplyPlacement();
        // The event is this class's own, so it ends here and the base class does not see it.
        return true;
    }
    return QMainWindow::event(event);
}

void TMainWindow::ApplyPlacement() {
    move(placement_.left, placement_.top);
    resize(placement_.width, placement_.height);
}

void TMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A minimised program lives in the tray only, when there is one.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HasTray()) {
        // Put off to the next pass of the loop, so the change of state is complete before the
        // window disappears.
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

bool TMainWindow::ConfirmShutdown() {
    bool quiet = false;
    try {
        // Read afresh at each closing, so a change of the setting counts without a restart.
        quiet = Read(TIniFile(host_.ConfigPath()), config_ini::kDisableExitMessage);
    } catch (const std::exception&) {
        quiet = false;  // an unreadable setting asks, which is the safe side
    }
    if (quiet) {
        return true;
    }
    // Only an explicit No keeps the program; closing the box counts as yes.
    return QMessageBox::question(this, caption::kTitle, caption::kConfirmShutdown,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) != QMessageBox::No;
}

void TMainWindow::SavePlacement(TFailureShown failureShown) {
    try {
        TIniFile config(host_.ConfigPath());
        // The vertical position goes first. The last value is the one loaded at the start, passed
        // on unchanged.
        SaveWindowPlacement(config, {pos().y(), pos().x(), width(), height(), placement_.minim});
    } catch (const std::exception& e) {
        if (failureShown == TFailureShown::Box) {
            QMessageBox::warning(this, caption::kTitle, QString::fromLocal8Bit(e.what()));
        } else {
            // SavePlacement has to run while the host still takes log lines, which is why ShutDown
            // calls it before host_.Shutdown().
            host_.WriteLog(e.what());
        }
    }
}

void TMainWindow::ShutDown(TFailureShown failureShown) {
    // Set before anything else, so a close event that arrives during the steps below is accepted
    // without a question or a second shutdown.
    shuttingDown_ = true;
    SavePlacement(failureShown);
    tray_->hide();
    host_.Shutdown();
    // Last, so whoever listens finds the placement saved and the host shut down.
    emit closed();
}

void TMainWindow::EndProgram() {
    // Ending again, or while the user's own closing is under way, does nothing.
    if (shuttingDown_) {
        return;
    }
    // This path asks no question and sends a failed save to the log, since a box would hold up the
    // end until someone answered it.
    ShutDown(TFailureShown::Log);
    // shuttingDown_ is set by now, so closeEvent accepts this at once.
    close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (shuttingDown_) {
        event->accept();
        return;
    }
    if (!ConfirmShutdown()) {
        // After a No the window stays open, and nothing has been saved or stopped yet.
        event->ignore();
        return;
    }
    event->accept();
    // The user is at the window here, so a failed save is shown in a box.
    ShutDown(TFailureShown::Box);
}

}  // namespace halvik
