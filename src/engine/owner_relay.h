/*
 * Passes server events straight on to one other owner object, so that a derived class can step in
 * at a chosen event and leave the rest alone. Arguments go through as the very references
 * received: a flag, path or answer that the next owner changes is changed for the server too, with
 * nothing to copy back. The relay keeps no state beyond its reference and catches nothing, so
 * exceptions also reach the caller as they are. In an override, edits made before calling the
 * relay's operation are seen by the next owner; edits made after it have the last word.
 */
#pragma once

#include <cstdint>
#include <string>

#include "engine/server_owner.h"

namespace halvik {

// An owner that hands every operation to another one: derive from it and override what the
// derived owner adds (a host's start and stop, a probe), calling the relay's own operation to
// pass the event on. This is how a second party hears the engine's events: the server still has
// one owner. next must outlive the relay; the relay never owns it.
class TFtpServerOwnerRelay : public TFtpServerOwner {
public:
    // next may itself be a relay, so several can be stacked; the outermost one then hears an event
    // first.
    explicit TFtpServerOwnerRelay(TFtpServerOwner& next) : next_(next) {}

    void OnStart() override { next_.OnStart(); }
    void OnStop() override { next_.OnStop(); }
    // The one operation here that answers by return value: an override with a check of its own has
    // to combine both results, and returning false without making this call leaves next_ unaware
    // of the peer.
    bool OnAdmit(const std::string& peerAddress) override { return next_.OnAdmit(peerAddress); }
    void OnClientConnect(TFtpCtrlSocket& client) override { next_.OnClientConnect(client); }
    void OnClientDisconnect(TFtpCtrlSocket& client) override { next_.OnClientDisconnect(client); }
    void OnClientCommand(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                         TFtpString& answer) override {
        next_.OnClientCommand(client, keyword, params, answer);
    }
    void OnClientLinesHandled(TFtpCtrlSocket& client) override {
        next_.OnClientLinesHandled(client);
    }
    void OnClientNamed(TFtpCtrlSocket& client) override { next_.OnClientNamed(client); }
    void OnAnswerToClient(TFtpCtrlSocket& client, TFtpString& answer) override {
        next_.OnAnswerToClient(client, answer);
    }
    void OnCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                          TFtpRefusal refusal) override {
        next_.OnCommandRefused(client, keyword, refusal);
    }
    // The relay sets no verdict of its own: if next_ leaves authenticated untouched, the value the
    // caller put there stands.
    void OnAuthenticate(TFtpCtrlSocket& client, const TFtpString& userName,
                        const TFtpString& password, bool& authenticated) override {
        next_.OnAuthenticate(client, userName, password, authenticated);
    }
    // CommandChangeDir calls this with allowed already true and the new directory already current,
    // and directory refers to the client's own CurrentDirectory, not to a copy. Setting allowed to
    // false, or throwing a std::exception through the relay, makes it put the old directory back.
    void OnChangeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                           bool& allowed) override {
        next_.OnChangeDirectory(client, directory, allowed);
    }
    void OnMakeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                         bool& allowed) override {
        next_.OnMakeDirectory(client, directory, allowed);
    }
    // filePath is writable, unlike the directory given to OnChangeDirectory and OnMakeDirectory,
    // so a path rewritten by next_ is what the caller finds afterwards.
    void OnValidateGet(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidateGet(client, filePath, allowed);
    }
    void OnValidatePut(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidatePut(client, filePath, allowed);
    }
    void OnValidateDele(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidateDele(client, filePath, allowed);
    }
    void OnValidateRmd(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidateRmd(client, filePath, allowed);
    }
    void OnValidateRnFr(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidateRnFr(client, filePath, allowed);
    }
    void OnValidateRnTo(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
        next_.OnValidateRnTo(client, filePath, allowed);
    }
    void OnValidateFacts(TFtpCtrlSocket& client, TFtpString& filePath, TFactsAccess access,
                         bool& allowed) override {
        next_.OnValidateFacts(client, filePath, access, allowed);
    }
    void OnGetUniqueFileName(TFtpCtrlSocket& client, TFtpString& fileName) override {
        next_.OnGetUniqueFileName(client, fileName);
    }
    void OnBuildDirectory(TFtpCtrlSocket& client, TFtpString& directory, bool detailed) override {
        next_.OnBuildDirectory(client, directory, detailed);
    }
    void OnAlterDirectory(TFtpCtrlSocket& client, TFtpString& directory, bool detailed) override {
        next_.OnAlterDirectory(client, directory, detailed);
    }
    // facts and found are both results: an override that fills them itself and skips this call has
    // to set the two together.
    void OnObjectFacts(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& path,
                       std::string& facts, bool& found) override {
        next_.OnObjectFacts(sender, client, path, facts, found);
    }
    void OnStorSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                std::uint16_t error) override {
        next_.OnStorSessionConnected(client, data, error);
    }
    void OnStorSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                             std::uint16_t error) override {
        next_.OnStorSessionClosed(client, data, error);
    }
    void OnRetrSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                std::uint16_t error) override {
        next_.OnRetrSessionConnected(client, data, error);
    }
    void OnRetrSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                             std::uint16_t error) override {
        next_.OnRetrSessionClosed(client, data, error);
    }
    // buf is handed on without a copy, so next_ reads the caller's own buffer, and len has to go
    // on matching it if an override passes on something else.
    void OnStorDataAvailable(TFtpCtrlSocket& client, TAsyncSocket& data, const char* buf, int len,
                             std::uint16_t error) override {
        next_.OnStorDataAvailable(client, data, buf, len, error);
    }
    void OnRetrDataSent(TFtpCtrlSocket& client, TAsyncSocket& data, std::uint16_t error) override {
        next_.OnRetrDataSent(client, data, error);
    }
    void OnTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override {
        next_.OnTlsFailure(client, reason);
    }
    void OnDataTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override {
        next_.OnDataTlsFailure(client, reason);
    }
    void OnNotice(TFtpCtrlSocket& client, const std::string& text) override {
        next_.OnNotice(client, text);
    }

private:
    // A reference cannot be rebound, so the target is fixed for the relay's life. It is private:
    // an override passes an event on through the qualified name, as in
    // TFtpServerOwnerRelay::OnStart(), because the unqualified call would be virtual and recurse
    // into itself.
    TFtpServerOwner& next_;
};

}  // namespace halvik
