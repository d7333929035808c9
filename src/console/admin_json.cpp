/*
 * Turns the operator interface's values into the JSON of the admin protocol, and reads request
 * members back as checked C++ values. The writers build Qt JSON objects, except SessionsReply,
 * which appends the session rows as text to a reply from ReplyMessage. It shares the time and
 * direction helpers with SessionJson, so both give null in the same cases. The readers throw
 * TBadParameter with a message naming the member. No state is kept between calls.
 */
#include "console/admin_json.h"

#include <cmath>
#include <cstdio>

#include "console/admin_protocol.h"

namespace halvik {

namespace {

// A zero time becomes null, and so does a value DecodeDateTime rejects with invalid_argument, so
// one bad time does not cost the whole object.
QJsonValue TimeJson(TDateTime when) {
    if (when == 0) {
        return QJsonValue::Null;
    }
    try {
        const TDateTimeParts t = DecodeDateTime(when);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day,
                      t.Hour, t.Minute, t.Second);
        return QString::fromLatin1(text);
    } catch (const std::invalid_argument&) {
        return QJsonValue::Null;
    }
}

// With no default label, a compiler that checks switches can point out a new enumerator; None and
// unlisted values end as null.
QJsonValue DirectionJson(TTransferDirection direction) {
    switch (direction) {
        case TTransferDirection::Download:
            return QStringLiteral("download");
        case TTransferDirection::Upload:
            return QStringLiteral("upload");
        case TTransferDirection::None:
            break;
    }
    return QJsonValue::Null;
}

// Integers beyond 2^53 lose digits in a JSON number; byte counts never get there.
QJsonValue Count(std::int64_t value) {
    return static_cast<double>(value);
}

}  // namespace

// The port goes out as a JSON string, not a number, because it passes through JsonText.
QJsonObject StatusJson(const TOperatorStatus& status) {
    return {{QStringLiteral("listening"), status.Listening},
            {QStringLiteral("port"), JsonText(status.Port)},
            {QStringLiteral("sessions"), status.Sessions},
            {QStringLiteral("version"), JsonText(status.Version)},
            {QStringLiteral("folder"), JsonText(status.Folder)}};
}

// SessionsReply writes these members by hand, so one added, renamed or dropped here must change
// there too.
QJsonObject SessionJson(const TSessionSnapshot& session) {
    return {{QStringLiteral("id"), session.Number},
            {QStringLiteral("user"), JsonText(session.UserName)},
            {QStringLiteral("address"), JsonText(session.Address)},
            {QStringLiteral("live"), session.Live},
            {QStringLiteral("connected"), TimeJson(session.ConnectTime)},
            {QStringLiteral("lastActivity"), TimeJson(session.LastActivity)},
            {QStringLiteral("transferring"), session.Transferring},
            {QStringLiteral("direction"), DirectionJson(session.Direction)},
            {QStringLiteral("file"), JsonText(session.File)},
            {QStringLiteral("bytesMoved"), Count(session.BytesMoved)},
            {QStringLiteral("fileSize"), Count(session.FileSize)},
            {QStringLiteral("transferStarted"), TimeJson(session.TransferStart)},
            {QStringLiteral("totalDown"), Count(session.TotalDown)},
            {QStringLiteral("totalUp"), Count(session.TotalUp)},
            {QStringLiteral("throttleDown"), Count(session.ThrottleDown)},
            {QStringLiteral("throttleUp"), Count(session.ThrottleUp)}};
}

QJsonArray SessionsJson(const std::vector<TSessionSnapshot>& sessions) {
    QJsonArray rows;
    for (const TSessionSnapshot& session : sessions) {
        rows.append(SessionJson(session));
    }
    return rows;
}

namespace {

void AppendTime(std::string& out, TDateTime when) {
    const QJsonValue text = TimeJson(when);
    if (text.isNull()) {
        out += "null";
    } else {
        AppendJsonString(out, text.toString().toStdString());
    }
}

// Starts with a comma, so it must follow another member of the same object; SessionsReply opens
// each row with "id" for that reason. The name is not escaped and must need no escaping.
void AppendMember(std::string& out, std::string_view name) {
    out += ",\"";
    out += name;
    out += "\":";
}

}  // namespace

// Members come in the order written here, while a QJsonObject sorts its keys, so the text differs
// from SessionsJson's though the JSON means the same. User names, addresses and file names go
// through AppendJsonString, since they may hold quotes, control characters or bytes that are no
// UTF-8.
std::string SessionsReply(const QJsonValue& id, const std::vector<TSessionSnapshot>& sessions) {
    std::string reply = ReplyMessage(id, QJsonArray());
    constexpr std::string_view kEmpty = "[]}\n";  // "result" is the last member
    std::string rows;
    // An estimate of the room per row, to save reallocations: 1000 sessions reserve 320000 bytes.
    // Longer rows still fit, as the string grows.
    rows.reserve(sessions.size() * 320);
    for (const TSessionSnapshot& s : sessions) {
        rows += rows.empty() ? "{\"id\":" : ",{\"id\":";
        rows += std::to_string(s.Number);
        AppendMember(rows, "user");
        AppendJsonString(rows, s.UserName);
        AppendMember(rows, "address");
        AppendJsonString(rows, s.Address);
        AppendMember(rows, "live");
        rows += s.Live ? "true" : "false";
        AppendMember(rows, "connected");
        AppendTime(rows, s.ConnectTime);
        AppendMember(rows, "lastActivity");
        AppendTime(rows, s.LastActivity);
        AppendMember(rows, "transferring");
        rows += s.Transferring ? "true" : "false";
        AppendMember(rows, "direction");
        const QJsonValue direction = DirectionJson(s.Direction);
        rows += direction.isNull() ? std::string("null")
                                   : "\"" + direction.toString().toStdString() + "\"";
        AppendMember(rows, "file");
        AppendJsonString(rows, s.File);
        for (const auto& [name, value] :
             {std::pair<std::string_view, std::int64_t>{"bytesMoved", s.BytesMoved},
              {"fileSize", s.FileSize}}) {
            AppendMember(rows, name);
            rows += std::to_string(value);
        }
        AppendMember(rows, "transferStarted");
        AppendTime(rows, s.TransferStart);
        for (const auto& [name, value] :
             {std::pair<std::string_view, std::int64_t>{"totalDown", s.TotalDown},
              {"totalUp", s.TotalUp},
              {"throttleDown", s.ThrottleDown},
              {"throttleUp", s.ThrottleUp}}) {
            AppendMember(rows, name);
            rows += std::to_string(value);
        }
        rows += '}';
    }
    // The empty reply ends in the four bytes of kEmpty, so size - 4 is the '[' and one more is the
    // place between the brackets. With no sessions nothing is inserted and the result stays []. A
    // member sorting after "result" in ReplyMessage would put the rows in the wrong place.
    reply.insert(reply.size() - kEmpty.size() + 1, rows);
    return reply;
}

