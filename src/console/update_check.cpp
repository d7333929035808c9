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
    body = body.substr(0, body.find('\0'));
    const std::optional<int> published = TryStrToInt(body);
    if (!published) {
        return std::nullopt;
    }
    return *published > kVersionHundredths ? "New Version" : "No New Version";
}

TUpdateCheck::TUpdateCheck(std::string program_dir, std::function<void(const QString&)> show_status,
                           QObject* parent)
    : QObject(parent), program_dir_(std::move(program_dir)), show_status_(std::move(show_status)) {
    manager_.setProxy(QNetworkProxy::NoProxy);
}

void TUpdateCheck::Run() {
    if (waiting_) {
        waiting_->abort();
    }
    const TIniFile config(program_dir_ + std::string(config_ini::kFileName));
    QNetworkRequest request(QUrl(QString::fromStdString(UpdateAddress(config))));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Accept", kAccept);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = manager_.get(request);
    waiting_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Answered(reply); });
}

void TUpdateCheck::Answered(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        if (const auto status = UpdateStatusOf(std::string_view(body.constData(), body.size()))) {
            show_status_(QString::fromLatin1(status->c_str()));
        }
    }
    emit Finished();
}

}  // namespace halvik
