/*
 * Frames, parses and builds the messages of the admin protocol, each a JSON object on a line of
 * its own. Received bytes go through TAdminLineReader, which keeps an unfinished line between
 * calls, and its lines then go to ReadClientMessage or ReadServerMessage. The caller tracks
 * whether the hello is done and passes that in. Outgoing messages all end in Line, which adds the
 * newline the reader splits on.
 */
#include "console/admin_protocol.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonParseError>

namespace halvik {

// A configured path is returned as it stands, relative or not. The folder is joined without a
// separator, so it must bring its own.
std::string AdminSocketPath(std::string_view configured, std::string_view folder,
                            const char* runtimeDirectory) {
    if (!configured.empty()) {
        return std::string(configured);
    }
    if (runtimeDirectory != nullptr && *runtimeDirectory != '\0') {
        // "/run/a:/run/b" becomes "/run/a/" plus the socket name. Without a ':' find gives npos,
        // which erase would reject by throwing, hence the min with the size.
        std::string path(runtimeDirectory);
        // systemd may name several folders, separated by ':'; the socket goes in the first.
        path.erase(std::min(path.find(':'), path.size()));
        if (!path.ends_with('/')) {
            path += '/';
        }
        return path + std::string(kAdminSocketName);
    }
    return std::string(folder) + std::string(kAdminSocketName);
}

// "ab\ncd" returns "ab" and keeps "cd" for the next call. Once a line is too long, later calls
// return nothing, but lines completed earlier in the same call are still handed out.
std::vector<std::string> TAdminLineReader::Append(std::string_view bytes) {
    std::vector<std::string> lines;
    while (state_ == TState::Reading && !bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        // One byte of slack for a '\r' before the '\n', which is not part of the message.
        if (pending_.size() + part.size() > max_ + 1) {
            state_ = TState::TooLong;
            pending_.clear();
            pending_.shrink_to_fit();
            break;
        }
        pending_.append(part);
        if (end == std::string_view::npos) {
            break;
        }
        // Stripping comes before the exact length check: with a limit of 10, eleven bytes pass if
        // the last is '\r' and are too long otherwise.
        if (pending_.ends_with('\r')) {
            pending_.pop_back();
        }
        if (pending_.size() > max_) {
            state_ = TState::TooLong;
            pending_.clear();
            break;
        }
        // Blank lines are skipped, not reported as bad messages.
        if (!pending_.empty()) {
            lines.push_back(std::move(pending_));
        }
        // Also gives the string a known empty state after the move above.
        pending_.clear();
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

QString JsonText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void AppendJsonString(std::string& out, std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Declared outside the branch because text may point into it until the loop ends.
    QByteArray checked;
    if (!ascii) {
        checked = JsonText(text).toUtf8();  // what is no UTF-8 becomes U+FFFD
        text = std::string_view(checked.constData(), static_cast<std::size_t>(checked.size()));
    }
    out += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            constexpr std::string_view kHex = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

namespace {

// Compact output has no line breaks and JSON escapes those inside strings, so the newline added
// here is the sole one.
std::string Line(const QJsonObject& object) {
    std::string line = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    line += '\n';
    return line;
}

std::optional<QJsonObject> ParseObject(std::string_view line, TAdminError& error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = {"bad-json", "not JSON: " + parseError.errorString().toStdString() + " at byte " +
                                 std::to_string(parseError.offset)};
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = {"bad-json", "a message is a JSON object"};
        return std::nullopt;
    }
    return document.object();
}

const QString kVersionKey = JsonText(kAdminVersionMember);

}  // namespace

// Kind is set just before a successful return; on failure Error says why.
TClientMessage ReadClientMessage(std::string_view line, bool helloDone) {
    TClientMessage message;
    const std::optional<QJsonObject> object = ParseObject(line, message.Error);
    if (!object) {
        return message;
    }
    if (!helloDone) {
        const QJsonValue version = object->value(kVersionKey);
        if (!version.isDouble()) {
            message.Error = {"no-hello", "the first message is the hello: {\"halvik-admin\": " +
                                             std::to_string(kAdminProtocolVersion) + "}"};
            return message;
        }
        // Compared as a double, so a fractional version is refused rather than rounded.
        if (version.toDouble() != kAdminProtocolVersion) {
            message.Error = {"version", "this server speaks version " +
                                            std::to_string(kAdminProtocolVersion) + " only"};
            return message;
        }
        message.Kind = TClientMessage::TKind::Hello;
        message.Hello.Version = kAdminProtocolVersion;
        message.Hello.Client = object->value(QStringLiteral("client")).toString().toStdString();
        return message;
    }
    // Read before "op", so that a request refused for its "op" still carries the id in
    // message.Request. An absent or null id is accepted and leaves Request.Id as it was.
    const QJsonValue id = object->value(QStringLiteral("id"));
    if (id.isDouble() || id.isString()) {
        message.Request.Id = id;
    } else if (!id.isUndefined() && !id.isNull()) {
        message.Error = {"bad-request", "\"id\" is a number or a string"};
        return message;
    }
    const QJsonValue op = object->value(QStringLiteral("op"));
    if (!op.isString()) {
        message.Error = {"bad-request", "a request names its \"op\""};
        return message;
    }
    message.Kind = TClientMessage::TKind::Request;
    message.Request.Op = op.toString().toStdString();
    message.Request.Message = *object;
    return message;
}

std::string WelcomeMessage(std::string_view serverVersion, std::string_view folder) {
    return Line({{kVersionKey, kAdminProtocolVersion},
                 {QStringLiteral("server"), JsonText(serverVersion)},
                 {QStringLiteral("folder"), JsonText(folder)}});
}

// QJsonObject sorts its keys, which puts "result" last; SessionsReply relies on that to insert its
// rows.
std::string ReplyMessage(const QJsonValue& id, const QJsonValue& result) {
    return Line({{QStringLiteral("id"), id},
                 {QStringLiteral("ok"), true},
                 {QStringLiteral("result"), result}});
}

std::string ErrorMessage(const QJsonValue& id, const TAdminError& error) {
    return Line({{QStringLiteral("id"), id},
                 {QStringLiteral("ok"), false},
                 {QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("code"), JsonText(error.Code)},
                              {QStringLiteral("message"), JsonText(error.Message)}}}});
}

// Inserted last, so it replaces a member of the same name; members is a copy, and the caller's
// object stays unchanged.
std::string EventMessage(std::string_view event, QJsonObject members) {
    members.insert(QStringLiteral("event"), JsonText(event));
    return Line(members);
}

std::string HelloMessage(std::string_view client) {
    return Line(
        {{kVersionKey, kAdminProtocolVersion}, {QStringLiteral("client"), JsonText(client)}});
}

std::string RequestMessage(int id, std::string_view op, QJsonObject members) {
    members.insert(QStringLiteral("id"), id);
    members.insert(QStringLiteral("op"), JsonText(op));
    return Line(members);
}

// The reason for a failure is dropped: the caller learns just that the line held no JSON object.
std::optional<QJsonObject> ReadServerMessage(std::string_view line) {
    TAdminError ignored;
    return ParseObject(line, ignored);
}

}  // namespace halvik
