/*
 * Turns the defender's keys of config.ini into a checked TDefenderSettings and words the
 * defender's log lines. Every check runs through a TLoadFailures, which decides whether a bad
 * value throws at once or is recorded while loading goes on. A new TDefenderSettings supplies the
 * defaults, and a field is overwritten only after its key has been judged, so the order of the
 * reads matters where one key limits another. The text functions keep no state and share the event
 * log's date and time format.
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
        // The message starts with the key's name so the operator can find the line: a value of 0
        // where 1 is the least gives "<key>: 0 is less than 1".
        throw std::invalid_argument(std::string(key.name) + ": " + std::to_string(value) +
                                    " is less than " + std::to_string(least));
    }
    return value;
}

}  // namespace

TDefenderSettings ReadDefenderSettings(const TIniFile& config) {
    TLoadFailures failures(TLoadFailures::TMode::FirstThrows);
    return ReadDefenderSettings(config, failures);
}

TDefenderSettings ReadDefenderSettings(const TIniFile& config, TLoadFailures& failures) {
    using namespace config_ini;
    TDefenderSettings settings;
    // A key that fails keeps the default of TDefenderSettings, so the keys after it are judged
    // as the server would judge them once it is mended.
    const auto atLeast = [&](const TIntKey& key, int least, auto fallback) {
        // Take yields no value when the check failed and the failure was only recorded; the
        // fallback, passed in before the field is assigned, is then still the default.
        return failures.Take(key.name, [&] { return AtLeast(config, key, least); })
            .value_or(static_cast<int>(fallback));
    };
    // The other keys are checked even when this one turns the defender off, so a bad value shows
    // up before it is turned on.
    settings.Enabled = Read(config, kDefender);
    settings.Threshold = atLeast(kDefenderThreshold, 1, settings.Threshold);
    settings.Window = atLeast(kDefenderWindow, 1, settings.Window);
    settings.BanTime = atLeast(kDefenderBanTime, 1, settings.BanTime);
    // BanTime must be settled first, because it is the lower limit here: with a BanTime of 1800, a
    // longest ban of 600 is refused and 1800 is accepted. If BanTime itself failed, its default is
    // the limit.
    settings.MaxBanTime =
        atLeast(kDefenderMaxBanTime, static_cast<int>(settings.BanTime), settings.MaxBanTime);
    // One key fills the first two scores. It is read once, so a bad value is recorded once and not
    // twice.
    const int logIn = atLeast(kDefenderScoreLogIn, 0, settings.Scores[0]);
    // A braced list is evaluated from left to right and assigned as a whole, so failures come in
    // this order and the old scores are still the defaults while they serve as fallbacks.
    settings.Scores = {logIn,
                       logIn,
                       atLeast(kDefenderScoreNoTls, 0, settings.Scores[2]),
                       atLeast(kDefenderScoreTlsFailure, 0, settings.Scores[3]),
                       atLeast(kDefenderScoreLoginTimeOut, 0, settings.Scores[4]),
                       atLeast(kDefenderScoreCommands, 0, settings.Scores[5])};
    settings.IPv6PrefixBits =
        failures
            .Take(kDefenderIPv6Prefix.name,
                  [&] {
                      // Checked apart from atLeast because this key also has an upper limit: 1 and
                      // 128 pass, 0 and 129 are refused.
                      const int bits = AtLeast(config, kDefenderIPv6Prefix, 1);
                      if (bits > kIPv6Bits) {
                          throw std::invalid_argument(std::string(kDefenderIPv6Prefix.name) + ": " +
                                                      std::to_string(bits) + " is more than " +
                                                      std::to_string(kIPv6Bits));
                      }
                      return bits;
                  })
            .value_or(settings.IPv6PrefixBits);
    // The check for at least 1 runs on the int, before the cast; a negative number cast to size_t
    // would become a huge capacity.
    settings.Capacity = static_cast<std::size_t>(
        atLeast(kDefenderMaxAddresses, 1, static_cast<int>(settings.Capacity)));
    if (auto safe = failures.Take(kDefenderSafeList.name, [&] {
            try {
                return ParseAddressList(Read(config, kDefenderSafeList));
            } catch (const std::invalid_argument& e) {
                // The parser is given only the value, so the key's name is put in front here to
                // match the "<key>: <why>" form of the other failures.
                throw std::invalid_argument(std::string(kDefenderSafeList.name) + ": " + e.what());
            }
        })) {
        settings.SafeList = std::move(*safe);
    }
    return settings;
}

std::string DefenderTimeText(TEpochSeconds when) {
    const TDateTimeParts parts = DecodeDateTime(LocalDateTimeOf(when));
    return LogDateText(parts) + " " + LogTimeText(parts);
}

std::string DurationText(TEpochSeconds seconds) {
    // Units are tried from the largest down, and only an exact multiple is taken: 172800 gives "2
    // d", 5400 gives "90 min" and 90 gives "90 s". Zero divides evenly by every unit, so the test
    // for more than 0 sends it to the last line as "0 s".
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
    // The whole length of the ban, not the time left when the line is written.
    std::string length = DurationText(ban.Until - ban.Since);
    if (ban.Level > 1) {
        length += ", ban " + std::to_string(ban.Level) + " within a day";
    }
    return "Defender: " + FormatAddressRange(ban.Key) + " banned until " +
           DefenderTimeText(ban.Until) + " (" + length + "), score " + std::to_string(ban.Score) +
           ", last: " + std::string(OffenceText(ban.Reason));
}

std::string ReleaseLogText(const TDefenderBan& ban, TRelease why) {
    std::string cause;
    // There is no default case, so a compiler that checks enum switches can point out a new
    // TRelease value; without a case of its own it would print empty brackets.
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
