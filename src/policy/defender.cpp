/*
 * Scores offences per address range in table_ and holds temporary bans in bans_. Record and
 * RecordRefusedCommand get a track from TrackOf, slide its marks to now, add points and call Ban
 * at the threshold. A ban is erased only through End, which notifies listeners after the erase.
 * Refuses reads bans_ alone, so tracks dropped by MakeRoom never free a banned address. The caller
 * supplies the time, and a ban past its end may stay in bans_, so lookups compare Until with now.
 */
#include "policy/defender.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace halvik {

namespace {

struct TOffenceWords {
    TOffence offence;
    std::string_view id;
    std::string_view text;
};

// OffenceId and OffenceText index this by the enum's value, so the rows must keep the order of
// TOffence.
constexpr std::array<TOffenceWords, kOffenceKinds> kOffenceWords = {{
    {TOffence::WrongPassword, "WrongPassword", "wrong password"},
    {TOffence::UnknownAccount, "UnknownAccount", "unknown account"},
    {TOffence::NoTls, "NoTls", "log-in without TLS"},
    {TOffence::TlsFailure, "TlsFailure", "failed TLS handshake"},
    {TOffence::LoginTimeOut, "LoginTimeOut", "no log-in in time"},
    {TOffence::RefusedCommands, "RefusedCommands", "commands before log-in"},
}};

// One room-making drops this share of the table, so that a flood of new addresses costs a walk
// of the table once per eighth of it rather than once per address.
constexpr std::size_t kDropShare = 8;

}  // namespace

std::string_view OffenceId(TOffence offence) {
    return kOffenceWords[static_cast<std::size_t>(offence)].id;
}

std::optional<TOffence> OffenceOfId(std::string_view id) {
    for (const TOffenceWords& words : kOffenceWords) {
        if (words.id == id) {
            return words.offence;
        }
    }
    return std::nullopt;
}

std::string_view OffenceText(TOffence offence) {
    return kOffenceWords[static_cast<std::size_t>(offence)].text;
}

TDefenderSettings DefaultDefenderSettings() {
    TDefenderSettings settings;
    settings.SafeList = ParseAddressList(kDefaultSafeList);
    return settings;
}

TEpochSeconds BanLength(const TDefenderSettings& settings, int level) {
    // A cap of at least 1 keeps the bounds of the clamp below in order.
    const TEpochSeconds cap = std::max<TEpochSeconds>(settings.MaxBanTime, 1);
    TEpochSeconds length = std::clamp<TEpochSeconds>(settings.BanTime, 1, cap);
    // With BanTime 600 and MaxBanTime 3600, levels 1 to 4 give 600, 1200, 2400 and 3600 (4800 cut
    // to the cap). Reaching the cap ends the loop, however high the level.
    for (int i = 1; i < level && length < cap; ++i) {
        length = std::min(length * 2, cap);
    }
    return length;
}

void TDefender::Configure(TDefenderSettings settings) {
    settings_ = std::move(settings);
    // Both the key's first address and the offending address are tested: a ban of 2001:db8::/64
    // made by 2001:db8::5 has the base 2001:db8::, which a safe list naming only 2001:db8::5 does
    // not cover.
    for (auto it = bans_.begin(); it != bans_.end();) {
        // Taken before End erases the entry; erasing from an unordered map leaves iterators to
        // other entries valid.
        const auto next = std::next(it);
        if (!settings_.Enabled) {
            End(it, TRelease::TurnedOff);
        } else if (const auto address = ParseIpAddress(it->second.Address);
                   ListContains(settings_.SafeList, it->first.Base) ||
                   (address && ListContains(settings_.SafeList, *address))) {
            End(it, TRelease::SafeListed);
        }
        it = next;
    }
    if (!settings_.Enabled) {
        table_.clear();
    }
}

