/*
 * Checks who may use the admin socket, from the kernel's word on the peer's identity to the
 * verdict. The decision is tested with a made-up group look-up that counts its calls, so no real
 * accounts are needed. The other tests ask the running system about the test process itself and
 * about group 0.
 */
#include "console/admin_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace halvik {
namespace {

// Root and the server's user are let in without a look-up; anyone else by the admin group,
// as their primary group or as one of their account's groups.
TEST(AdminPeerTest, RootTheServerUserAndTheGroupAreLetIn) {
    // The server runs as user 1001 and the admin group is 500. Only user 1000 gets that group from
    // the look-up, so the last row, whose groups are just 27, is refused.
    const TAdminAccess access{1001, 500};
    int lookups = 0;
    const TGroupLookup groupsOf = [&lookups](uid_t uid, gid_t primary) {
        ++lookups;
        if (uid == 1000) {
            return std::vector<gid_t>{primary, 27, 500};
        }
        return std::vector<gid_t>{primary};
    };
    struct Row {
        uid_t uid;
        gid_t gid;
        TPeerVerdict verdict;
        int lookups;
    } rows[] = {
        {0, 0, TPeerVerdict::Root, 0},
        {0, 999, TPeerVerdict::Root, 0},
        {1001, 1001, TPeerVerdict::ServerUser, 0},
        {1002, 500, TPeerVerdict::GroupMember, 0},
        {1000, 1000, TPeerVerdict::GroupMember, 1},
        {65534, 65534, TPeerVerdict::Refused, 1},
        {1003, 27, TPeerVerdict::Refused, 1},
    };
    for (const Row& row : rows) {
        lookups = 0;
        EXPECT_EQ(JudgePeer({1, row.uid, row.gid}, access, groupsOf), row.verdict) << row.uid;
        EXPECT_EQ(lookups, row.lookups) << row.uid;
    }
}

TEST(AdminPeerTest, TheKernelNamesThePeerOfASocketPair) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto peer = PeerCredentialsOf(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    // Checked after both ends are closed, since a failing ASSERT leaves the test at once and would
    // leak them.
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Uid, ::getuid());
    EXPECT_EQ(peer->Gid, ::getgid());
    EXPECT_EQ(peer->Pid, ::getpid());
    EXPECT_FALSE(PeerCredentialsOf(-1));
}

TEST(AdminPeerTest, GroupsByNameOrNumber) {
    EXPECT_EQ(GroupNamed("0"), gid_t{0});
    EXPECT_EQ(GroupNamed("root"), gid_t{0});
    EXPECT_EQ(GroupNamed("no-such-group-here"), std::nullopt);
    EXPECT_EQ(GroupNamed(""), std::nullopt);
    // The primary group must be in the result.
    const std::vector<gid_t> own = SystemGroupsOf(::getuid(), ::getgid());
    EXPECT_NE(std::find(own.begin(), own.end(), ::getgid()), own.end());
}

}  // namespace
}  // namespace halvik
