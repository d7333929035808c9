/*
 * Fetches a published version number over HTTP and reports whether it is above the program's own.
 * Run starts a request and the clock; the reply then ends by itself, by the time-out or by being
 * refused as too long, and each of these ends arrives in Answered through the finished signal.
 * Aborting is therefore enough to end a check, with no clean-up of its own. waiting_ names the
 * newest reply, which lets Answered tell it from one that was replaced.
 */
#include "console/update_check.h"

#include "config/ini_keys.h"
#include "platform/str_to_int.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace halvik {

namespace {

constexpr char kUserAgent[] = "Mozilla/3.0 (compatible)";
constexpr char kAccept[] = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

}  // namespace

std::string UpdateAddress(const TIniFile& config) {
    const std::string configured = Read(config, config_ini::kUpdateUrl);
    return configured.empty() ? std::string(kDefaultUpdateUrl) : configured;
}

std::optional<std::string> UpdateStatusOf(std::string_view body) {
    // Without a zero byte, find gives npos and substr keeps the whole body.
    body = body.substr(0, body.find('\0'));
    const std::optional<int> published = TryStrToInt(body);
    if (!published) {
        return std::nullopt;
    }
    // An equal number counts as no new version.
    return *published > kVersionHundredths ? "New Version" : "No New Version";
}

TUpdateCheck::TUpdateCheck(std::string program_dir, std::function<void(const QString&)> show_status,
                           QObject* parent, std::chrono::milliseconds timeOut)
    : QObject(parent), program_dir_(std::move(program_dir)), show_status_(std::move(show_status)) {
    manager_.setProxy(QNetworkProxy::NoProxy);
    timeOut_.setSingleShot(true);
    timeOut_.setInterval(timeOut);
    connect(&timeOut_, &QTimer::timeout, this, [this] {
        if (waiting_) {
            waiting_->abort();  // finished follows, with the cancel as its error
        }
    });
}

void TUpdateCheck::Run() {
    // waiting_ is a QPointer and turns null once its reply is deleted, so no dangling reply is
    // aborted here.
    if (waiting_) {
        waiting_->abort();
    }
    // The settings are read anew for each check, so a changed address takes effect without a
    // restart.
    const TIniFile config(program_dir_ + std::string(config_ini::kFileName));
    QNetworkRequest request(QUrl(QString::fromStdString(UpdateAddress(config))));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Accept", kAccept);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = manager_.get(request);
    // Qt stops taking bytes off the network while this much waits unread, so a long answer
    // costs no more than this before it is refused.
    reply->setReadBufferSize(kMaxAnswerBytes + 1);
    waiting_ = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { RefuseLongAnswer(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Answered(reply); });
    timeOut_.start();
}

// The read buffer holds one byte more than the limit, 4097 against 4096, so that this test can
// become true. With a buffer of just 4096 bytes a longer answer would stop there and wait for the
// time-out.
void TUpdateCheck::RefuseLongAnswer(QNetworkReply* reply) {
    if (reply->bytesAvailable() > kMaxAnswerBytes) {
        reply->abort();
    }
}

void TUpdateCheck::Answered(QNetworkReply* reply) {
    // This runs inside the reply's own signal, so the reply may be deleted only after control is
    // back in the event loop.
    reply->deleteLater();
    if (reply == waiting_) {
        timeOut_.stop();  // a replaced check's end must not stop its successor's clock
    }
    if (reply->error() == QNetworkReply::NoError) {
        // One byte beyond the limit is asked for so that an overlong answer shows: 4096 bytes are
        // still parsed, 4097 are refused. An aborted reply carries an error and does not get this
        // far.
        const QByteArray body = reply->read(kMaxAnswerBytes + 1);
        const std::optional<std::string> status =
            body.size() > kMaxAnswerBytes
                ? std::nullopt
                : UpdateStatusOf(std::string_view(body.constData(), body.size()));
        if (status) {
            show_status_(QString::fromLatin1(status->c_str()));
        }
    }
    emit Finished();
}

}  // namespace halvik