QJsonObject BanJson(const TDefenderBan& ban) {
    return {{QStringLiteral("key"), JsonText(FormatAddressRange(ban.Key))},
            {QStringLiteral("address"), JsonText(ban.Address)},
            {QStringLiteral("reason"), JsonText(OffenceText(ban.Reason))},
            {QStringLiteral("score"), ban.Score},
            {QStringLiteral("level"), ban.Level},
            {QStringLiteral("sinceEpoch"), Count(ban.Since)},
            {QStringLiteral("untilEpoch"), Count(ban.Until)},
            {QStringLiteral("until"), TimeJson(LocalDateTimeOf(ban.Until))}};
}

QJsonObject RightsJson(const TRightsReport& report) {
    QJsonArray verdicts;
    for (const TCommandVerdict& verdict : report.verdicts) {
        verdicts.append(QJsonObject{{QStringLiteral("command"), JsonText(verdict.command)},
                                    {QStringLiteral("allowed"), verdict.allowed},
                                    {QStringLiteral("reason"), JsonText(verdict.reason)},
                                    {QStringLiteral("path"), JsonText(verdict.path)}});
    }
    return {{QStringLiteral("account"), JsonText(report.account)},
            {QStringLiteral("home"), JsonText(report.home)},
            {QStringLiteral("loginRefusal"), JsonText(report.loginRefusal)},
            {QStringLiteral("verdicts"), verdicts}};
}

// Changed shares the final return with values outside the enumeration, so the text is never empty.
QString ChangeText(TRegistryChange change) {
    switch (change) {
        case TRegistryChange::Added:
            return QStringLiteral("added");
        case TRegistryChange::Removed:
            return QStringLiteral("removed");
        case TRegistryChange::Changed:
            break;
    }
    return QStringLiteral("changed");
}

// With fallback 100, low 1 and high 1000, an absent member gives 100, 20 gives 20, and 2.5, 1001
// or "20" throw. An explicit null is not absent and throws too. With a fallback below low, the
// absent member goes on to the check and fails there.
int IntMember(const QJsonObject& message, const char* name, int fallback, int low, int high) {
    const QJsonValue value = message.value(QLatin1String(name));
    if (value.isUndefined() && fallback >= low) {
        return fallback;
    }
    const double number = value.toDouble(NAN);
    // The range check must come before the cast below, because converting a double that does not
    // fit an int is undefined behaviour.
    if (!value.isDouble() || number != std::floor(number) || number < low || number > high) {
        throw TBadParameter("\"" + std::string(name) + "\" is an integer from " +
                            std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(number);
}

// An absent member reads as undefined, which is no string, so it throws like a wrong kind; an
// empty text is accepted.
std::string TextMember(const QJsonObject& message, const char* name) {
    const QJsonValue value = message.value(QLatin1String(name));
    if (!value.isString()) {
        throw TBadParameter("\"" + std::string(name) + "\" is a text");
    }
    return value.toString().toStdString();
}

// Zero passes, as it stands for no limit; negative and fractional numbers throw, as does an absent
// member.
std::int64_t Int64Member(const QJsonObject& message, const char* name) {
    constexpr double kLargest = 9007199254740992.0;  // 2^53: every integer below is exact
    const QJsonValue value = message.value(QLatin1String(name));
    const double number = value.toDouble(NAN);
    if (!value.isDouble() || number != std::floor(number) || number < 0 || number > kLargest) {
        throw TBadParameter("\"" + std::string(name) +
                            "\" is a number of bytes per second (0: none)");
    }
    return static_cast<std::int64_t>(number);
}

std::optional<TDefenderBan> BanCovering(const std::vector<TDefenderBan>& bans,
                                        const std::string& text) {
    TAddressRange range;
    try {
        range = ParseAddressRange(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    for (const TDefenderBan& ban : bans) {
        if (ban.Key == range) {
            return ban;
        }
    }
    if (range.Bits != FamilyBits(range.Base)) {
        return std::nullopt;
    }
    // The first covering ban in list order wins, not the narrowest.
    for (const TDefenderBan& ban : bans) {
        if (RangeContains(ban.Key, range.Base)) {
            return ban;
        }
    }
    return std::nullopt;
}

}  // namespace halvik
