/*
 * Runs upload actions with real small programs and checks the log lines that report them.
 * Configure sets the server's command and its limits, Submit starts the action or queues it, and
 * results arrive through the log callback while the Qt event loop turns. The tests collect those
 * lines in lines_, turn the loop with RunUntil, and sort the lines before comparing, since the
 * order in which programs end is not fixed.
 */
#include "console/upload_actions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvik {
namespace {

TEST(UploadActionTexts, WebhookAddressesChecked) {
    EXPECT_TRUE(WebhookUrl("http://127.0.0.1:8080/hook"));
    EXPECT_TRUE(WebhookUrl("https://example.com/x?y=1"));
    for (const char* bad :
         {"", "ftp://host/", "file:///etc/passwd", "http://", "hook", "http:/x"}) {
        EXPECT_FALSE(WebhookUrl(bad)) << bad;
    }
}

class UploadActionsTest : public ::testing::Test {
protected:
    // Child processes report through an event loop, which needs an application object.
    // QCoreApplication keeps referring to argc and argv, so they are static like the application
    // itself.
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "console_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    // Runs the loop until done or 20 s have passed.
    static bool RunUntil(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }
    TUploadFinished Upload(std::string path) {
        TUploadFinished upload;
        upload.Account = "bob";
        upload.HostPath = std::move(path);
        return upload;
    }
    std::vector<std::string> lines_;
};

TEST_F(UploadActionsTest, AtMostAtOnceRunTheQueueIsBoundedAndTheRestAreDropped) {
    auto actions = std::make_unique<TUploadActions>(
        [this](const std::string& line) { lines_.push_back(line); });
    actions->Configure({{"sleep", "100"}, std::nullopt, 2, 60});
    const std::size_t extra = 3;
    // The loop submits 2 + 1000 + 3 = 1005 uploads without turning the event loop. /f0 and /f1
    // run, /f2 to /f1001 wait, and /f1002 is the first to be dropped.
    for (std::size_t i = 0; i < 2 + TUploadActions::kQueueBound + extra; ++i) {
        actions->Submit(Upload("/f" + std::to_string(i)));
    }
    EXPECT_EQ(actions->Running(), 2u);
    EXPECT_EQ(actions->Queued(), TUploadActions::kQueueBound);
    ASSERT_EQ(lines_.size(), extra);
    EXPECT_EQ(lines_.front(), "Upload action dropped, 1000 waiting already: /f1002");
    actions.reset();  // the running programs end with it
}

TEST_F(UploadActionsTest, TheAccountsOwnActionWinsAndABadOneIsLogged) {
    TUploadActions actions([this](const std::string& line) { lines_.push_back(line); });
    actions.Configure({{"false"}, std::nullopt, 4, 60});
    TUploadFinished own = Upload("/own");
    own.Action = "echo 'mine\x1b'";
    TUploadFinished bad = Upload("/bad");
    // The open quote makes this no command line. The server's "false" must not run in its place,
    // so /bad adds two complaints and no exit line, four lines in all.
    bad.Action = "echo 'open";
    bad.Webhook = "gopher://x";
    actions.Submit(Upload("/server"));
    actions.Submit(own);
    actions.Submit(bad);
    ASSERT_TRUE(RunUntil([&] { return actions.Running() == 0 && lines_.size() >= 4; }));
    std::sort(lines_.begin(), lines_.end());
    EXPECT_EQ(lines_,
              (std::vector<std::string>{
                  "Upload action echo for /own: exit 0: mine\x1B",  // the log escapes the ESC
                  "Upload action false for /server: exit 1",
                  "UploadAction of bob is no command line; not run",
                  "UploadWebhook of bob is no http or https address; not posted",
              }));
}

TEST_F(UploadActionsTest, AProgramThatCannotStartOrRunsTooLongIsLogged) {
    TUploadActions actions([this](const std::string& line) { lines_.push_back(line); });
    actions.Configure({{"/nonexistent/program"}, std::nullopt, 4, 1});
    actions.Submit(Upload("/a"));
    // The new settings count for later submits; /a still reports the program that was set when it
    // was submitted. The last value is the time limit in seconds, which ends the sleep after 1 s.
    actions.Configure({{"sleep", "100"}, std::nullopt, 4, 1});
    actions.Submit(Upload("/b"));
    ASSERT_TRUE(RunUntil([&] { return actions.Running() == 0; }));
    // Both lines share a beginning, and '/' sorts before 's', so the program that could not start
    // comes first.
    std::sort(lines_.begin(), lines_.end());
    ASSERT_EQ(lines_.size(), 2u);
    // rfind with position 0 tests the beginning only; the reason after it is the system's text and
    // is left open.
    EXPECT_EQ(lines_[0].rfind("Upload action /nonexistent/program for /a: not started: ", 0), 0u)
        << lines_[0];
    EXPECT_EQ(lines_[1], "Upload action sleep for /b: stopped after 1 s");
}

}  // namespace
}  // namespace halvik
