// The operator window driven as an operator drives it: clicks on menus, tabs, list entries and
// message boxes, with real ftplib clients connected to the server behind it.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "console/defender_setup.h"
#include "console/main_window.h"
#include "console/program.h"
#include "console/server_host.h"
#include "console/tray_notifier.h"
#include "date_time.h"
#include "platform/ini_file.h"
#include "policy/ban_match.h"
#include "policy/rules.h"

using namespace halvik;

namespace {

constexpr int kWait = 20000;  // bound for waits on other processes; never decides a result

// The server's clock; tests move it by hand so durations and speeds are known.
TDateTime gNow = 0;
// Handed to the program in WindowTest::Open, so log times, durations and speeds follow gNow and
// stand still until a test moves it.
TDateTime TestClock() {
    return gNow;
}
// The date is fixed; a test reaches the next day by adding 1, as a TDateTime counts days.
TDateTime At(int h, int m, int s) {
    return test::DateTimeOf(2024, 5, 1, h, m, s);
}

// One ftplib client in its own process, steered line by line.
class FtpClient {
public:
    // Returns once the script has reported its connection, so a session exists before the first
    // command. A mismatch in Expect is recorded as a failure but does not stop the constructor.
    explicit FtpClient(quint16 port) {
        process_.setProgram(HALVIK_PYTHON);
        process_.setArguments({HALVIK_FTP_CLIENT, QString::number(port)});
        process_.start();
        Expect("connected");
    }
    // Kills the script without sending QUIT, so the server sees the connection drop. Waiting for
    // the end keeps the QProcess from being destroyed while its program still runs.
    ~FtpClient() {
        process_.kill();
        process_.waitForFinished();
    }
    // Sends a command and waits for the line it answers with; returns that line.
    QString Run(const QString& command) {
        process_.write((command + "\n").toUtf8());
        return NextLine();
    }
    QString NextLine() {
        // The server runs in this same process, so the wait must keep the event loop turning; a
        // blocking read would keep the server from answering. HasLine is also true once the script
        // has ended, hence the second look for a newline. The text returned then fails the
        // caller's comparison instead of hanging the test.
        if (!QTest::qWaitFor([this] { return HasLine(); }, kWait) || !buffer_.contains('\n')) {
            return "(no answer)";
        }
        const qsizetype end = buffer_.indexOf('\n');
        const QString line = QString::fromUtf8(buffer_.left(end));
        // What follows the newline stays in the buffer for the next call, as one read may bring
        // several lines.
        buffer_.remove(0, end + 1);
        return line;
    }
    void Expect(const QString& line) { QCOMPARE(NextLine(), line); }

private:
    // Moves new output into the buffer at each poll. A script that has ended counts as done too,
    // so the wait does not run to its full bound for a line that cannot come.
    bool HasLine() {
        buffer_ += process_.readAllStandardOutput();
        return buffer_.contains('\n') || process_.state() == QProcess::NotRunning;
    }
    QProcess process_;
    QByteArray buffer_;
};

// A tray that is there or not, and keeps the messages shown in it.
class RecordingNotifier : public TTrayNotifier {
public:
    // The window takes ownership of the notifier, so the messages go to a list the test holds and
    // can read.
    RecordingNotifier(bool available, QStringList& shown) : available_(available), shown_(shown) {}
    bool Available() const override { return available_; }
    void Show(const QString& title, const QString& text) override {
        shown_ << title + " | " + text;
    }

private:
    bool available_;
    QStringList& shown_;
};

// Port 0 lets the system pick a free port, which stays taken while the given server listens. One
// test uses it to make the start fail; another closes the server again and uses the number as a
// free port.
quint16 BusyPort(QTcpServer& busy) {
    busy.listen(QHostAddress::Any, 0);
    return busy.serverPort();
}

// Clicks a message box's button once one appears; keeps its text.
class BoxAnswer {
public:
    // Must be built before the step that opens the box: a modal box runs its own event loop and
    // holds up that step, so only a timer set beforehand can press the button.
    explicit BoxAnswer(QMessageBox::StandardButton button) : button_(button) { Arm(); }
    const QString& Text() const { return text_; }
    bool Seen() const { return seen_; }

private:
    void Arm() {
        // Looks every 10 ms until a message box is the active modal widget. Other modal widgets
        // fail the cast and are passed over.
        QTimer::singleShot(10, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                Arm();
                return;
            }
            // Text and flag are taken before the click, since the click closes the box and its
            // owner may then destroy it.
            text_ = box->text();
            seen_ = true;
            QTest::mouseClick(box->button(button_), Qt::LeftButton);
        });
    }
    QMessageBox::StandardButton button_;
    QString text_;
    bool seen_ = false;
};

}  // namespace

