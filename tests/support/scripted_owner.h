#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/ftp_server.h"
#include "engine/owner_relay.h"
#include "engine/server_owner.h"

namespace halvik::test {

// The server's owner as a test scripts it: each operation runs the function of its name when the
// test set one, else passes the event on to the owner the server had before (the server's own
// defaults, or the policy a fixture attached). Setting a function back to nullptr restores that.
//
// Made after the server and gone before it: it takes the server over when it is made and gives
// the previous owner back at its end.
class TScriptedOwner {
public:
    // The owner is read in the initializer list, before SetOwner in the body replaces it, so next_
    // refers to the earlier owner and not to this object's own relay. It is held by reference only
    // and must outlive this object.
    explicit TScriptedOwner(TFtpServer& server)
        : server_(server), next_(server.Owner()), relay_(*this) {
        // Called in the body because relay_ is complete by then. The functions are all still
        // empty, so an event arriving before the test sets one takes the fallback branch.
        server_.SetOwner(&relay_);
    }
    // The body runs before the members are destroyed, so the server is pointed away from relay_
    // while it still exists. Scripted owners stacked on one server must end in reverse order: if A
    // is made first and B second, B's next_ is A's relay, which B puts back here and which must
    // therefore still be alive.
    ~TScriptedOwner() { server_.SetOwner(&next_); }
    // A memberwise copy would hold a relay whose script_ still refers to the source object, so
    // functions set on the copy would not be the ones consulted.
    TScriptedOwner(const TScriptedOwner&) = delete;
    TScriptedOwner& operator=(const TScriptedOwner&) = delete;

    // The owner an unset function passes the event to.
    TFtpServerOwner& Next() const { return next_; }

    std::function<void()> OnStart;
    std::function<void()> OnStop;
    std::function<bool(const std::string& peerAddress)> OnAdmit;
    std::function<void(TFtpCtrlSocket& client)> OnClientConnect;
    std::function<void(TFtpCtrlSocket& client)> OnClientDisconnect;
    std::function<void(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                       TFtpString& answer)>
        OnClientCommand;
    std::function<void(TFtpCtrlSocket& client, TFtpString& answer)> OnAnswerToClient;
    std::function<void(TFtpCtrlSocket& client, const TFtpString& keyword, TFtpRefusal refusal)>
        OnCommandRefused;
    std::function<void(TFtpCtrlSocket& client, const TFtpString& userName,
                       const TFtpString& password, bool& authenticated)>
        OnAuthenticate;
    using TDirectoryCheck =
        std::function<void(TFtpCtrlSocket& client, const TFtpString& directory, bool& allowed)>;
    TDirectoryCheck OnChangeDirectory;
    TDirectoryCheck OnMakeDirectory;
    using TValidate =
        std::function<void(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed)>;
    TValidate OnValidateGet;
    TValidate OnValidatePut;
    TValidate OnValidateDele;
    TValidate OnValidateRmd;
    TValidate OnValidateRnFr;
    TValidate OnValidateRnTo;
    std::function<void(TFtpCtrlSocket& client, TFtpString& filePath, TFactsAccess access,
                       bool& allowed)>
        OnValidateFacts;
    std::function<void(TFtpCtrlSocket& client, TFtpString& fileName)> OnGetUniqueFileName;
    using TListing =
        std::function<void(TFtpCtrlSocket& client, TFtpString& directory, bool detailed)>;
    TListing OnBuildDirectory;
    TListing OnAlterDirectory;
    std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& path,
                       std::string& facts, bool& found)>
        OnObjectFacts;
    using TDataSession =
        std::function<void(TFtpCtrlSocket& client, TAsyncSocket& data, std::uint16_t error)>;
    TDataSession OnStorSessionConnected;
    TDataSession OnStorSessionClosed;
    TDataSession OnRetrSessionConnected;
    TDataSession OnRetrSessionClosed;
    std::function<void(TFtpCtrlSocket& client, TAsyncSocket& data, const char* buf, int len,
                       std::uint16_t error)>
        OnStorDataAvailable;
    TDataSession OnRetrDataSent;
    std::function<void(TFtpCtrlSocket& client, const std::string& reason)> OnTlsFailure;
    std::function<void(TFtpCtrlSocket& client, const std::string& reason)> OnDataTlsFailure;
    std::function<void(TFtpCtrlSocket& client, const std::string& text)> OnNotice;

private:
    class TRelay final : public TFtpServerOwnerRelay {
    public:
        // Reads script.next_ while the enclosing object is still being constructed, which works
        // because next_ is initialized before relay_.
        explicit TRelay(TScriptedOwner& script)
            : TFtpServerOwnerRelay(script.next_), script_(script) {}

