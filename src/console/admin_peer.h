#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvik {

// Who is at the other end of a Unix socket, as the kernel vouches for it (SO_PEERCRED).
struct TPeerCredentials {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;  // the peer's primary group
};

// Who may use the admin endpoint: root, the server's own user, and the members of one group.
struct TAdminAccess {
    uid_t ServerUid = 0;
    gid_t Group = 0;
};

// The groups an account belongs to (its primary one and its supplementary ones), by its uid;
// empty when the uid names no account. Injected so the judgement is tested from tables.
using TGroupLookup = std::function<std::vector<gid_t>(uid_t uid, gid_t primaryGroup)>;

enum class TPeerVerdict { Root, ServerUser, GroupMember, Refused };

// Root and the server's user without a look-up; otherwise a member of access.Group by its
// primary group or by the account's groups.
TPeerVerdict JudgePeer(const TPeerCredentials& peer, const TAdminAccess& access,
                       const TGroupLookup& groupsOf);

// The kernel's word on the peer of a connected Unix socket; nothing when it has none.
std::optional<TPeerCredentials> PeerCredentialsOf(int socketDescriptor);
// The groups of the account with the uid from the user database (getpwuid_r, getgrouplist).
std::vector<gid_t> SystemGroupsOf(uid_t uid, gid_t primaryGroup);
// A group by its name or number; nothing when there is none.
std::optional<gid_t> GroupNamed(const std::string& name);

}  // namespace halvik