// Ages are relative to LastHeard, so moving it to now means adding the step to each mark. With a
// window of 60, marks aged 50 and 0 and a step of 20, the first reaches 70 and goes, the second
// stays at 20.
std::int64_t TDefender::TTrack::Slide(TEpochSeconds now, TEpochSeconds window) {
    if (now < LastHeard) {
        MarkCount = 0;  // the clock went back: what was heard is of no known age
    }
    const auto step = static_cast<std::uint64_t>(std::max<TEpochSeconds>(now - LastHeard, 0));
    LastHeard = now;
    std::size_t kept = 0;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < MarkCount; ++i) {
        // Summed and compared in 64 bits, so a long silence cannot wrap an old mark back into the
        // window.
        const std::uint64_t age = Marks[i].Age + step;
        if (age < static_cast<std::uint64_t>(std::max<TEpochSeconds>(window, 0))) {
            // Compacts in place: kept never passes i, so no unread mark is overwritten.
            Marks[kept] = {static_cast<std::uint32_t>(age), Marks[i].Points};
            sum += Marks[kept].Points;
            ++kept;
        }
    }
    MarkCount = static_cast<std::uint8_t>(kept);
    return sum;
}

void TDefender::TTrack::Add(std::int32_t points) {
    // Relies on Slide having just moved LastHeard to now: age 0 then means this very second, and
    // the new mark below starts at 0 for the same reason.
    if (MarkCount > 0 && Marks[MarkCount - 1].Age == 0) {
        Marks[MarkCount - 1].Points += points;
        return;
    }
    if (MarkCount == kMarks) {
        // The oldest two as one, at the later's time: their points stay a little longer.
        Marks[1].Points += Marks[0].Points;
        // Marks aged 50, 40, 30, 20, 10 and 5 become 40, 30, 20, 10 and 5, the first holding the
        // points of two; the freed last slot takes the new mark.
        std::move(Marks.begin() + 1, Marks.end(), Marks.begin());
        --MarkCount;
    }
    Marks[MarkCount++] = {0, points};
}

TDefender::TTrack* TDefender::TrackOf(std::string_view address, TEpochSeconds now,
                                      TAddressRange& key) {
    if (!settings_.Enabled) {
        return nullptr;
    }
    const auto ip = ParseIpAddress(address);
    if (!ip || ListContains(settings_.SafeList, *ip)) {
        return nullptr;
    }
    // With 64 prefix bits, 2001:db8:1:2::5 and 2001:db8:1:2::9 get the same key and share one
    // score.
    key = RangeOf(*ip, settings_.IPv6PrefixBits);
    if (const auto ban = bans_.find(key); ban != bans_.end() && now < ban->second.Until) {
        return nullptr;  // its sessions from before the ban go on failing: nothing to add
    }
    auto it = table_.find(key);
    if (it == table_.end()) {
        // Room is made before the insert, so the table does not grow past Capacity. The minimum of
        // 1 keeps MakeRoom from running on an empty table, where it would have no entry to drop.
        if (table_.size() >= std::max<std::size_t>(settings_.Capacity, 1)) {
            MakeRoom(now);
        }
        TTrack track;
        track.LastHeard = now;
        it = table_.emplace(key, track).first;
    }
    // Elements of an unordered map stay in place on a rehash, so the pointer holds until this
    // track is erased.
    return &it->second;
}

std::optional<TDefenderBan> TDefender::Record(std::string_view address, TOffence offence,
                                              TEpochSeconds now) {
    const int points = settings_.Scores[static_cast<std::size_t>(offence)];
    // Leaves before TrackOf, so an offence without points neither creates a track nor refreshes
    // LastHeard.
    if (points <= 0) {
        return std::nullopt;
    }
    TAddressRange key;
    TTrack* const track = TrackOf(address, now, key);
    if (track == nullptr) {
        return std::nullopt;
    }
    // Slide comes before Add and returns the older points only, hence the separate addition. With
    // 8 points left in the window and an offence of 2, the score is 10.
    const std::int64_t score = track->Slide(now, settings_.Window) + points;
    track->Add(points);
    if (score < settings_.Threshold) {
        return std::nullopt;
    }
    Ban(key, *track, address, offence, score, now);
    return bans_.at(key);
}

