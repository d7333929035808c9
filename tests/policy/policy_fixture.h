#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "console/event_log.h"
#include "engine/ftp_server.h"
#include "loopback_client.h"
#include "policy/account_policy.h"

namespace halvik::policytest {

// The clock of the server, its sessions, the log and the policy; tests move it by hand.
inline TDateTime gNow = 0;
inline TDateTime TestClock() {
    return gNow;
}

inline TDateTime At(int h, int m, int s, int day = 1) {
    TDateTimeParts p;
    p.Year = 2024;
    p.Month = 5;
    p.Day = day;
    p.Hour = h;
    p.Minute = m;
    p.Second = s;
    return EncodeDateTime(p);
}

// A server on 127.0.0.1 with the policy attached. Drive C: is the folder c/, D: is d/ of a
// fresh temporary folder; config.ini and users.ini live in prog/.
class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = At(10, 0, 0);
        for (const char* sub : {"c", "d", "prog"}) {
            std::filesystem::create_directories(dir_.Path() / sub);
        }
        server_.Addr = "127.0.0.1";
        server_.Port = "0";
        server_.Banner = std::string(kServerBanner);
        server_.Clock = TestClock;
        server_.FailedLoginDelayMs = 0;  // late all the same: at the loop's next turn
        server_.FileSystem.SetDrives({{'C', dir_.File("c")}, {'D', dir_.File("d")}});
        policy_ = std::make_unique<TAccountPolicy>(
            server_, [this](const std::string& text) { log_.WriteLog(text); }, TestClock);
        policy_->ProgramFolder = Prog();
        policy_->Encryption = false;
        Config("[Setup]\n");
        server_.Start();
    }

    std::string Prog() const { return dir_.File("prog") + "/"; }
    // Writes a file below the temporary folder (c/FTP/A.TXT, say), making its folders.
    void Put(const std::string& relative, const std::string& text = "") {
        const auto path = dir_.Path() / relative;
        std::filesystem::create_directories(path.parent_path());
        testing::WriteFileText(path.string(), text);
    }
    void MakeDir(const std::string& relative) {
        std::filesystem::create_directories(dir_.Path() / relative);
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(dir_.Path() / relative);
    }
    std::string Host(const std::string& relative) const { return dir_.File(relative); }
    void Users(const std::string& text) { testing::WriteFileText(Prog() + "users.ini", text); }
    void Config(const std::string& text) { testing::WriteFileText(Prog() + "config.ini", text); }

    std::unique_ptr<test::LoopbackClient> Connect() {
        auto client = std::make_unique<test::LoopbackClient>(server_.ListeningPort());
        EXPECT_EQ(client->ReadLine(), kServerBanner);
        return client;
    }
    // Connects and logs in; expects the engine's acceptance.
    std::unique_ptr<test::LoopbackClient> LogIn(const std::string& user,
                                                const std::string& pass = "pw") {
        auto client = Connect();
        client->Command("USER " + user);
        EXPECT_EQ(client->Command("PASS " + pass), "230 User " + user + " logged in.");
        return client;
    }

    // Runs a command that uses a passive data connection; returns the bytes of the data
    // connection and leaves the closing reply in *closing.
    std::string Transfer(test::LoopbackClient& ctrl, const std::string& command,
                         const std::string& upload = "", std::string* opening = nullptr,
                         std::string* closing = nullptr);

    // The log's lines without their time stamps.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : log_.Lines()) {
            const auto cut = line.find("] - ");
            texts.push_back(cut == std::string::npos ? line : line.substr(cut + 4));
        }
        return texts;
    }
    void ClearLog() { log_.Clear(); }
    bool WaitForLog(const std::string& text) {
        return test::PumpUntil([&] {
            for (const std::string& t : LogTexts()) {
                if (t == text) {
                    return true;
                }
            }
            return false;
        });
    }

    testing::TempFolder dir_;
    TFtpServer server_;
    TEventLog log_{dir_.File("prog") + "/", TestClock};
    std::unique_ptr<TAccountPolicy> policy_;
};

}  // namespace halvik::policytest
