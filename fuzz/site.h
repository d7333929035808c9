#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/entries.h"
#include "console/event_log.h"
#include "engine/ftp_server.h"
#include "platform/memory_files.h"
#include "policy/account_policy.h"
#include "scratch.h"

namespace halvik::fuzz {

// The server with the handlers a harness calls directly, as the command table would.
class TFuzzServer : public TFtpServer {
public:
    using TFtpServer::CommandCDUP;
    using TFtpServer::CommandCWD;
};

// A folder that grants something, in drive form (ending in '\'), upper-cased as access entries
// compare it, and on the host (no '/' at the end).
struct TGrant {
    std::string folder;
    std::string upperFolder;
    std::string host;
};

struct TSiteAccount {
    std::string name;
    std::string home;
    bool virtualView = false;
};

// The site the engine targets serve: drive C: is c/ and D: is d/ of a tree held in memory (no
// call of the disk per command, and putting it back after a change costs a copy), config.ini and
// users.ini are in prog/ of a scratch folder, and the account policy is attached to the server.
// site.cpp lists the folders, files and accounts.
//
// Every folder holds a marker file "@" + its path below the scratch folder with "." for "/", so a
// listing tells which host folder it shows; every file outside all grants is kOutsideSize bytes
// long, so a SIZE answer tells when one was reached.
//
// Made on first use together with the Qt application its sockets need; lives as long as the
// process. Runs on the event loop's thread only.
class TSite {
public:
    static constexpr std::int64_t kOutsideSize = 31337;

    static TSite& Instance();

    TFuzzServer& Server() { return *server_; }
    TAccountPolicy& Policy() { return *policy_; }
    // Starts listening on 127.0.0.1, once: the engine serves sessions while it listens.
    void Listen();

    // "fuzz" (plain view), "view" (virtual view) and "anonymous", all with password "pw".
    const std::vector<TSiteAccount>& Accounts() const { return accounts_; }

    // The folders (drive form, ending in '\') whose access entries or links grant right to
    // "fuzz" and "view"; for listings, every folder an entry or link lets them into.
    const std::vector<TGrant>& Grants(TRight right) const;
    const std::vector<TGrant>& ListingGrants() const { return listingGrants_; }

    // Why drivePath lies outside every one of folders, or nothing when it lies in or below one
    // of them, or names nothing on the host (no drive form, or a drive that is not mapped).
    // Inside means inside both as text (compared upper-cased, as access entries are) and as the
    // host object it names.
    std::optional<std::string> Outside(std::string_view drivePath,
                                       const std::vector<TGrant>& folders) const;
    // Why the host folder a listing item marks lies outside every one of folders; nothing when
    // the item is no marker or its folder lies in or below one of them.
    std::optional<std::string> MarkedOutside(std::string_view itemName,
                                             const std::vector<TGrant>& folders) const;

    // Whether drivePath names an existing folder on the host.
    bool IsHostFolder(std::string_view drivePath) const;

    // Puts back every folder and file as made at start when anything has written to them since.
    void Restore();

private:
    TSite();
    void MakeFolders();
    void MakeFiles();
    void WriteProgramFiles() const;
    TGrant GrantOf(std::string_view folder) const;
    void CollectGrants();

    TScratch scratch_{"site"};
    std::shared_ptr<TMemoryFiles> files_;
    std::unique_ptr<TFuzzServer> server_;
    std::unique_ptr<TEventLog> log_;
    std::unique_ptr<TAccountPolicy> policy_;
    std::vector<TSiteAccount> accounts_;
    std::map<TRight, std::vector<TGrant>> grants_;
    std::vector<TGrant> listingGrants_;
    std::vector<TGrant> anyGrants_;
    std::map<std::string, std::string, std::less<>> markers_;  // item name -> host folder
};

}  // namespace halvik::fuzz