std::optional<TDefenderBan> TDefender::RecordRefusedCommand(std::string_view address,
                                                            TEpochSeconds now) {
    if (settings_.Scores[static_cast<std::size_t>(TOffence::RefusedCommands)] <= 0) {
        return std::nullopt;
    }
    TAddressRange key;
    TTrack* const track = TrackOf(address, now, key);
    if (track == nullptr) {
        return std::nullopt;
    }
    // Must run before Slide, which overwrites LastHeard with now and so would hide the gap.
    if (now < track->LastHeard || now - track->LastHeard >= settings_.Window) {
        track->Refused = 0;
    }
    track->Slide(now, settings_.Window);
    if (++track->Refused < kRefusedCommandsPerOffence) {
        return std::nullopt;
    }
    track->Refused = 0;
    // Record finds the same track again; its second Slide has a step of 0 and changes no mark.
    return Record(address, TOffence::RefusedCommands, now);
}

void TDefender::Ban(const TAddressRange& key, TTrack& track, std::string_view address,
                    TOffence offence, std::int64_t score, TEpochSeconds now) {
    // After a ban that ended at 1000, reaching the threshold at 87400 still raises the level; at
    // 87401 it starts again at 1.
    const bool repeated = track.Level > 0 && now - track.LastBanEnd <= kRepeatWindow;
    track.Level = repeated ? track.Level + 1 : 1;
    TDefenderBan ban;
    ban.Key = key;
    ban.Address = std::string(address);
    ban.Reason = offence;
    ban.Score = static_cast<int>(std::min<std::int64_t>(score, std::numeric_limits<int>::max()));
    ban.Since = now;
    ban.Until = now + BanLength(settings_, track.Level);
    ban.Level = track.Level;
    // The planned end, not the real one: End does not touch the track, so an address whose ban was
    // lifted early still gets the next level if it offends again.
    track.LastBanEnd = ban.Until;
    track.MarkCount = 0;
    track.Refused = 0;
    // An entry of this same key, past its time but not yet erased, is overwritten below and needs
    // no room.
    if (bans_.size() >= std::max<std::size_t>(settings_.Capacity, 1) && !bans_.contains(key)) {
        const auto first = std::min_element(bans_.begin(), bans_.end(), [](auto& a, auto& b) {
            return a.second.Until < b.second.Until;
        });
        End(first, TRelease::Displaced);
    }
    bans_[key] = ban;
    // The release reason means nothing for a ban that begins; the parameter only needs a value.
    Notify(TChange::Banned, ban, TRelease::Expired);
}

bool TDefender::Refuses(std::string_view address, TEpochSeconds now) const {
    if (bans_.empty()) {
        return false;
    }
    const auto ip = ParseIpAddress(address);
    if (!ip) {
        return false;
    }
    const auto it = bans_.find(RangeOf(*ip, settings_.IPv6PrefixBits));
    return it != bans_.end() && now < it->second.Until;
}

std::size_t TDefender::Expire(TEpochSeconds now) {
    std::size_t ended = 0;
    for (auto it = bans_.begin(); it != bans_.end();) {
        const auto next = std::next(it);
        // The exact opposite of the test in Refuses: at the second Until a ban both stops refusing
        // and can be ended.
        if (it->second.Until <= now) {
            End(it, TRelease::Expired);
            ++ended;
        }
        it = next;
    }
    return ended;
}

std::optional<TDefenderBan> TDefender::Lift(const TAddressRange& key, TRelease why) {
    const auto it = bans_.find(key);
    if (it == bans_.end()) {
        return std::nullopt;
    }
    return End(it, why);
}

TDefenderBan TDefender::End(TBanTable::iterator it, TRelease why) {
    // Moved out before the erase destroys the entry, since listeners and the caller still need the
    // ban.
    TDefenderBan ban = std::move(it->second);
    bans_.erase(it);
    Notify(TChange::Released, ban, why);
    return ban;
}

