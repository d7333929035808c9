#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "engine/ftp_server.h"
#include "loopback_client.h"
#include "scripted_owner.h"

namespace halvik::test {

// The engine on 127.0.0.1 with C: a fresh folder and one client logged in: every log-in is
// accepted with home C:\. Subclasses script the owner's other operations in InstallOwner.
class LoggedInEngineTest : public ::testing::Test {
protected:
    // Runs before the server starts.
    virtual void InstallOwner() {}

    void SetUp() override {
        server_.Addr = "127.0.0.1";
        server_.Port = "0";
        server_.FileSystem.SetDrives({{'C', folder_.Path().string()}});
        owner_.OnAuthenticate = [](TFtpCtrlSocket& client, const TFtpString&, const TFtpString&,
                                   bool& ok) {
            client.SetHome("C:\\");
            ok = true;
        };
        InstallOwner();
        server_.Start();
        client_ = std::make_unique<LoopbackClient>(server_.ListeningPort());
        client_->ReadLine();
        client_->Command("USER u");
        EXPECT_EQ(client_->Command("PASS p"), "230 User u logged in.");
        session_ = server_.ClientAt(0);
    }

    // A passive data connection, opened before the transfer command.
    std::unique_ptr<LoopbackClient> OpenPassive() {
        const std::string reply = client_->Command("PASV");
        const std::uint16_t port = PassivePort(reply);
        EXPECT_NE(port, 0) << reply;
        return std::make_unique<LoopbackClient>(port);
    }

    testing::TempFolder folder_;
    TFtpServer server_;
    TScriptedOwner owner_{server_};  // after the server: it goes first
    std::unique_ptr<LoopbackClient> client_;
    TFtpCtrlSocket* session_ = nullptr;
};

}  // namespace halvik::test
