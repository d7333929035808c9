#pragma once

#include "config/version.h"
#include "platform/ini_file.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QNetworkReply;

namespace halvik {

// Where the newest version's number is published, unless "UpdateURL" of "Setup" says otherwise.
inline constexpr std::string_view kDefaultUpdateUrl = "http://www.halvik-ftp.example/update.txt";

// "UpdateURL" of "Setup" when present and not empty, else the built-in address.
std::string UpdateAddress(const TIniFile& config);
// The text for status panel 2 from the answer's body: read up to its first zero byte and
// converted strictly (the whole text must be the number), "New Version" above the program's
// version, "No New Version" otherwise; nothing when the text is not a number.
std::optional<std::string> UpdateStatusOf(std::string_view body);

// "Check for Update": one asynchronous GET of the update address with the request headers of
// a plain client (no proxy, no cache). The window stays responsive while it waits; the
// answer sets status panel 2 through show_status, and every failure (no connection, an error
// answer, a text that is not a number, an answer longer than kMaxAnswerBytes, no answer within
// the time-out) is silent. A new check replaces one still waiting.
//
// Runs on the event loop; never re-entered.
class TUpdateCheck : public QObject {
    Q_OBJECT

public:
    // A version number takes a few bytes: a longer answer is not one, and is not read on.
    static constexpr qint64 kMaxAnswerBytes = 4096;
    // From the request to the answer's last byte: a server that answers a byte at a time would
    // otherwise keep a check waiting for ever.
    static constexpr std::chrono::milliseconds kTimeOut{20000};

    TUpdateCheck(std::string program_dir, std::function<void(const QString&)> show_status,
                 QObject* parent = nullptr, std::chrono::milliseconds timeOut = kTimeOut);

    void Run();

signals:
    // After each check, whatever its end.
    void Finished();

private:
    void Answered(QNetworkReply* reply);
    void RefuseLongAnswer(QNetworkReply* reply);

    std::string program_dir_;
    std::function<void(const QString&)> show_status_;
    QNetworkAccessManager manager_;
    QPointer<QNetworkReply> waiting_;
    QTimer timeOut_;
};

}  // namespace halvik
