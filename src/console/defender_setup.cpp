/*
 * Reads the defender's settings from the configuration and writes the texts of its bans and
 * releases. ReadDefenderSettings fills a local structure and throws at the first unusable value,
 * so a caller gets a complete set of settings or none. The text functions build on each other:
 * BanLogText joins a range, an end time from DefenderTimeText and a length from DurationText into
 * one line. They keep no state, and their result depends on the arguments and, for times, on the
 * local time zone.
 */
#include "console/defender_setup.h"

#include <stdexcept>

#include "config/ini_keys.h"
#include "console/event_log.h"
#include "platform/clock.h"

namespace halvik {

namespace {

constexpr int kIPv6Bits = 128;
constexpr TEpochSeconds kSecondsPerMinute = 60;
constexpr TEpochSeconds kSecondsPerHour = 3600;
constexpr TEpochSeconds kSecondsPerDay = 86400;

// The key's value, refused below least.
int AtLeast(const TIniFile& config, const TIntKey& key, int least) {
    const int value = Read(config, key);
    if (value < least) {
        // The key's name leads the message so that the operator can find the entry: a threshold of
        // 0 ends in "0 is less than 1".
        throw std::invalid_argument(std::string(key.name) + ": " + std::to_string(value) +
                                    " is less than " + std::to_string(least));
    }
    return value;
}

}  // namespace

TDefenderSettings ReadDefenderSettings(const TIniFile& config) {
    using namespace config_ini;
    TDefenderSettings settings;
    // The remaining keys are checked even when this is false, so a bad value is refused while the
    // defender is off too.
    settings.Enabled = Read(config, kDefender);
    settings.Threshold = AtLeast(config, kDefenderThreshold, 1);
    settings.Window = AtLeast(config, kDefenderWindow, 1);
    settings.BanTime = AtLeast(config, kDefenderBanTime, 1);
    // Relies on BanTime having been read just above, as it is the lower limit here: with a ban
    // time of 1800, a longest ban of 600 is refused and 1800 is accepted. The cast loses nothing,
    // since the value came from an int.
    settings.MaxBanTime = AtLeast(config, kDefenderMaxBanTime, static_cast<int>(settings.BanTime));
    const int logIn = AtLeast(config, kDefenderScoreLogIn, 0);
    // The list is filled by position, so its order has to match that of the offences. The first
    // two share the log-in score, which is read once.
    settings.Scores = {logIn,
                       logIn,
                       AtLeast(config, kDefenderScoreNoTls, 0),
                       AtLeast(config, kDefenderScoreTlsFailure, 0),
                       AtLeast(config, kDefenderScoreLoginTimeOut, 0),
                       AtLeast(config, kDefenderScoreCommands, 0)};
    settings.IPv6PrefixBits = AtLeast(config, kDefenderIPv6Prefix, 1);
    // AtLeast knows only a lower limit, so the upper one is checked here, with a message of the
    // same form.
    if (settings.IPv6PrefixBits > kIPv6Bits) {
        throw std::invalid_argument(std::string(kDefenderIPv6Prefix.name) + ": " +
                                    std::to_string(settings.IPv6PrefixBits) + " is more than " +
                                    std::to_string(kIPv6Bits));
    }
    settings.Capacity = static_cast<std::size_t>(AtLeast(config, kDefenderMaxAddresses, 1));
    try {
        settings.SafeList = ParseAddressList(Read(config, kDefenderSafeList));
    } catch (const std::invalid_argument& e) {
        // The parser's message does not name the key, so it is put in front to match the other
        // errors.
        throw std::invalid_argument(std::string(kDefenderSafeList.name) + ": " + e.what());
    }
    return settings;
}

std::string DefenderTimeText(TEpochSeconds when) {
    const TDateTimeParts parts = DecodeDateTime(LocalDateTimeOf(when));
    return LogDateText(parts) + " " + LogTimeText(parts);
}

std::string DurationText(TEpochSeconds seconds) {
    // A unit is used only if it divides the time exactly, so nothing is rounded: 86400 gives "1
    // d", 90000 gives "25 h", 5400 gives "90 min" and 90 gives "90 s". Without the test for > 0,
    // zero would divide evenly and come out as "0 d".
    if (seconds > 0 && seconds % kSecondsPerDay == 0) {
        return std::to_string(seconds / kSecondsPerDay) + " d";
    }
    if (seconds > 0 && seconds % kSecondsPerHour == 0) {
        return std::to_string(seconds / kSecondsPerHour) + " h";
    }
    if (seconds > 0 && seconds % kSecondsPerMinute == 0) {
        return std::to_string(seconds / kSecondsPerMinute) + " min";
    }
    return std::to_string(seconds) + " s";
}

std::string BanLogText(const TDefenderBan& ban) {
    // The full length of the ban from its start, not the time that is left.
    std::string length = DurationText(ban.Until - ban.Since);
    // A first ban, level 1, gets no addition, which keeps the common line short.
    if (ban.Level > 1) {
        length += ", ban " + std::to_string(ban.Level) + " within a day";
    }
    return "Defender: " + FormatAddressRange(ban.Key) + " banned until " +
           DefenderTimeText(ban.Until) + " (" + length + "), score " + std::to_string(ban.Score) +
           ", last: " + std::string(OffenceText(ban.Reason));
}

std::string ReleaseLogText(const TDefenderBan& ban, TRelease why) {
    std::string cause;
    // There is no default, so a compiler can warn when a new cause is not handled; its line would
    // otherwise end in empty brackets.
    switch (why) {
        case TRelease::Expired:
            cause = "ban ended";
            break;
        case TRelease::Lifted:
            cause = "lifted by the operator";
            break;
        case TRelease::MadePermanent:
            cause = "made permanent in the ban list";
            break;
        case TRelease::SafeListed:
            cause = "on the safe list";
            break;
        case TRelease::TurnedOff:
            cause = "defender turned off";
            break;
        case TRelease::Displaced:
            cause = "too many bans, a newer one took its place";
            break;
    }
    return "Defender: " + FormatAddressRange(ban.Key) + " released (" + cause + ")";
}

}  // namespace halvik
