/*
 * Turns bans into INI text and back, one section per ban. Reading passes each section to
 * BanOfSection, which rejects one whose name, reason or times do not parse but substitutes a value
 * for an unusable address; rejected names go to the caller's list. Saving builds the whole text
 * first and hands it to ReplaceWholeFile. DefenderFileProblem is a separate probe of the path that
 * parses nothing.
 */
#include "policy/defender_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "config/ini_keys.h"

namespace halvik {

namespace {

std::optional<std::int64_t> Whole(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must consume the whole text: "12x" yields 12 but stops early and is refused, as is a
    // number too large for 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<TDefenderBan> BanOfSection(const TIniFile& file, const std::string& section) {
    using namespace defender_ini;
    TDefenderBan ban;
    try {
        ban.Key = ParseAddressRange(section);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // The address goes into the ban list when the ban is made permanent: only one the ban
    // covers is taken, anything else stands for the range's first address.
    const auto address = ParseIpAddress(file.ReadString(section, kAddress, ""));
    // In section 2001:db8:1:2::/64, an address of 2001:db8:9::1 lies outside and is replaced by
    // 2001:db8:1:2::.
    ban.Address =
        FormatIpAddress(address && RangeContains(ban.Key, *address) ? *address : ban.Key.Base);
    const auto reason = OffenceOfId(file.ReadString(section, kReason, ""));
    const auto since = Whole(file.ReadString(section, kSince, ""));
    const auto until = Whole(file.ReadString(section, kUntil, ""));
    if (!reason || !since || !until) {
        return std::nullopt;
    }
    ban.Reason = *reason;
    ban.Since = *since;
    ban.Until = *until;
    ban.Score = file.ReadInteger(section, kScore, 0);
    // Levels count from 1, so a stored 0 or negative number is raised.
    ban.Level = std::max(file.ReadInteger(section, kLevel, 1), 1);
    return ban;
}

}  // namespace

std::optional<std::string> DefenderFileProblem(const std::string& path) {
    // Without blocking: a FIFO in its place would hold the start until someone wrote to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::string(std::strerror(errno));
    }
    struct stat info {};
    std::optional<std::string> problem;
    char probe = 0;
    // Asks about the open descriptor rather than the path, so the type checked belongs to the very
    // file that is read next.
    if (::fstat(fd, &info) != 0) {
        // The error text is copied before close, which may change errno.
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (::read(fd, &probe, 1) < 0) {
        // Reading 0 bytes is no failure, so an empty file passes.
        problem = std::strerror(errno);
    }
    ::close(fd);
    return problem;
}

std::vector<TDefenderBan> ReadDefenderBans(const TIniFile& file,
                                           std::vector<std::string>& skipped) {
    std::vector<TDefenderBan> bans;
    for (const std::string& section : file.ReadSections()) {
        if (auto ban = BanOfSection(file, section)) {
            bans.push_back(std::move(*ban));
        } else {
            skipped.push_back(section);
        }
    }
    return bans;
}

std::string DefenderBansText(const std::vector<TDefenderBan>& bans) {
    using namespace defender_ini;
    std::string text;
    const auto line = [&text](std::string_view key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    for (const TDefenderBan& ban : bans) {
        text.append("[").append(FormatAddressRange(ban.Key)).append("]\n");
        line(kAddress, ban.Address);
        // The id rather than the display text, because OffenceOfId must find it again on reading.
        line(kReason, std::string(OffenceId(ban.Reason)));
        line(kScore, std::to_string(ban.Score));
        line(kSince, std::to_string(ban.Since));
        line(kUntil, std::to_string(ban.Until));
        line(kLevel, std::to_string(ban.Level));
    }
    return text;
}

void SaveDefenderBans(const std::string& path, const std::vector<TDefenderBan>& bans) {
    ReplaceWholeFile(path, DefenderBansText(bans));
}

}  // namespace halvik
