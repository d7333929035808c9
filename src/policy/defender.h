#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ini_keys.h"
#include "policy/address_range.h"

namespace halvik {

// What a client did that counts against its address.
enum class TOffence : std::uint8_t {
    WrongPassword,
    UnknownAccount,
    NoTls,            // USER refused because RequireTLS wants AUTH first
    TlsFailure,       // a TLS handshake that failed
    LoginTimeOut,     // connected, and never logged in within LoginTimeOut
    RefusedCommands,  // a bulk of commands refused before a log-in
};
inline constexpr std::size_t kOffenceKinds = 6;
// Commands refused before a log-in on one connection that make one RefusedCommands offence: a
// client that tries a command or two before logging in is no attacker, one that keeps on is.
inline constexpr int kRefusedCommandsPerOffence = 10;

// The word defender.ini keeps for an offence, and back; nothing for a word that is none.
std::string_view OffenceId(TOffence offence);
std::optional<TOffence> OffenceOfId(std::string_view id);
// What the log and the window say of it.
std::string_view OffenceText(TOffence offence);

// Seconds since 1970-01-01 UTC: a ban's times survive a restart and a change of time zone.
using TEpochSeconds = std::int64_t;

// How the defender judges. The defaults are the safe ones the program starts with, those of the
// keys of "Setup" that set them.
struct TDefenderSettings {
    bool Enabled = config_ini::kDefender.def;
    int Threshold = config_ini::kDefenderThreshold.def;        // points within Window that ban
    TEpochSeconds Window = config_ini::kDefenderWindow.def;    // seconds a window stays open
    TEpochSeconds BanTime = config_ini::kDefenderBanTime.def;  // the first ban of an address
    TEpochSeconds MaxBanTime = config_ini::kDefenderMaxBanTime.def;  // no ban is longer
    // Points per offence, in the order of TOffence; 0 lets that offence pass. Both failed log-ins
    // score alike by default: points that differed would let a guesser count the tries to a ban
    // and learn which names exist.
    std::array<int, kOffenceKinds> Scores{
        config_ini::kDefenderScoreLogIn.def,        config_ini::kDefenderScoreLogIn.def,
        config_ini::kDefenderScoreNoTls.def,        config_ini::kDefenderScoreTlsFailure.def,
        config_ini::kDefenderScoreLoginTimeOut.def, config_ini::kDefenderScoreCommands.def};
    // IPv6 addresses are scored and banned this many bits at a time.
    int IPv6PrefixBits = config_ini::kDefenderIPv6Prefix.def;
    std::vector<TAddressRange> SafeList;                           // never scored, never banned
    std::size_t Capacity = config_ini::kDefenderMaxAddresses.def;  // addresses tracked at most
};
// The safe list the defaults name: the loopback addresses of both families.
inline constexpr std::string_view kDefaultSafeList = config_ini::kDefenderSafeList.def;
// The defaults with kDefaultSafeList.
TDefenderSettings DefaultDefenderSettings();

// A new ban of an address that was banned before within this long of its last ban's end is
// twice as long as that one was (up to MaxBanTime).
inline constexpr TEpochSeconds kRepeatWindow = 86400;

// Seconds the ban of the given level lasts: BanTime for the first, doubled for each next one,
// never more than MaxBanTime (nor less than a second).
TEpochSeconds BanLength(const TDefenderSettings& settings, int level);

struct TDefenderBan;
// Soonest end first, then by the addresses they ban (as numbers: IPv4 before IPv6).
void SortBans(std::vector<TDefenderBan>& bans);

struct TDefenderBan {
    TAddressRange Key;                          // what is banned: one IPv4 address, an IPv6 prefix
    std::string Address;                        // the address whose offence made the ban
    TOffence Reason = TOffence::WrongPassword;  // the offence that reached the threshold
    int Score = 0;                              // the points it reached
    TEpochSeconds Since = 0;
    TEpochSeconds Until = 0;  // refuses no one from this second on
    int Level = 1;            // 1: the first ban within kRepeatWindow of none; 2, 3 ... after
    bool operator==(const TDefenderBan&) const = default;
};

// Why a ban ended: its time came, the operator lifted it or made it permanent, the safe list came
// to cover it, the defender was turned off, or a newer ban took its place in a full table.
enum class TRelease { Expired, Lifted, MadePermanent, SafeListed, TurnedOff, Displaced };

// The defender's table: a score per address from the offences within a window, and temporary
// bans that escalate. Pure: no sockets, no files, no clock of its own (each call is told the
// time), so it is tested from tables of cases.
//
// Contract:
// - An address on the safe list is never scored or banned; a ban the list comes to cover ends.
// - The window slides: the points of an address's offences within the last Window seconds add
//   up, and at Threshold the address is banned and its score starts again. So Threshold points
//   within any Window seconds ban, wherever those seconds fall. It keeps the offences of up to
//   kMarks distinct seconds; past that the two oldest count as one at the later's time, which
//   keeps their points a little longer and never lets an address off.
// - Commands refused before a log-in add up by address, over the connections that sent them:
//   each kRefusedCommandsPerOffence-th, within Window seconds of the address's last offence or
//   refusal, records a RefusedCommands offence.
// - Bans cover RangeOf(address, IPv6PrefixBits). Refuses() is true only before a ban's Until:
//   a ban past its time refuses no one, whether or not Expire() has run.
// - At most Capacity addresses are scored. A new one past that makes room by dropping the eighth
//   that were heard of longest ago, harmless ones first (no ban to remember within
//   kRepeatWindow): a dropped address loses its score and what its bans taught, never a ban.
//   At most Capacity bans are in force; a new one past that ends the one that would end first.
// - Listeners hear each ban made and each ended, after the table changed; they may read it but
//   not change it. Runs on one thread; no locks.
class TDefender {
public:
    // Restored: a ban read back after a restart (Restore); the others as their names say.
    enum class TChange { Banned, Restored, Released };
    using TListener = std::function<void(TChange change, const TDefenderBan& ban, TRelease why)>;

