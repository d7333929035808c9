/*
 * Runs the update check against small web servers inside the test process, then clicks through the
 * about box with the desktop's URL handler replaced. A server has to listen first, since its port
 * goes into the UpdateURL of a config.ini; the check fetches that address and may report through
 * its callback, which overwrites panel. Because panel starts as "before", a silent check can be
 * told from one that answered. The servers work only while finished.wait turns the event loop.
 */
#include "console/update_check.h"
#include "console/about_box.h"

#include "dialog_driver.h"
#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>

namespace halvik {
namespace {

using testing::WriteFileText;

// A one-page web server on 127.0.0.1: answers every GET with the given status and body and
// keeps the last request's text.
class TinyWebServer {
public:
    TinyWebServer(std::string status, QByteArray body)
        : status_(std::move(status)), body_(std::move(body)) {
        // Port 0 lets the system pick a free port, which Port() then tells.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                // TCP may deliver the request in pieces, so the text is gathered until the blank
                // line that ends the headers; only then is it answered.
                request_ += socket->readAll().toStdString();
                if (request_.find("\r\n\r\n") == std::string::npos) {
                    return;
                }
                socket->write(QByteArray::fromStdString("HTTP/1.0 " + status_ +
                                                        "\r\nContent-Length: " +
                                                        std::to_string(body_.size()) + "\r\n\r\n") +
                              body_);
                // Closes only after the bytes still waiting have been sent, so the answer is not
                // cut.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    const std::string& Request() const { return request_; }

private:
    QTcpServer server_;
    std::string status_;
    QByteArray body_;
    std::string request_;
};

// "97" ended by a zero byte and padded to size bytes: a newer version, however long the answer.
QByteArray NewerPaddedTo(qint64 size) {
    // The length is given because a QByteArray made from the bare literal would end at the zero
    // byte. size must be at least 3; the padding then brings the body to exactly that many bytes.
    QByteArray body("97\0", 3);
    body.append(QByteArray(size - body.size(), 'x'));
    return body;
}

// Answers every GET with a status line, headers promising a longer body and its first byte,
// then sends nothing more and keeps the connection open.
class StallingWebServer {
public:
    StallingWebServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
                if (socket->readAll().contains("\r\n\r\n")) {
                    // Two bytes are promised and one is sent on a connection left open, so the
                    // client has no sign that the answer is over.
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n9");
                }
            });
        });
    }
    quint16 Port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

struct UpdateCase {
    const char* name;
    std::string status;
    QByteArray body;
    std::string panel;  // status panel 2 afterwards; it showed "before"
};

class UpdateCheckTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateCheckTest, ShowsTheAnswerOrStaysSilent) {
    const UpdateCase& c = GetParam();
    testing::TempFolder folder;
    TinyWebServer web(c.status, c.body);
    WriteFileText(folder.File("config.ini"), "[Setup]\nUpdateURL=http://127.0.0.1:" +
                                                 std::to_string(web.Port()) + "/update.txt\n");
    QString panel = QStringLiteral("before");
    TUpdateCheck check(folder.Path().string() + "/", [&](const QString& text) { panel = text; });
    // The spy's wait counts only signals sent while it waits. Finished must therefore come from
    // the event loop; one emitted inside Run() would leave the wait to time out.
    QSignalSpy finished(&check, &TUpdateCheck::Finished);
    check.Run();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(panel.toStdString(), c.panel);
    const std::string& request = web.Request();
    EXPECT_EQ(request.rfind("GET /update.txt HTTP/1.1\r\n", 0), 0u) << request;
    for (const char* header :
         {"User-Agent: Mozilla/3.0 (compatible)\r\n",
          "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n",
          "Cache-Control: no-cache\r\n", "Pragma: no-cache\r\n"}) {
        EXPECT_NE(request.find(header), std::string::npos) << header;
    }
}

// The running version counts as 96, so 97 is newer. 5 shows that numbers are compared, not text,
// where "5" would sort after "96". Anything but a whole number changes nothing, and neither does
// an error status, even with 97 in its body. A zero byte ends the text, which lets the padded
// bodies read as 97: at kMaxAnswerBytes that is accepted, one byte more makes it no answer, and 16
// << 20 is 16777216 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheckTest,
    ::testing::Values(
        UpdateCase{"Newer", "200 OK", "97", "New Version"},
        UpdateCase{"Same", "200 OK", "96", "No New Version"},
        UpdateCase{"Older", "200 OK", "5", "No New Version"},
        UpdateCase{"ZeroByteEndsTheText", "200 OK", QByteArray("98\0junk", 7), "New Version"},
        UpdateCase{"LineBreakIsNotANumber", "200 OK", "97\n", "before"},
        UpdateCase{"FractionIsNotANumber", "200 OK", "0.97", "before"},
        UpdateCase{"EmptyAnswer", "200 OK", "", "before"},
        UpdateCase{"ErrorAnswer", "404 Not Found", "97", "before"},
        UpdateCase{"AnswerAtTheBound", "200 OK", NewerPaddedTo(TUpdateCheck::kMaxAnswerBytes),
                   "New Version"},
        UpdateCase{"AnswerPastTheBoundIsNoAnswer", "200 OK",
                   NewerPaddedTo(TUpdateCheck::kMaxAnswerBytes + 1), "before"},
        UpdateCase{"LongAnswerIsNoAnswer", "200 OK", NewerPaddedTo(16 << 20), "before"}),
    testing::CaseName());