// Each test writes a program folder with Prepare, starts the program on it with Open, connects
// clients with LogIn and then works the window. Widgets are found by their object names, so those
// names are part of what the tests rely on. Server and window share the test's thread of events:
// text that follows a server event is awaited with the QTRY macros, which turn the loop, and
// compared directly only when it must already be there.
class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TProgram> program_;

    QString Folder() const { return dir_->path() + "/"; }
    // Truncates, so a later call replaces the whole file. The text is flushed when the QFile goes
    // out of scope, before the caller goes on.
    void WriteFile(const QString& name, const QByteArray& text) {
        QFile file(dir_->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // A program folder with config.ini (setup lines added to the defaults), users.ini with bob
    // and eve (password pw) at home in files/, and C: mapped to the folder.
    void Prepare(const QByteArray& setup = "Port=0\nDisableExitMessage=1\n",
                 const QByteArray& more = "") {
        dir_ = std::make_unique<QTemporaryDir>();
        QDir(dir_->path()).mkpath("files");
        // The setup lines land inside [Setup] and must end with a newline, or [Drives] would join
        // the last of them. Anything in "more" follows the drive line, so it has to open with its
        // own section. Encryption=0 lets users.ini hold the password as plain text.
        WriteFile("config.ini", "[Setup]\nEncryption=0\n" + setup +
                                    "[Drives]\nC=" + dir_->path().toUtf8() + "\n" + more);
        const QByteArray account =
            "Password=pw\nHomePath=C:\\files\\\nAccess0=C:\\files\\|DU______S__\n";
        WriteFile("users.ini", "[bob]\n" + account + "[eve]\n" + account);
    }
    // The reference stays good until cleanup, or another Open, replaces the program. Dialogs
    // passed in stand in for the real ones, so a test can act as the operator without showing
    // them.
    TMainWindow& Open(TDialogs dialogs = {}) {
        program_ =
            std::make_unique<TProgram>(Folder().toStdString(), std::move(dialogs), TestClock);
        program_->Open();
        return program_->Window();
    }
    // Most setups say Port=0, so the number to connect to is known only from the listening server.
    quint16 Port() { return program_->Host().Server().ListeningPort(); }
    // Gives a null pointer when the log-in is refused. The check is left to the caller, because
    // QVERIFY returns without a value and cannot be used in a function that returns one.
    std::unique_ptr<FtpClient> LogIn(const QString& user) {
        auto client = std::make_unique<FtpClient>(Port());
        if (client->Run("login " + user + " pw") != "logged-in") {
            return nullptr;
        }
        return client;
    }

    template <typename T>
    T* Find(const char* name) {
        // Gives null when no child has both this name and this type; the callers use the result at
        // once, so a renamed widget has to be renamed here too.
        return program_->Window().findChild<T*>(name);
    }
    QString Text(const char* label) { return Find<QLabel>(label)->text(); }
    QListView* UserBox() { return Find<QListView>("UserBox"); }
    // Reads the display text from the model, so rows scrolled out of view are included.
    QStringList Users() {
        QStringList texts;
        const QAbstractItemModel* model = UserBox()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->index(row, 0).data().toString();
        }
        return texts;
    }
    QString LogView() { return Find<QPlainTextEdit>("Info")->toPlainText(); }

    // Opens a menu of the menu bar with a click and clicks one of its items.
    void ChooseMenu(const char* menuName, const char* itemName) {
        TMainWindow& window = program_->Window();
        QMenuBar* bar = window.menuBar();
        QMenu* menu = Find<QMenu>(menuName);
        // The bar's item is hit at the centre of its drawn area, as a mouse would. The menu has to
        // be visible before the second click, because its items get their places when it is laid
        // out.
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QAction* item = Find<QAction>(itemName);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
    // The index follows the order of the tabs: the tests use 1 for the user list and the monitor,
    // 2 for the bans.
    void ShowTab(int index) {
        QTabBar* bar = Find<QTabWidget>("Setup")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    void ClickUser(int row) {
        // The tab comes first so that the list is laid out. visualRect speaks in viewport
        // coordinates, which is why the viewport gets the click and not the list itself.
        ShowTab(1);
        QListView* box = UserBox();
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {},
                          box->visualRect(box->model()->index(row, 0)).center());
    }
    // The users' pop-up menu as a right click on a row opens it, then a click on one item.
    void ChoosePopup(int row, const char* itemName) {
        ShowTab(1);
        QListView* box = UserBox();
        // A negative row aims five pixels above the lower left corner of the viewport, below the
        // entries of a short list, so that no row is hit.
        const QPoint at = row < 0 ? QPoint(5, box->viewport()->height() - 5)
                                  : box->visualRect(box->model()->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
        // sendEvent delivers the request directly to the viewport. The menu then shows up as the
        // active popup, which is awaited before its item is located.
        QApplication::sendEvent(box->viewport(), &event);
        QMenu* popup = nullptr;
        QTRY_VERIFY((popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
        QAction* item = Find<QAction>(itemName);
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item).center());
    }

    // The first control below widget that assistive tools know by that role and name.
    static QAccessibleInterface* Accessible(QWidget* widget, QAccessible::Role role,
                                            const QString& name) {
        // The lambda is held in a std::function so that it can call itself. The depth limit of 30
        // ends the search in a tree that is very deep or loops.
        std::function<QAccessibleInterface*(QAccessibleInterface*, int)> find =
            [&](QAccessibleInterface* node, int depth) -> QAccessibleInterface* {
            if (node == nullptr || depth > 30) {
                return nullptr;
            }
            // An invisible node is not returned itself, though its children are still searched. A
            // control on a hidden tab is therefore found only after ShowTab.
            if (node->role() == role && node->text(QAccessible::Name) == name &&
                !node->state().invisible) {
                return node;
            }
            for (int i = 0; i < node->childCount(); ++i) {
                if (QAccessibleInterface* found = find(node->child(i), depth + 1)) {
                    return found;
                }
            }
            return nullptr;
        };
        return find(QAccessible::queryAccessibleInterface(widget), 0);
    }

private slots:
    // Qt Test calls this before every test and data row, so connection times and log lines start
    // from 10:00:00 whatever the test before did to the clock.
    void init() { gNow = At(10, 0, 0); }
    // Runs after failed tests too. The program goes first, as it works in the folder that the
    // second line deletes.
    void cleanup() {
        program_.reset();
        dir_.reset();
    }

    // What the window applies when the FTP setup closes: a config.ini that does not read as
    // settings is refused whole, so bob's plain password still logs in (defaults would turn
    // Encryption on).
    void applyRefusesAFileThatIsNoSettings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "config.ini: empty";
        QTest::newRow("no Setup") << QByteArray("[Window]\nTop=1\n")
                                  << "config.ini: no [Setup] section";
        // The length is given because the literal holds a NUL, at which the plain constructor
        // would stop: 7 characters of "[Setup]" and 3 control bytes make 10.
        QTest::newRow("binary") << QByteArray("[Setup]\0\x01\x02", 10)
                                << "config.ini: not a text file (it holds a NUL byte)";
    }
    void applyRefusesAFileThatIsNoSettings() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        Prepare();
        Open();
        // The program has already started on good settings, so this replaces the file under a
        // running server and tests the reload, not the start.
        WriteFile("config.ini", text);
        try {
            program_->Host().ApplySettings();
            QFAIL("applied");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), reason);
        }
        QVERIFY(!program_->Host().Policy().Encryption);
        QVERIFY(LogIn("bob") != nullptr);
    }

    // Server states as the menus, the icons and the status bar show them.
    void serverStates_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("stopEnabled");
        QTest::addColumn<QString>("trayIcon");
        QTest::addColumn<QString>("windowIcon");
        QTest::addColumn<QString>("panel");
        // The two icons answer different questions. The window icon tells whether the server
        // listens: Icon1 if so, Icon2 if not. The tray icon also tells whether clients are there:
        // Icon1 with one, Icon3 with none, Icon2 after a stop. A failed start leaves the tray at
        // Icon3 while the window shows Icon2.
        QTest::newRow("start failed") << "busy" << true << false << "Icon3"
                                      << "Icon2"
                                      << "No Users";
        QTest::newRow("listening, no client") << "" << false << true << "Icon3"
                                              << "Icon1"
                                              << "No Users";
        QTest::newRow("listening, clients") << "client" << false << true << "Icon1"
                                            << "Icon1"
                                            << "1 Users";
        QTest::newRow("stopped by the operator") << "stop" << true << false << "Icon2"
                                                 << "Icon2"
                                                 << "No Users";
        QTest::newRow("started again") << "restart" << false << true << "Icon3"
                                       << "Icon1"
                                       << "No Users";
    }
    void serverStates() {
        QFETCH(QString, step);
        // Lives to the end of the test, so the port is still taken when the program tries to open
        // it and when its number is compared below.
        QTcpServer busy;
        Prepare(step == "busy" ? "Port=" + QByteArray::number(BusyPort(busy)) + "\n"
                               : QByteArray("Port=0\n"));
        TMainWindow& window = Open();
        std::unique_ptr<FtpClient> client;
        if (step == "client") {
            client = LogIn("bob");
            QVERIFY(client);
            QTRY_COMPARE(Text("StatusPanel0"), QString("1 Users"));
        }
        if (step == "stop" || step == "restart") {
            ChooseMenu("mnuServeur", "mnuStop");
            QTRY_VERIFY(LogView().contains("Server Stoped"));
        }
        if (step == "restart") {
            ChooseMenu("mnuServeur", "mnuStart");
            // The first start already wrote this line, so the wait is for the second one; a plain
            // search would be met at once.
            QTRY_COMPARE(LogView().count("Server Started"), 2);
        }
        QTEST(Find<QAction>("mnuStart")->isEnabled(), "startEnabled");
        QTEST(Find<QAction>("mnuStop")->isEnabled(), "stopEnabled");
        QTEST(QString(StateIconName(window.TrayIconState())), "trayIcon");
        QTEST(QString(StateIconName(window.WindowIconState())), "windowIcon");
        QTEST(Text("StatusPanel0"), "panel");
        if (step == "busy") {
            // The failure line carries the hand-set time, so it can be compared in full with
            // LogTimeText of the same clock.
            QTRY_VERIFY(LogView().contains(
                QString("Port already in use. Choose another one.\n"
                        "[%1] - Server not started.\n")
                    .arg(QString::fromStdString(LogTimeText(DecodeDateTime(gNow))))));
            QVERIFY(LogView().contains(
                QString("Cause: port %1 is in use by another program.").arg(busy.serverPort())));
        }
        // The version line stands first in every one of these states, even after a failed start.
        QTRY_VERIFY(LogView().startsWith("Halvik FTP Server Version 0.96\n"));
    }

    // A "MaxUser" that is no number stops the start with the conversion error in a box.
    void badClientLimitIsShownInABox() {
        Prepare("Port=0\nMaxUser=abc\n");
        // Armed before Open because the box comes up during Open and holds it there until it is
        // answered. That is also why Seen can be checked directly afterwards, without waiting.
        BoxAnswer answer(QMessageBox::Ok);
        TMainWindow& window = Open();
        QVERIFY(answer.Seen());
        QCOMPARE(answer.Text(), QString("'abc' is not a valid integer value"));
        QVERIFY(Find<QAction>("mnuStart")->isEnabled());
        QCOMPARE(QString(StateIconName(window.WindowIconState())), QString("Icon2"));
        QVERIFY(window.isVisible());
        QTRY_VERIFY(LogView().startsWith("Halvik FTP Server Version 0.96"));
        // A log entry reads "[time] - text", so the absence of this piece means no entry was made;
        // the version line carries no time.
        QVERIFY(!LogView().contains("] - "));  // nothing logged
    }

    void userListFollowsLogInAndQuit() {
        Prepare();
        Open();
        auto client = LogIn("bob");
        QVERIFY(client);
        // An entry is made of a number, the account in capitals and the peer's address. The list
        // and the panel both have to follow the log-in, and both have to empty after QUIT.
        QTRY_COMPARE(Users(), QStringList{"1 - BOB - 127.0.0.1"});
        QTRY_COMPARE(Text("StatusPanel0"), QString("1 Users"));
        QCOMPARE(client->Run("quit"), QString("bye"));
        QTRY_COMPARE(Users(), QStringList{});
        QTRY_COMPARE(Text("StatusPanel0"), QString("No Users"));
    }

    // CLNT's name shows with the session that gave it, as the client sent it (no markup), and
    // goes to the event log; a session that gave none shows "None".
    void monitorShowsTheClientsName() {
        Prepare();
        Open();
        auto bob = LogIn("bob");
        auto eve = LogIn("eve");
        QVERIFY(bob && eve);
        QCOMPARE(bob->Run("send CLNT <b>Scanner</b> 3000"), QString("200 Noted."));
        // Rows stand in the order of log-in: bob is row 0 and eve row 1.
        ClickUser(0);
        QTRY_COMPARE(Text("lblClient"), QString("<b>Scanner</b> 3000"));
        // With automatic detection a label would draw the tags as bold text; plain format shows
        // what the client sent.
        QCOMPARE(Find<QLabel>("lblClient")->textFormat(), Qt::PlainText);
        ClickUser(1);
        QTRY_COMPARE(Text("lblClient"), QString("None"));
        QTRY_VERIFY(Find<QPlainTextEdit>("Info")->toPlainText().contains(
            "Client 127.0.0.1 is <b>Scanner</b> 3000"));
    }

    // Each upload that succeeded is told in the tray, when NotifyUploads is on and a tray is
    // there; a refused one is not.
    void uploadsAreToldInTheTrayWhenSet_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("trayThere");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("on") << QByteArray("NotifyUploads=1\n") << true
                            << QStringList{"Upload received | bob uploaded NEW.BIN",
                                           "Upload received | eve uploaded sub/ONE.TXT"};
        // This row leaves the setting out, so it covers the default: a tray is there and still
        // nothing is shown.
        QTest::newRow("off") << QByteArray() << true << QStringList{};
        QTest::newRow("no tray") << QByteArray("NotifyUploads=1\n") << false << QStringList{};
    }
    void uploadsAreToldInTheTrayWhenSet() {
        QFETCH(QByteArray, setting);
        QFETCH(bool, trayThere);
        QFETCH(QStringList, shown);
        Prepare("Port=0\nDisableExitMessage=1\n" + setting);
        // The second upload goes into this folder, so the message is seen to keep "sub/" in front
        // of the name.
        QDir(dir_->path()).mkpath("files/sub");
        QStringList messages;
        Open().SetTrayNotifier(std::make_unique<RecordingNotifier>(trayThere, messages));
        auto bob = LogIn("bob");
        auto eve = LogIn("eve");
        QVERIFY(bob && eve);
        QVERIFY(bob->Run("stor NEW.BIN 1000").startsWith("226"));
        // A refused command between the two uploads must add no message.
        QVERIFY(eve->Run("send DELE /nothing.txt").startsWith("error"));
        QVERIFY(eve->Run("stor sub/ONE.TXT 3").startsWith("226"));
        // One more round trip turns the event loop after the last upload, so a message that came
        // late, or one that should not come, would be in the list when it is compared.
        QVERIFY(eve->Run("send NOOP").startsWith("200"));
        QCOMPARE(messages, shown);
    }

    // The setting saved in Setup FTP counts from the dialog's close, without a restart.
    void notifyingStartsOnceSetupFtpHasSavedIt() {
        Prepare();
        TDialogs dialogs;
        // Takes the place of the setup dialog: it rewrites config.ini as saving would and returns,
        // which is the dialog's close for the window.
        dialogs.Ftp = [this](QWidget*) {
            WriteFile("config.ini",
                      "[Setup]\nEncryption=0\nPort=0\nDisableExitMessage=1\n"
                      "NotifyUploads=1\n[Drives]\nC=" +
                          dir_->path().toUtf8() + "\n");
        };
        QStringList messages;
        Open(std::move(dialogs))
            .SetTrayNotifier(std::make_unique<RecordingNotifier>(true, messages));
        auto bob = LogIn("bob");
        QVERIFY(bob);
        // Uploaded before the setting is saved, so OLD.BIN must be missing from the messages.
        QVERIFY(bob->Run("stor OLD.BIN 1").startsWith("226"));
        ChooseMenu("mnuSetup", "mnuFTP");
        QVERIFY(bob->Run("stor NEW.BIN 1").startsWith("226"));
        QCOMPARE(messages, QStringList{"Upload received | bob uploaded NEW.BIN"});
    }

    // Offscreen there is no tray: the tray icon's own balloon shows nothing, and nothing breaks.
    void uploadWithoutATrayShowsNothing() {
        Prepare("Port=0\nDisableExitMessage=1\nNotifyUploads=1\n");
        // No RecordingNotifier is installed here, so the upload goes through the window's own
        // notifier.
        QVERIFY(!Open().HasTray());
        auto bob = LogIn("bob");
        QVERIFY(bob);
        QVERIFY(bob->Run("stor NEW.BIN 10").startsWith("226"));
        // A further answer shows that the session and the server still work after the message that
        // had nowhere to go.
        QVERIFY(bob->Run("send NOOP").startsWith("200"));
    }

    // A download beside an upload: each selected session shows its own direction and bytes.
    void monitorShowsTheSelectedSessionsOwnTransfer() {
        Prepare();
        constexpr qint64 kBig = qint64(64) << 20;  // more than the sockets can buffer
        WriteFile("files/BIG.BIN", QByteArray(kBig, 'b'));
        Open();
        auto bob = LogIn("bob");
        auto eve = LogIn("eve");
        QVERIFY(bob && eve);
        gNow = At(23, 59, 59);  // the transfers start just before midnight
        // The client starts the download and then stops taking data, so the transfer stays open
        // with part of the file sent while the monitor is read.
        QCOMPARE(bob->Run("retr-stall BIG.BIN"), QString("downloading"));
        QCOMPARE(eve->Run("stor-part NEW.BIN 1000"), QString("uploading"));
        // From 23:59:59 to 00:00:01 are two seconds only if the date counts. Without the added day
        // the clock would have gone back almost 24 hours.
        gNow = At(0, 0, 1) + 1;  // two seconds later, on the next day
        ClickUser(0);
        QTRY_COMPARE_WITH_TIMEOUT(Text("lblStatus"), QString("Download"), kWait);
        QTRY_VERIFY(Text("lblDown") != "0");
        // The byte count depends on how much the sockets took, so the expected percentage and
        // speed are worked out from the number shown. The percentage is cut to a whole number: 2
        // MiB of 64 MiB is 3.125, shown as 3.
        const qint64 down = Text("lblDown").toLongLong();
        QCOMPARE(Text("lblDownSize"), QString::number(kBig));
        QCOMPARE(Find<QProgressBar>("Pourcent")->value(), int(down * 100 / kBig));
        QCOMPARE(Text("lblks"), QString::fromStdString(FormatSpeed(down / 2.0 / 1024) + " K/S"));
        QCOMPARE(Text("lblSec"), QString("00:00:02 Min"));
        QCOMPARE(Text("lblFile"), QString("BIG.BIN"));
        // The session has sent no command for two seconds, but a running transfer counts as
        // activity and keeps the idle time at zero.
        QCOMPARE(Text("lblIdle"), QString("00:00:00 Min"));

        ClickUser(1);
        QTRY_COMPARE_WITH_TIMEOUT(Text("lblDown"), QString("1000"), kWait);
        QCOMPARE(Text("lblStatus"), QString("Upload"));
        // 1000 bytes in 2 seconds are 500 a second; divided by 1024 that is 0.488, shown as 0.49.
        QCOMPARE(Text("lblks"), QString("0.49 K/S"));
        QCOMPARE(Text("lblFile"), QString("NEW.BIN"));
        // From 10:00:00 to 00:00:01 on the next day are 14 hours and 1 second.
        QCOMPARE(Text("lblTime"), QString("14:00:01 Min"));  // connected at 10:00:00
    }

    void kickAndBanFromThePopupMenu_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("banList");
        QTest::addColumn<QString>("nextLogIn");
        // A kicked user may log in again and leaves no entry; a banned address is stored and
        // refused at the next log-in.
        QTest::newRow("kick") << "popKick" << QByteArray() << "logged-in";
        QTest::newRow("ban") << "popBAN" << QByteArray("D,127.0.0.1")
                             << "refused 530 Access Denied.";
    }
    void kickAndBanFromThePopupMenu() {
        QFETCH(QString, item);
        Prepare();
        Open();
        auto bob = LogIn("bob");
        auto eve = LogIn("eve");
        QVERIFY(bob && eve);
        QTRY_COMPARE(Users().size(), 2);
        // The menu acts on the selected session, so eve's row is selected before the menu is
        // opened on it.
        ClickUser(1);
        ChoosePopup(1, item.toLatin1());
        QCOMPARE(eve->Run("probe"), QString("closed"));
        // Both clients come from the same address, yet bob stays: the ban ends the chosen session
        // and is applied to later log-ins, not to others already there.
        QTRY_COMPARE(Users(), QStringList{"1 - BOB - 127.0.0.1"});
        // With the selected session gone the monitor goes back to its resting text.
        QCOMPARE(Text("lblStatus"), QString("Idle"));
        QFETCH(QByteArray, banList);
        const TIniFile config((Folder() + "config.ini").toStdString());
        // The ban list is kept under numbered keys, so the first entry is IP0. The empty default
        // makes the kick row compare equal when there is no entry.
        QCOMPARE(QByteArray::fromStdString(config.ReadString("Ban List", "IP0", "")), banList);
        // The connection itself is still accepted, as the constructor waits for "connected"; the
        // refusal comes as the answer to the log-in.
        FtpClient next(Port());
        QTEST(next.Run("login eve pw"), "nextLogIn");
    }

    // The operator throttles one session from the pop-up menu and lifts it again; the monitor
    // shows the limit beside the session's figures.
    void throttleFromThePopupMenu() {
        Prepare();
        Open();
        auto bob = LogIn("bob");
        QVERIFY(bob);
        QTRY_COMPARE(Users().size(), 1);
        ClickUser(0);
        QTRY_COMPARE(Text("lblLimit"), QString("None"));

        bool answered = false;
        // Set before the menu item is clicked, so the dialog is answered even while it holds up
        // that click. A failed check in here leaves only the lambda, and "answered" then stays
        // false for the wait below to report.
        QTimer::singleShot(10, [&answered] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            auto* down = dialog->findChild<QLineEdit*>("txtThrottleDown");
            QVERIFY(down != nullptr);
            // The letter is typed on purpose: the field must hold 512. The upload field stays
            // empty, which the monitor shows as no limit.
            QTest::keyClicks(down, "512x");  // only digits are taken
            auto* buttons = dialog->findChild<QDialogButtonBox*>("btnThrottle");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
            answered = true;
        });
        ChoosePopup(0, "popLimit");
        QTRY_VERIFY(answered);
        QTRY_COMPARE(Text("lblLimit"), QString("Download 512 KiB/s, Upload no limit"));

        // Lifting needs no dialog; the monitor must return to the text it had before the limit.
        ChoosePopup(0, "popNoLimit");
        QTRY_COMPARE(Text("lblLimit"), QString("None"));
    }

    void popupWithoutSelectionAsksForOne_data() {
        QTest::addColumn<QString>("item");
        QTest::newRow("kick") << "popKick";
        QTest::newRow("ban") << "popBAN";
    }
    void popupWithoutSelectionAsksForOne() {
        QFETCH(QString, item);
        Prepare();
        Open();
        auto bob = LogIn("bob");
        QVERIFY(bob);
        QTRY_COMPARE(Users().size(), 1);
        // Armed before the menu is used, as the box appears in answer to the click.
        BoxAnswer answer(QMessageBox::Ok);
        ChoosePopup(-1, item.toLatin1());
        QTRY_VERIFY(answer.Seen());
        QCOMPARE(answer.Text(), QString("Please Select a user"));
        QCOMPARE(Users().size(), 1);
        const TIniFile config((Folder() + "config.ini").toStdString());
        // Prepare writes no such section, so its presence would mean that a ban was stored without
        // a chosen user.
        QVERIFY(!config.SectionExists("Ban List"));
    }

    // The stored placement, corrected for the screen, is applied once the window is shown.
    void placementIsCorrectedAndApplied() {
        Prepare("Port=0\nDisableExitMessage=1\n",
                "[Window]\nLeft=-50\nTop=20\nWidth=200\nHeight=200\n");
        TMainWindow& window = Open();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The stored 200 by 200 is raised to 393 by 415, and the left edge at -50 is moved to the
        // edge of the usable screen area, while the top at 20 is kept. The size is awaited because
        // it is applied after the window has been shown.
        QTRY_COMPARE(window.size(), QSize(393, 415));
        QCOMPARE(window.pos(), QPoint(area.left(), area.top() + 20));
    }

    void closeWithAndWithoutConfirmation_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("asks");
        QTest::newRow("DisableExitMessage") << QByteArray("DisableExitMessage=1\n") << false;
        QTest::newRow("confirmation") << QByteArray("DisableExitMessage=0\n") << true;
    }
    void closeWithAndWithoutConfirmation() {
        QFETCH(QByteArray, setup);
        QFETCH(bool, asks);
        // "Minim" is set to an unusual value so that the end of the test can see that saving the
        // placement leaves this key as it was.
        Prepare("Port=0\n" + setup, "[Window]\nLeft=30\nTop=40\nWidth=500\nHeight=450\nMinim=7\n");
        TMainWindow& window = Open();
        auto bob = LogIn("bob");
        QVERIFY(bob);
        // The stored size is applied late. Resizing before it has arrived could be undone by it,
        // and the saved numbers would then be wrong.
        QTRY_COMPARE(window.size(), QSize(500, 450));
        if (asks) {
            // The first round answers No: the window stays and the client keeps its connection.
            // The object lives in this block, so it is gone before the second box is awaited.
            BoxAnswer no(QMessageBox::No);
            ChooseMenu("mnuFile", "mnuQuit");
            QTRY_VERIFY(no.Seen());
            QCOMPARE(no.Text(), QString("Are you sure you want to shutdown Halvik FTP Server?"));
            QVERIFY(window.isVisible());
            QCOMPARE(program_->Host().ClientCount(), 1);
        }
        window.resize(520, 460);
        // Held outside the condition so that it still exists when the box appears and when Seen is
        // read. Without a confirmation it stays null, and the comparison below then expects false.
        std::unique_ptr<BoxAnswer> yes;
        if (asks) {
            yes = std::make_unique<BoxAnswer>(QMessageBox::Yes);
        }
        ChooseMenu("mnuFile", "mnuQuit");
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(yes != nullptr && yes->Seen(), asks);
        // Closing the window also ends the sessions, which the client sees as a closed connection.
        QCOMPARE(bob->Run("probe"), QString("closed"));
        const TIniFile config((Folder() + "config.ini").toStdString());
        // The size set during the run has to be saved, not the 500 by 450 read at the start.
        QCOMPARE(config.ReadInteger("Window", "Width", 0), 520);
        QCOMPARE(config.ReadInteger("Window", "Height", 0), 460);
        QCOMPARE(config.ReadInteger("Window", "Left", 0), window.pos().x());
        QCOMPARE(config.ReadInteger("Window", "Minim", 0), 7);
    }

    // Without a system tray (as offscreen), "TrayIcon" on still shows the window.
    void noTrayShowsTheWindow() {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this desktop has a system tray");
        }
        Prepare("Port=0\nTrayIcon=1\nDisableExitMessage=1\n");
        TMainWindow& window = Open();
        // Started hidden with no tray icon to click, the window could not be reached, so the
        // setting gives way.
        QVERIFY(window.isVisible());
        QVERIFY(!window.StartsInTray());
    }

    void clearHistoryEmptiesTheView() {
        Prepare();
        Open();
        // Waits for the start line to reach the view first; arriving after the clearing, it would
        // leave the view not empty.
        QTRY_VERIFY(LogView().contains("Server Started"));
        ChooseMenu("mnuFile", "mnuClear");
        QTRY_COMPARE(LogView(), QString());
        // The log behind the view is emptied as well, so the old lines cannot come back from
        // there.
        QVERIFY(program_->Host().Log().Lines().empty());
        auto bob = LogIn("bob");
        // The first line after clearing is the new connection's, which shows that the view still
        // follows the log.
        QTRY_VERIFY(LogView().startsWith("[10:00:00] - [0] Connect to 127.0.0.1. Get Username."));
    }

    // Assistive tools find every control under its caption, and the list's entries and the
    // status panel under their texts.
    void accessibilityTreeNamesTheControls() {
        Prepare();
        TMainWindow& window = Open();
        auto bob = LogIn("bob");
        QVERIFY(bob);
        // The names are gathered once, without a retry, so the list entry and the panel text have
        // to be in place before the walk.
        QTRY_COMPARE(Users().size(), 1);
        QTRY_COMPARE(Text("StatusPanel0"), QString("1 Users"));
        ShowTab(1);
        QStringList names;
        // Collects the names of all nodes, hidden ones included, so captions on the tabs not shown
        // are found too.
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                                   int depth) {
            if (node == nullptr || depth > 30) {
                return;
            }
            names << node->text(QAccessible::Name);
            for (int i = 0; i < node->childCount(); ++i) {
                walk(node->child(i), depth + 1);
            }
        };
        walk(QAccessible::queryAccessibleInterface(&window), 0);
        // The items of a closed menu are not reached from the window's own tree, so each menu is
        // walked from its own root.
        for (QAction* menu : window.menuBar()->actions()) {  // menus open on demand
            if (menu->menu() != nullptr) {
                walk(QAccessible::queryAccessibleInterface(menu->menu()), 0);
            }
        }
        const QStringList expected = {"File",
                                      "Clear History",
                                      "Exit",
                                      "Server",
                                      "Start",
                                      "Stop",
                                      "Setup",
                                      "Users",
                                      "FTP",
                                      "IP Access",
                                      "Help",
                                      "Check for Update",
                                      "Online Help",
                                      "About",
                                      "Main",
                                      "User Info",
                                      "Connected users",
                                      "1 - BOB - 127.0.0.1",
                                      "Connected Time",
                                      "Idle Time:",
                                      "Transfer Time :",
                                      "Status :",
                                      "Download:",
                                      "Upload:",
                                      "List of IP",
                                      "0 K/S",
                                      "Progress",
                                      "Idle",
                                      "1 Users",
                                      "Event log",
                                      "Bans"};
        // Checks only that each name occurs; order, repeats and further names do not matter. The
        // joined list in the message shows what the tree held instead.
        for (const QString& name : expected) {
            QVERIFY2(names.contains(name), qPrintable(name + " not in " + names.join(" | ")));
        }
    }

    // Each value of the monitor is read through the tree as the value it shows, tied to its
    // caption: by the caption's label relation where one is shown, by its description
    // otherwise; and the tree follows the value when it changes.
    void monitorValuesAreReadAsValuesUnderTheirCaptions() {
        Prepare();
        TMainWindow& window = Open();
        auto bob = LogIn("bob");
        QVERIFY(bob);
        QTRY_COMPARE(Users().size(), 1);
        QCOMPARE(bob->Run("send CLNT lftp/4.9.2"), QString("200 Noted."));
        // Five seconds after the log-in at 10:00:00, which gives the connected time expected
        // below.
        gNow = At(10, 0, 5);
        ClickUser(0);
        QTRY_COMPARE(Text("lblTime"), QString("00:00:05 Min"));
        QTRY_COMPARE(Text("lblClient"), QString("lftp/4.9.2"));
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        // Differs from Accessible in two ways: the caller chooses whether name or description is
        // matched, and an invisible node ends the search of its whole branch, so nothing on a
        // hidden tab can match.
        std::function<QAccessibleInterface*(QAccessibleInterface*, QAccessible::Role,
                                            const QString&, QAccessible::Text)>
            find = [&](QAccessibleInterface* node, QAccessible::Role role, const QString& text,
                       QAccessible::Text which) -> QAccessibleInterface* {
            if (node == nullptr || node->state().invisible) {
                return nullptr;
            }
            if (node->role() == role && node->text(which) == text) {
                return node;
            }
            for (int i = 0; i < node->childCount(); ++i) {
                if (QAccessibleInterface* found = find(node->child(i), role, text, which)) {
                    return found;
                }
            }
            return nullptr;
        };
        // Goes from a caption to the value it labels. A caption that is missing, or that labels
        // none or several objects, gives null, so each caption must have just one value.
        const auto valueOf = [&](const char* caption) -> QAccessibleInterface* {
            QAccessibleInterface* label =
                find(root, QAccessible::StaticText, caption, QAccessible::Name);
            if (label == nullptr) {
                return nullptr;
            }
            const auto labelled = label->relations(QAccessible::Labelled);
            return labelled.size() == 1 ? labelled.front().first : nullptr;
        };
        const std::vector<std::pair<const char*, const char*>> captioned = {
            {"Connected Time", "lblTime"},     {"Idle Time:", "lblIdle"},
            {"Transfer Time :", "lblSec"},     {"Status :", "lblStatus"},
            {"Download:", "lblTotalDown"},     {"Upload:", "lblTotalUp"},
            {"Bandwidth Limit :", "lblLimit"}, {"Client :", "lblClient"},
        };
        for (const auto& [caption, label] : captioned) {
            QAccessibleInterface* value = valueOf(caption);
            QVERIFY2(value != nullptr, caption);
            // Compares the object behind the node, not only its text, as two values may show the
            // same text.
            QCOMPARE(value->object(), static_cast<QObject*>(Find<QLabel>(label)));
            QCOMPARE(value->text(QAccessible::Name), Text(label));
            // The relation has to hold from the value's side as well, since a screen reader that
            // lands on the value asks it for its caption.
            const auto back = value->relations(QAccessible::Label);
            QVERIFY2(back.size() == 1 && back.front().first->text(QAccessible::Name) == caption,
                     caption);
        }
        QCOMPARE(valueOf("Connected Time")->text(QAccessible::Name), QString("00:00:05 Min"));
        QCOMPARE(valueOf("Status :")->text(QAccessible::Name), QString("Idle"));
        QCOMPARE(valueOf("Client :")->text(QAccessible::Name), QString("lftp/4.9.2"));
        // These values have no caption label of their own. Their name is the value shown, and the
        // description says what it is.
        const std::vector<std::pair<const char*, const char*>> described = {
            {"File", "lblFile"}, {"Bytes moved", "lblDown"},          {"File size", "lblDownSize"},
            {"Speed", "lblks"},  {"Connected users", "StatusPanel0"},
        };
        for (const auto& [caption, label] : described) {
            QAccessibleInterface* value =
                find(root, QAccessible::StaticText, caption, QAccessible::Description);
            QVERIFY2(value != nullptr, caption);
            QCOMPARE(value->object(), static_cast<QObject*>(Find<QLabel>(label)));
            QCOMPARE(value->text(QAccessible::Name), Text(label));
        }
        // The next tick shows a later time, and the tree reads it.
        gNow = At(10, 1, 5);
        // The value is looked up afresh on each try, and the window updates it by its own timer,
        // so no click is needed after the clock moves.
        QTRY_COMPARE(valueOf("Connected Time")->text(QAccessible::Name), QString("00:01:05 Min"));
    }

    // The "Bans" tab lists what the defender banned, readable through the accessibility tree;
    // "Lift" serves the address again, "Make permanent" moves it into the ban list.
    void bansTabListsALiftsAndMakesPermanent_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("banList");
        QTest::addColumn<QString>("released");
        QTest::addColumn<QString>("nextLogIn");
        // Both buttons remove the temporary ban. They differ in what is left behind: nothing after
        // lifting, a stored entry and a refusal after making it permanent.
        QTest::newRow("lift") << "Lift" << QByteArray() << "lifted by the operator"
                              << "logged-in";
        QTest::newRow("make permanent")
            << "Make permanent" << QByteArray("D,127.0.0.1/32") << "made permanent in the ban list"
            << "refused 530 Access Denied.";
    }
    void bansTabListsALiftsAndMakesPermanent() {
        QFETCH(QString, button);
        // Two failed log-ins ban; loopback is not safe here, so the test's client can be banned.
        Prepare("Port=0\nDisableExitMessage=1\nDefenderSafeList=\nDefenderThreshold=6\n");
        TMainWindow& window = Open();
        {
            // The block ends the guessing client before the ban is looked at. A wrong password and
            // an unknown account get the same answer, so the client cannot tell which names exist,
            // while the ban's reason names the last offence.
            FtpClient guesser(Port());
            QCOMPARE(guesser.Run("login bob wrong"), QString("refused 530 Login incorrect."));
            QCOMPARE(guesser.Run("login nobody wrong"), QString("refused 530 Login incorrect."));
        }
        QTRY_VERIFY(LogView().contains("Defender: 127.0.0.1 banned until "));
        QTcpSocket refused;  // refused before the banner: closed with nothing said
        refused.connectToHost("127.0.0.1", Port());
        QVERIFY(refused.waitForConnected(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(refused.readAll(), QByteArray());

        // The tab has to be shown first, because the search by role and name does not return
        // invisible controls.
        ShowTab(2);
        QAccessibleInterface* table = Accessible(&window, QAccessible::Table, "Temporary bans");
        QVERIFY(table != nullptr && table->tableInterface() != nullptr);
        QTRY_COMPARE(table->tableInterface()->rowCount(), 1);
        const auto cell = [&](int column) {
            return table->tableInterface()->cellAt(0, column)->text(QAccessible::Name);
        };
        // The end of the ban depends on when it was made, so the expected text is taken from the
        // defender's own record.
        const TDefenderBan ban = program_->Host().Defender().Bans().front();
        QCOMPARE(cell(0), QString("127.0.0.1"));
        QCOMPARE(cell(1), QString("unknown account"));
        QCOMPARE(cell(2), QString::fromStdString(DefenderTimeText(ban.Until)));
        QAccessibleInterface* act = Accessible(&window, QAccessible::Button, button);
        QVERIFY(act != nullptr);
        auto* actButton = qobject_cast<QPushButton*>(act->object());
        QVERIFY(!actButton->isEnabled());  // nothing selected yet
        auto* view = qobject_cast<QTableView*>(table->object());
        // A click on the second column must select the ban just as well as one on the address.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 1)).center());
        QVERIFY(actButton->isEnabled());
        QTest::mouseClick(actButton, Qt::LeftButton);
        QTRY_COMPARE(table->tableInterface()->rowCount(), 0);
        // The selected row is gone, so there is nothing left for the button to act on and it has
        // to be disabled again.
        QVERIFY(!actButton->isEnabled());
        QFETCH(QString, released);
        QTRY_VERIFY(LogView().contains("Defender: 127.0.0.1 released (" + released + ")"));
        QFETCH(QByteArray, banList);
        const TIniFile config((Folder() + "config.ini").toStdString());
        // The entry carries /32, which limits it to the one address; after "Lift" the default
        // shows that nothing was stored.
        QCOMPARE(QByteArray::fromStdString(config.ReadString("Ban List", "IP0", "")), banList);
        // The constructor waits for "connected", which a temporary ban would not allow. So even
        // the permanent row checks that the temporary one is gone: the refusal now comes as an
        // answer to the log-in.
        FtpClient next(Port());
        QTEST(next.Run("login bob pw"), "nextLogIn");
    }

    // What "Make permanent" writes bans exactly what the defender banned: one IPv4 address, not
    // the addresses whose text contains it; an IPv6 address's whole /64, not the one address.
    void madePermanentBansExactlyTheBannedRange_data() {
        QTest::addColumn<QString>("offender");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("served");
        QTest::newRow("IPv4") << "127.0.0.2" << QByteArray("D,127.0.0.2/32")
                              << QStringList{"127.0.0.2"}
                              << QStringList{"127.0.0.20",  "127.0.0.29", "127.0.0.200",
                                             "127.0.0.255", "127.0.0.1",  "10.127.0.0.2"};
        // The /64 covers the first four groups, so anything behind them is refused. In the last
        // served address the fourth group is 20: its text begins like the banned range, but the
        // number differs.
        QTest::newRow("IPv6 /64") << "2001:db8:1:2::7" << QByteArray("D,2001:db8:1:2::/64")
                                  << QStringList{"2001:db8:1:2::7", "2001:db8:1:2::8",
                                                 "2001:db8:1:2:ffff:ffff:ffff:ffff"}
                                  << QStringList{"2001:db8:1:3::7", "2001:db8:1:20::7"};
    }
    void madePermanentBansExactlyTheBannedRange() {
        QFETCH(QString, offender);
        Prepare("Port=0\nDefenderSafeList=\nDefenderThreshold=1\n");
        Open();
        TServerHost& host = program_->Host();
        // The offence is given to the defender directly, as no client could connect from these
        // addresses. With the threshold at 1 a single offence already bans, and the returned ban
        // holds the key for the next step.
        const auto ban =
            host.Defender().Record(offender.toStdString(), TOffence::WrongPassword, EpochSeconds());
        QVERIFY(ban.has_value());
        QVERIFY(host.MakeBanPermanent(ban->Key));
        QFETCH(QByteArray, entry);
        const TIniFile config((Folder() + "config.ini").toStdString());
        const std::string stored = config.ReadString("Ban List", "IP0", "");
        QCOMPARE(QByteArray::fromStdString(stored), entry);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, served);
        // The entry is read back from the file and judged by the ban list's own parser and
        // matcher, so what was written is tested together with how it is understood.
        for (const QString& peer : refused) {
            QVERIFY2(BanRefuses(ParseBanEntry(stored), peer.toStdString()), qPrintable(peer));
        }
        for (const QString& peer : served) {
            QVERIFY2(!BanRefuses(ParseBanEntry(stored), peer.toStdString()), qPrintable(peer));
        }
    }

    // The view keeps the last 1000 lines, as the log does.
    void logViewKeepsTheLastThousandLines() {
        Prepare();
        Open();
        // Empties the view and the log, so the lines counted below are those of the loop.
        ChooseMenu("mnuFile", "mnuClear");
        for (int i = 1; i <= 1005; ++i) {
            program_->Host().WriteLog("line " + std::to_string(i));
        }
        auto* view = Find<QPlainTextEdit>("Info");
        // The view takes over log lines with a delay, so the last one is awaited before counting.
        QTRY_VERIFY(view->toPlainText().endsWith("line 1005"));
        QCOMPARE(view->document()->blockCount(), 1000);
        QVERIFY(view->toPlainText().startsWith("[10:00:00] - line 6\n"));
    }

    // A second copy for the same folder shows the first one and ends with 0.
    void secondInstanceEnds() {
        Prepare();
        QTcpServer probe;
        // The programs run in other processes, where a port chosen by the system could not be
        // asked for. So a free number is found here, released, and written into the settings.
        const quint16 port = BusyPort(probe);
        probe.close();
        WriteFile("config.ini", "[Setup]\nPort=" + QByteArray::number(port) + "\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both copies get the same environment and so the same folder, which is what makes the
        // second one a second copy.
        env.insert("HALVIK_HOME", Folder());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(HALVIK_WINDOW_BIN, {});
        QVERIFY(first.waitForStarted());
        // Once the first copy serves FTP it has also opened its instance socket.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Each try opens a new connection, as the server may not listen yet. Blocking for
                // the answer is fine here, because this server runs in another process.
                QTcpSocket socket;
                socket.connectToHost("127.0.0.1", port);
                return socket.waitForReadyRead(1000) && socket.readLine().startsWith("220");
            }(),
            kWait);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(HALVIK_WINDOW_BIN, {});
        QVERIFY(second.waitForFinished(kWait));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second copy has to end by itself without taking the first one with it.
        QCOMPARE(first.state(), QProcess::Running);
        // Asks the first copy to end and kills it if it does not, so no program outlives the test.
        first.terminate();
        if (!first.waitForFinished(kWait)) {
            first.kill();
            first.waitForFinished();
        }
    }
};

// Provides main with a QApplication and runs the private slots as tests. The class is declared in
// a source file, so the generated moc code must be included after it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