    const TDefenderSettings& Settings() const { return settings_; }
    // Takes new settings. Bans the safe list now covers end (SafeListed), all end (TurnedOff) when
    // the defender is turned off, scores and all; the table is kept otherwise.
    void Configure(TDefenderSettings settings);

    // Adds the offence's points to the address's window; returns the ban it made, if it made one.
    // An address that is not a numeric address text, a safe one, or one banned already, gains
    // nothing.
    std::optional<TDefenderBan> Record(std::string_view address, TOffence offence,
                                       TEpochSeconds now);
    // One command refused before a log-in; the ban it made, if it made one.
    std::optional<TDefenderBan> RecordRefusedCommand(std::string_view address, TEpochSeconds now);
    // Whether a ban in force covers the address. Costs a comparison while no ban is in force.
    bool Refuses(std::string_view address, TEpochSeconds now) const;
    // Ends the bans whose time has come (Expired); returns how many.
    std::size_t Expire(TEpochSeconds now);
    // Ends the ban of the key (Lifted or MadePermanent); returns it, nothing when there is none.
    std::optional<TDefenderBan> Lift(const TAddressRange& key, TRelease why = TRelease::Lifted);
    // Bans read back after a restart: those still in force and not safe are taken as they were,
    // with what they teach of the address's next ban; the rest are dropped. Returns how many
    // were taken.
    std::size_t Restore(const std::vector<TDefenderBan>& bans, TEpochSeconds now);

    // The bans in force, soonest end first (see SortBans).
    std::vector<TDefenderBan> Bans() const;
    // The same in no order, for a caller that sorts them elsewhere (off the event loop).
    std::vector<TDefenderBan> BansUnsorted() const;
    std::optional<TDefenderBan> BanOf(const TAddressRange& key) const;
    std::size_t Tracked() const { return table_.size(); }
    std::size_t BanCount() const { return bans_.size(); }

    // Returns a token for Unsubscribe.
    int Subscribe(TListener listener);
    void Unsubscribe(int token);

private:
    // Offences of one second within the window: how long before the track's LastHeard, and their
    // points.
    struct TMark {
        std::uint32_t Age = 0;
        std::int32_t Points = 0;
    };
    static constexpr std::size_t kMarks = 6;
    // What is kept of a scored address: kept small, there may be Capacity of them.
    struct TTrack {
        TEpochSeconds LastHeard = 0;
        TEpochSeconds LastBanEnd = 0;  // of the latest ban, for the next one's length
        std::int32_t Level = 0;        // of the latest ban; 0 when there was none
        std::int32_t Refused = 0;      // commands refused towards the next RefusedCommands offence
        std::array<TMark, kMarks> Marks{};  // oldest first
        std::uint8_t MarkCount = 0;
        // Brings the marks to now, dropping those window seconds old or more; returns their sum.
        std::int64_t Slide(TEpochSeconds now, TEpochSeconds window);
        void Add(std::int32_t points);
    };
    using TTable = std::unordered_map<TAddressRange, TTrack, TAddressRangeHash>;
    using TBanTable = std::unordered_map<TAddressRange, TDefenderBan, TAddressRangeHash>;

    bool Harmless(const TTrack& track, TEpochSeconds now) const;
    // Makes room for one more scored address.
    void MakeRoom(TEpochSeconds now);
    // The address's track, made when it has none (making room for it); nothing for an address
    // that is no numeric address text, a safe one or one banned already.
    TTrack* TrackOf(std::string_view address, TEpochSeconds now, TAddressRange& key);
    void Ban(const TAddressRange& key, TTrack& track, std::string_view address, TOffence offence,
             std::int64_t score, TEpochSeconds now);
    TDefenderBan End(TBanTable::iterator it, TRelease why);
    void Notify(TChange change, const TDefenderBan& ban, TRelease why) const;

    TDefenderSettings settings_ = DefaultDefenderSettings();
    TTable table_;
    TBanTable bans_;  // in force, or past their time and not yet expired
    std::vector<std::pair<int, TListener>> listeners_;
    int nextToken_ = 1;
};

}  // namespace halvik