TEST(UpdateCheck, ServerDownIsSilent) {
    testing::TempFolder folder;
    quint16 port = 0;
    {
        // Gets a port that was free a moment ago; once the server is destroyed, nobody listens
        // there and the connection is refused.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    WriteFileText(folder.File("config.ini"),
                  "[Setup]\nUpdateURL=http://127.0.0.1:" + std::to_string(port) + "/update.txt\n");
    QString panel = QStringLiteral("before");
    TUpdateCheck check(folder.Path().string() + "/", [&](const QString& text) { panel = text; });
    QSignalSpy finished(&check, &TUpdateCheck::Finished);
    check.Run();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(panel.toStdString(), "before");
}

// A server that never finishes its answer ends the check, silently, at the time-out.
TEST(UpdateCheck, AnswerThatNeverEndsIsGivenUpSilently) {
    testing::TempFolder folder;
    StallingWebServer web;
    WriteFileText(folder.File("config.ini"), "[Setup]\nUpdateURL=http://127.0.0.1:" +
                                                 std::to_string(web.Port()) + "/update.txt\n");
    QString panel = QStringLiteral("before");
    // The time-out is 200 ms against a wait of 10 s, so Finished arriving within the wait means
    // the check gave up by itself.
    TUpdateCheck check(
        folder.Path().string() + "/", [&](const QString& text) { panel = text; }, nullptr,
        std::chrono::milliseconds(200));
    QSignalSpy finished(&check, &TUpdateCheck::Finished);
    check.Run();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(panel.toStdString(), "before");
}

TEST(UpdateCheck, AddressComesFromSetupOrIsTheBuiltInOne) {
    testing::TempFolder folder;
    const std::string path = folder.File("config.ini");
    EXPECT_EQ(UpdateAddress(TIniFile(path)), kDefaultUpdateUrl);
    WriteFileText(path, "[Setup]\nUpdateURL=http://h/update.txt\n");
    EXPECT_EQ(UpdateAddress(TIniFile(path)), "http://h/update.txt");
}

// Receives what the desktop's URL handler would open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // setUrlHandler is given this slot's name as a string and calls it through the meta-object, so
    // a rename here must be made there too; the compiler would not notice.
    void Open(const QUrl& url) { opened.push_back(url); }
};

TEST(AboutBox, ShowsItsTextsOpensItsLinksAndComesBackWhenOpenedTwice) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "Open");
    TfrmAbout about;
    about.ShowAgain();
    EXPECT_FALSE(about.isModal());
    EXPECT_EQ(about.windowTitle().toStdString(), "About ...");
    EXPECT_EQ(test::Find<QLabel>(&about, "lblinfo1")->text().toStdString(),
              "Halvik FTP Server Version 0.96");
    QLabel* home = test::Find<QLabel>(&about, "Label6");
    EXPECT_EQ(home->cursor().shape(), Qt::PointingHandCursor);
    test::Click(home);
    test::Click(test::Find<QLabel>(&about, "Label5"));
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0].toString().toStdString(), kHomePageUrl);
    EXPECT_EQ(catcher.opened[1].toString().toStdString(), "mailto:" + std::string(kEMailAddress));
    // about lives on the stack, so closing may only hide it; the same object is shown again below.
    test::Click(test::Find<QPushButton>(&about, "Button1"));
    EXPECT_FALSE(about.isVisible());
    about.ShowAgain();
    EXPECT_TRUE(about.isVisible());
    // Handlers are registered for the whole process, so they are removed before catcher goes out
    // of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

// The address comes from the constant, so only the wording around it is fixed here.
TEST(OnlineHelp, PointsToTheHelpPage) {
    EXPECT_EQ(test::MessageOf([] { ShowOnlineHelp(nullptr); }),
              "For help, you can go see to\n" + std::string(kOnlineHelpUrl) + " for Online Help");
}

}  // namespace
}  // namespace halvik

#include "update_check_test.moc"
