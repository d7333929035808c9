#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "console/operator.h"

namespace halvik {

// The operator interface's values as the admin protocol writes them (docs/admin-protocol.md),
// and the members of a request read back.

QJsonObject StatusJson(const TOperatorStatus& status);
// "id", "user", "address", "live", the times as local "yyyy-mm-dd hh:mm:ss" and the monitor's
// figures; a time that was never set is null.
QJsonObject SessionJson(const TSessionSnapshot& session);
QJsonArray SessionsJson(const std::vector<TSessionSnapshot>& sessions);
// The reply of the request with the id whose result is the sessions, written directly: the same
// document as ReplyMessage(id, SessionsJson(sessions)) at a fraction of the cost, which with
// thousands of sessions is the loop's time.
std::string SessionsReply(const QJsonValue& id, const std::vector<TSessionSnapshot>& sessions);
QJsonObject BanJson(const TDefenderBan& ban);
// "account", "home", "loginRefusal", and "verdicts": one object per command judged, with
// "command", "allowed", "reason", "path".
QJsonObject RightsJson(const TRightsReport& report);
// "added", "changed", "removed".
QString ChangeText(TRegistryChange change);

// A request member that is missing or of the wrong kind.
class TBadParameter : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// An integer member within [low, high]; fallback when it is absent (a fallback below low makes
// it required).
int IntMember(const QJsonObject& message, const char* name, int fallback, int low, int high);
// A text member; required.
std::string TextMember(const QJsonObject& message, const char* name);
// A byte rate: an integer from 0 (none); required.
std::int64_t Int64Member(const QJsonObject& message, const char* name);

// The ban whose key is the text (an address or a prefix), or the ban covering the address the
// text names; nothing when the text is no address or no ban fits.
std::optional<TDefenderBan> BanCovering(const std::vector<TDefenderBan>& bans,
                                        const std::string& text);

}  // namespace halvik