        void OnStart() override {
            script_.OnStart ? script_.OnStart() : TFtpServerOwnerRelay::OnStart();
        }
        void OnStop() override {
            script_.OnStop ? script_.OnStop() : TFtpServerOwnerRelay::OnStop();
        }
        bool OnAdmit(const std::string& peerAddress) override {
            return script_.OnAdmit ? script_.OnAdmit(peerAddress)
                                   : TFtpServerOwnerRelay::OnAdmit(peerAddress);
        }
        void OnClientConnect(TFtpCtrlSocket& client) override {
            script_.OnClientConnect ? script_.OnClientConnect(client)
                                    : TFtpServerOwnerRelay::OnClientConnect(client);
        }
        void OnClientDisconnect(TFtpCtrlSocket& client) override {
            script_.OnClientDisconnect ? script_.OnClientDisconnect(client)
                                       : TFtpServerOwnerRelay::OnClientDisconnect(client);
        }
        void OnClientCommand(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer) override {
            script_.OnClientCommand
                ? script_.OnClientCommand(client, keyword, params, answer)
                : TFtpServerOwnerRelay::OnClientCommand(client, keyword, params, answer);
        }
        void OnAnswerToClient(TFtpCtrlSocket& client, TFtpString& answer) override {
            script_.OnAnswerToClient ? script_.OnAnswerToClient(client, answer)
                                     : TFtpServerOwnerRelay::OnAnswerToClient(client, answer);
        }
        void OnCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                              TFtpRefusal refusal) override {
            script_.OnCommandRefused
                ? script_.OnCommandRefused(client, keyword, refusal)
                : TFtpServerOwnerRelay::OnCommandRefused(client, keyword, refusal);
        }
        void OnAuthenticate(TFtpCtrlSocket& client, const TFtpString& userName,
                            const TFtpString& password, bool& authenticated) override {
            script_.OnAuthenticate
                ? script_.OnAuthenticate(client, userName, password, authenticated)
                : TFtpServerOwnerRelay::OnAuthenticate(client, userName, password, authenticated);
        }
        void OnChangeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                               bool& allowed) override {
            script_.OnChangeDirectory
                ? script_.OnChangeDirectory(client, directory, allowed)
                : TFtpServerOwnerRelay::OnChangeDirectory(client, directory, allowed);
        }
        void OnMakeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                             bool& allowed) override {
            script_.OnMakeDirectory
                ? script_.OnMakeDirectory(client, directory, allowed)
                : TFtpServerOwnerRelay::OnMakeDirectory(client, directory, allowed);
        }
        void OnValidateFacts(TFtpCtrlSocket& client, TFtpString& filePath, TFactsAccess access,
                             bool& allowed) override {
            script_.OnValidateFacts
                ? script_.OnValidateFacts(client, filePath, access, allowed)
                : TFtpServerOwnerRelay::OnValidateFacts(client, filePath, access, allowed);
        }
        void OnValidateGet(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidateGet ? script_.OnValidateGet(client, filePath, allowed)
                                  : TFtpServerOwnerRelay::OnValidateGet(client, filePath, allowed);
        }
        void OnValidatePut(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidatePut ? script_.OnValidatePut(client, filePath, allowed)
                                  : TFtpServerOwnerRelay::OnValidatePut(client, filePath, allowed);
        }
        void OnValidateDele(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidateDele
                ? script_.OnValidateDele(client, filePath, allowed)
                : TFtpServerOwnerRelay::OnValidateDele(client, filePath, allowed);
        }
        void OnValidateRmd(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidateRmd ? script_.OnValidateRmd(client, filePath, allowed)
                                  : TFtpServerOwnerRelay::OnValidateRmd(client, filePath, allowed);
        }
        void OnValidateRnFr(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidateRnFr
                ? script_.OnValidateRnFr(client, filePath, allowed)
                : TFtpServerOwnerRelay::OnValidateRnFr(client, filePath, allowed);
        }
        void OnValidateRnTo(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override {
            script_.OnValidateRnTo
                ? script_.OnValidateRnTo(client, filePath, allowed)
                : TFtpServerOwnerRelay::OnValidateRnTo(client, filePath, allowed);
        }
        void OnGetUniqueFileName(TFtpCtrlSocket& client, TFtpString& fileName) override {
            script_.OnGetUniqueFileName
                ? script_.OnGetUniqueFileName(client, fileName)
                : TFtpServerOwnerRelay::OnGetUniqueFileName(client, fileName);
        }
        void OnBuildDirectory(TFtpCtrlSocket& client, TFtpString& directory,
                              bool detailed) override {
            script_.OnBuildDirectory
                ? script_.OnBuildDirectory(client, directory, detailed)
                : TFtpServerOwnerRelay::OnBuildDirectory(client, directory, detailed);
        }
        void OnAlterDirectory(TFtpCtrlSocket& client, TFtpString& directory,
                              bool detailed) override {
            script_.OnAlterDirectory
                ? script_.OnAlterDirectory(client, directory, detailed)
                : TFtpServerOwnerRelay::OnAlterDirectory(client, directory, detailed);
        }
        void OnObjectFacts(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& path,
                           std::string& facts, bool& found) override {
            script_.OnObjectFacts
                ? script_.OnObjectFacts(sender, client, path, facts, found)
                : TFtpServerOwnerRelay::OnObjectFacts(sender, client, path, facts, found);
        }
        void OnStorSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                    std::uint16_t error) override {
            script_.OnStorSessionConnected
                ? script_.OnStorSessionConnected(client, data, error)
                : TFtpServerOwnerRelay::OnStorSessionConnected(client, data, error);
        }
        void OnStorSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                                 std::uint16_t error) override {
            script_.OnStorSessionClosed
                ? script_.OnStorSessionClosed(client, data, error)
                : TFtpServerOwnerRelay::OnStorSessionClosed(client, data, error);
        }
        void OnRetrSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                    std::uint16_t error) override {
            script_.OnRetrSessionConnected
                ? script_.OnRetrSessionConnected(client, data, error)
                : TFtpServerOwnerRelay::OnRetrSessionConnected(client, data, error);
        }
        void OnRetrSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                                 std::uint16_t error) override {
            script_.OnRetrSessionClosed
                ? script_.OnRetrSessionClosed(client, data, error)
                : TFtpServerOwnerRelay::OnRetrSessionClosed(client, data, error);
        }
        void OnStorDataAvailable(TFtpCtrlSocket& client, TAsyncSocket& data, const char* buf,
                                 int len, std::uint16_t error) override {
            script_.OnStorDataAvailable
                ? script_.OnStorDataAvailable(client, data, buf, len, error)
                : TFtpServerOwnerRelay::OnStorDataAvailable(client, data, buf, len, error);
        }
        void OnRetrDataSent(TFtpCtrlSocket& client, TAsyncSocket& data,
                            std::uint16_t error) override {
            script_.OnRetrDataSent ? script_.OnRetrDataSent(client, data, error)
                                   : TFtpServerOwnerRelay::OnRetrDataSent(client, data, error);
        }
        void OnTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override {
            script_.OnTlsFailure ? script_.OnTlsFailure(client, reason)
                                 : TFtpServerOwnerRelay::OnTlsFailure(client, reason);
        }
        void OnDataTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override {
            script_.OnDataTlsFailure ? script_.OnDataTlsFailure(client, reason)
                                     : TFtpServerOwnerRelay::OnDataTlsFailure(client, reason);
        }
        void OnNotice(TFtpCtrlSocket& client, const std::string& text) override {
            script_.OnNotice ? script_.OnNotice(client, text)
                             : TFtpServerOwnerRelay::OnNotice(client, text);
        }

    private:
        // Stays valid for the relay's whole life because the relay is a member of the object it
        // refers to.
        TScriptedOwner& script_;
    };

    // Not owned. The destructor calls SetOwner through it, so the server must still exist then.
    TFtpServer& server_;
    TFtpServerOwner& next_;
    // Keep this declared after next_: members are initialized in declaration order, whatever the
    // initializer list says, and the relay's constructor passes next_ to its base.
    TRelay relay_;
};

}  // namespace halvik::test
