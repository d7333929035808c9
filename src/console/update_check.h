#pragma once

#include "config/version.h"
#include "platform/ini_file.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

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
// the original client (no proxy, no cache). The window stays responsive while it waits; the
// answer sets status panel 2 through show_status, and every failure (no connection, an error
// answer, a text that is not a number) is silent. A new check replaces one still waiting.
class TUpdateCheck : public QObject {
    Q_OBJECT

public:
    TUpdateCheck(std::string program_dir, std::function<void(const QString&)> show_status,
                 QObject* parent = nullptr);

    void Run();

signals:
    // After each check, whatever its end.
    void Finished();

private:
    void Answered(QNetworkReply* reply);

    std::string program_dir_;
    std::function<void(const QString&)> show_status_;
    QNetworkAccessManager manager_;
    QPointer<QNetworkReply> waiting_;
};

}  // namespace halvik
