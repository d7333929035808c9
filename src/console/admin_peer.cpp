/*
 * Finds out who is at the other end of a Unix socket and whether that account may use the admin
 * endpoint. PeerCredentialsOf supplies what JudgePeer weighs, SystemGroupsOf can serve as its
 * group look-up, and GroupNamed turns a configured group into the number it compares. Failed
 * look-ups come back empty rather than as exceptions.
 */
#include "console/admin_peer.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace halvik {

TPeerVerdict JudgePeer(const TPeerCredentials& peer, const TAdminAccess& access,
                       const TGroupLookup& groupsOf) {
    if (peer.Uid == 0) {
        return TPeerVerdict::Root;
    }
    if (peer.Uid == access.ServerUid) {
        return TPeerVerdict::ServerUser;
    }
    if (peer.Gid == access.Group) {
        return TPeerVerdict::GroupMember;
    }
    // Reached when the cheap comparisons fail, as this may query the user database; an empty list
    // means refusal.
    const std::vector<gid_t> groups = groupsOf(peer.Uid, peer.Gid);
    return std::find(groups.begin(), groups.end(), access.Group) != groups.end()
               ? TPeerVerdict::GroupMember
               : TPeerVerdict::Refused;
}

std::optional<TPeerCredentials> PeerCredentialsOf(int socketDescriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof peer) {
        return std::nullopt;
    }
    return TPeerCredentials{peer.pid, peer.uid, peer.gid};
}

namespace {

// Room for the user database's record of one entry.
std::vector<char> RecordBuffer() {
    // sysconf gives -1 when it has no figure; either size is just a start, since callers double it
    // on ERANGE.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
}

}  // namespace

std::vector<gid_t> SystemGroupsOf(uid_t uid, gid_t primaryGroup) {
    std::vector<char> buffer = RecordBuffer();
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // Covers both an unknown uid and a failed look-up.
    if (found == nullptr) {
        return {};
    }
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the room is too small, count becomes the number needed: for 40 groups it goes from 32
    // to 40, the retry offers 41, and the final resize trims to 40.
    while (::getgrouplist(found->pw_name, primaryGroup, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 1);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

std::optional<gid_t> GroupNamed(const std::string& name) {
    gid_t number = 0;
    // Numbers win over names, but the whole text must be digits: "100" is a gid, "100a" a name.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (!name.empty() && error == std::errc() && end == name.data() + name.size()) {
        return number;
    }
    std::vector<char> buffer = RecordBuffer();
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

}  // namespace halvik