std::size_t TDefender::Restore(const std::vector<TDefenderBan>& bans, TEpochSeconds now) {
    std::size_t taken = 0;
    for (const TDefenderBan& ban : bans) {
        const auto address = ParseIpAddress(ban.Address);
        if (!settings_.Enabled || ban.Until <= now ||
            ListContains(settings_.SafeList, ban.Key.Base) ||
            (address && ListContains(settings_.SafeList, *address)) ||
            bans_.size() >= std::max<std::size_t>(settings_.Capacity, 1)) {
            continue;
        }
        bans_[ban.Key] = ban;
        // Unlike TrackOf, this makes no room: with a full table the ban is still taken, but
        // without a track its level is not remembered for the next one.
        if (table_.size() < settings_.Capacity || table_.contains(ban.Key)) {
            TTrack& track = table_[ban.Key];
            track.LastHeard = now;
            track.MarkCount = 0;
            track.LastBanEnd = ban.Until;
            // Level 0 would mark the track as never banned and lose the escalation.
            track.Level = std::max(ban.Level, 1);
        }
        Notify(TChange::Restored, ban, TRelease::Expired);
        ++taken;
    }
    return taken;
}

void SortBans(std::vector<TDefenderBan>& bans) {
    // Texts of the addresses made for each comparison cost most of a save of many bans that
    // end in the same second.
    std::sort(bans.begin(), bans.end(), [](const TDefenderBan& a, const TDefenderBan& b) {
        // Negated because false sorts before true, which puts IPv4 first.
        const bool aIPv6 = !a.Key.Base.IPv4;
        const bool bIPv6 = !b.Key.Base.IPv4;
        return std::tie(a.Until, aIPv6, a.Key.Base.Bytes, a.Key.Bits) <
               std::tie(b.Until, bIPv6, b.Key.Base.Bytes, b.Key.Bits);
    });
}

std::vector<TDefenderBan> TDefender::BansUnsorted() const {
    std::vector<TDefenderBan> bans;
    bans.reserve(bans_.size());
    for (const auto& [key, ban] : bans_) {
        bans.push_back(ban);
    }
    return bans;
}

std::vector<TDefenderBan> TDefender::Bans() const {
    std::vector<TDefenderBan> bans = BansUnsorted();
    SortBans(bans);
    return bans;
}

std::optional<TDefenderBan> TDefender::BanOf(const TAddressRange& key) const {
    const auto it = bans_.find(key);
    if (it == bans_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool TDefender::Harmless(const TTrack& track, TEpochSeconds now) const {
    // The negation of the repeat test in Ban: dropping such a track cannot shorten a later ban.
    return track.Level == 0 || now - track.LastBanEnd > kRepeatWindow;
}

void TDefender::MakeRoom(TEpochSeconds now) {
    // Harmless addresses first, each group oldest first.
    using TRank = std::pair<std::pair<bool, TEpochSeconds>, TAddressRange>;
    std::vector<TRank> ranks;
    ranks.reserve(table_.size());
    for (const auto& [key, track] : table_) {
        // The flag is negated so that harmless tracks, as false, rank first.
        ranks.push_back({{!Harmless(track, now), track.LastHeard}, key});
    }
    // A table of 1000 drops 125; one of fewer than 8 still drops 1.
    const std::size_t drop = std::max<std::size_t>(table_.size() / kDropShare, 1);
    const auto by_rank = [](const TRank& a, const TRank& b) { return a.first < b.first; };
    // Only the split matters: the first drop slots end up holding the lowest ranks in no set
    // order, which is cheaper than a full sort.
    std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                     ranks.end(), by_rank);
    for (std::size_t i = 0; i < drop; ++i) {
        table_.erase(ranks[i].second);
    }
}

int TDefender::Subscribe(TListener listener) {
    listeners_.emplace_back(nextToken_, std::move(listener));
    return nextToken_++;
}

void TDefender::Unsubscribe(int token) {
    std::erase_if(listeners_, [token](const auto& entry) { return entry.first == token; });
}

void TDefender::Notify(TChange change, const TDefenderBan& ban, TRelease why) const {
    // Walks the live list, so a listener must not subscribe or unsubscribe from within its call.
    for (const auto& [token, listener] : listeners_) {
        listener(change, ban, why);
    }
}

}  // namespace halvik
