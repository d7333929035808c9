#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include "config/entries.h"
#include "policy/upload_event.h"

namespace halvik {

// An http or https address with a host; nothing for any other text.
std::optional<QUrl> WebhookUrl(std::string_view text);

// What the host runs after each upload that succeeded, off the loop's way: each program runs as
// its own process (QProcess, whose start, output and end are events on the loop) and each
// webhook is an asynchronous POST (QNetworkAccessManager, certificates verified); nothing
// waits. At most AtOnce run at a time; the rest wait in a queue of at most kQueueBound, past
// which an action is logged and dropped. Each is stopped after TimeOutSeconds. Its outcome (the
// exit status or HTTP status, and the first lines of what it printed or answered) goes to the
// log. Whatever an action does, the upload has already succeeded.
class TUploadActions : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kQueueBound = 1000;
    // The outcome's text keeps at most this much of what an action printed or answered, and
    // at most kOutputLines of its lines.
    static constexpr qint64 kOutputKept = 4096;
    static constexpr int kOutputLines = 3;

    struct TSettings {
        std::vector<std::string> Program;  // empty: none
        std::optional<QUrl> Webhook;
        int AtOnce = 4;
        int TimeOutSeconds = 60;
    };

    explicit TUploadActions(std::function<void(const std::string&)> log, QObject* parent = nullptr);
    ~TUploadActions() override;

    // Applies to uploads submitted from now on; running actions keep their own.
    void Configure(TSettings settings);
    // Queues what is set for the upload: its account's own action and webhook where set, else
    // the server's.
    void Submit(const TUploadFinished& upload);

    std::size_t Running() const { return running_; }
    std::size_t Queued() const { return queue_.size(); }

signals:
    // An action ended (or could not start) and its outcome is logged.
    void actionEnded();

private:
    struct TJob {
        std::vector<std::string> program;  // a program to run, or
        QUrl webhook;                      // an address to post to
        TUploadFinished upload;
        int timeOutSeconds = 60;
    };
    void Enqueue(TJob job);
    void StartNext();
    void RunProgram(const TJob& job);
    void PostWebhook(const TJob& job);
    void Ended(const std::string& outcome);

    std::function<void(const std::string&)> log_;
    TSettings settings_;
    std::deque<TJob> queue_;
    std::size_t running_ = 0;
    QNetworkAccessManager network_;
};

}  // namespace halvik
