/*
 * Runs a program, posts to a webhook, or both, for each finished upload. Submit makes the jobs,
 * Enqueue puts them in a bounded queue, and StartNext starts them while running_ is below the
 * limit. Results arrive later through Qt signals, and the handler of a finished or unstartable job
 * calls Ended, which logs the outcome, frees the slot and starts the next. running_ stays right
 * only if Ended is called once for each job started.
 */
#include "console/upload_actions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace halvik {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

// The first kOutputLines lines of what an action printed, joined by " | ": the event log writes
// their control bytes escaped, as every text a client or a program chose.
std::string FirstLines(const QByteArray& output) {
    std::string text;
    int lines = 0;
    qsizetype from = 0;
    // "a\r\nb\n" gives "a | b": the final line end leaves from at the size of the output, so no
    // empty line is added.
    while (from < output.size() && lines < TUploadActions::kOutputLines) {
        qsizetype end = output.indexOf('\n', from);
        if (end < 0) {
            end = output.size();
        }
        QByteArray line = output.mid(from, end - from);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // The count decides on the separator, not the text, so an empty first line still shows as
        // one.
        text += (lines ? " | " : "") + line.toStdString();
        ++lines;
        // For a last line without a line end this goes one past the size, which ends the loop.
        from = end + 1;
    }
    return text;
}

// The server's environment with the facts in HALVIK_* variables; none of its own HALVIK_*
// variables goes on, so every one the action sees is a fact of this upload.
QProcessEnvironment EnvironmentOf(const TUploadFinished& upload) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop does not disturb it.
    for (const QString& key : environment.keys()) {
        if (key.startsWith("HALVIK_")) {
            environment.remove(key);
        }
    }
    environment.insert("HALVIK_ACCOUNT", QString::fromStdString(upload.Account));
    environment.insert("HALVIK_PATH", QString::fromStdString(upload.HostPath));
    environment.insert("HALVIK_FTP_PATH", QString::fromStdString(upload.FtpPath));
    environment.insert("HALVIK_SIZE", QString::number(upload.Size));
    environment.insert("HALVIK_ADDRESS", QString::fromStdString(upload.Address));
    return environment;
}

// The same five facts as EnvironmentOf hands to a program, so a change to one belongs in the
// other. The size is a JSON number, not a string.
QByteArray JsonOf(const TUploadFinished& upload) {
    QJsonObject facts;
    facts.insert("account", QString::fromStdString(upload.Account));
    facts.insert("path", QString::fromStdString(upload.HostPath));
    facts.insert("ftp_path", QString::fromStdString(upload.FtpPath));
    facts.insert("size", static_cast<qint64>(upload.Size));
    facts.insert("address", QString::fromStdString(upload.Address));
    return QJsonDocument(facts).toJson(QJsonDocument::Compact);
}

}  // namespace

std::optional<QUrl> WebhookUrl(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

TUploadActions::TUploadActions(std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), log_(std::move(log)) {}

TUploadActions::~TUploadActions() {
    // Programs still running are stopped with the host: none outlives the server unwatched.
    for (QProcess* process : findChildren<QProcess*>()) {
        // Disconnected before the kill: otherwise finished would arrive during the wait, and Ended
        // would start the next queued job in the middle of destruction.
        process->disconnect();
        process->kill();
        // The wait is bounded to one second for each program.
        process->waitForFinished(kMillisecondsPerSecond);
    }
}

// Jobs already queued keep the program, address and time-out they were submitted with. A new
// AtOnce counts from the next StartNext, that is, when a job is added or ends.
void TUploadActions::Configure(TSettings settings) {
    settings_ = std::move(settings);
}

void TUploadActions::Submit(const TUploadFinished& upload) {
    const std::string who = upload.Account;
    std::vector<std::string> program = settings_.Program;
    if (!upload.Action.empty()) {
        const auto own = SplitProgramLine(upload.Action);
        // An account's own action replaces the general one. When it cannot be split into a
        // command, no program runs at all, rather than the general one in its place.
        if (!own || own->empty()) {
            log_("UploadAction of " + who + " is no command line; not run");
            program.clear();
        } else {
            program = *own;
        }
    }
    std::optional<QUrl> webhook = settings_.Webhook;
    if (!upload.Webhook.empty()) {
        // An unusable address empties webhook, so the general address is not used in its place
        // either.
        webhook = WebhookUrl(upload.Webhook);
        if (!webhook) {
            log_("UploadWebhook of " + who + " is no http or https address; not posted");
        }
    }
    // Program and webhook are separate jobs, each with its own place in the queue and its own
    // slot. StartNext tells them apart by whether program is empty.
    if (!program.empty()) {
        Enqueue(TJob{program, QUrl(), upload, settings_.TimeOutSeconds});
    }
    if (webhook) {
        Enqueue(TJob{{}, *webhook, upload, settings_.TimeOutSeconds});
    }
}

void TUploadActions::Enqueue(TJob job) {
    // Only waiting jobs count towards the bound, not running ones. The newest is the one dropped,
    // and it is logged without actionEnded, as it never started.
    if (queue_.size() >= kQueueBound) {
        log_("Upload action dropped, " + std::to_string(kQueueBound) +
             " waiting already: " + job.upload.HostPath);
        return;
    }
    queue_.push_back(std::move(job));
    StartNext();
}

void TUploadActions::StartNext() {
    // An AtOnce of 0 or less counts as 1, or the queue would never move. With AtOnce 2, one job
    // running and three waiting, one starts and two stay.
    while (running_ < static_cast<std::size_t>(std::max(settings_.AtOnce, 1)) && !queue_.empty()) {
        TJob job = std::move(queue_.front());
        queue_.pop_front();
        // Counted before the start, so a failure reported from within the start finds the job
        // already counted.
        ++running_;
        if (!job.program.empty()) {
            RunProgram(job);
        } else {
            PostWebhook(job);
        }
    }
}

void TUploadActions::Ended(const std::string& outcome) {
    log_(outcome);
    // Given back before StartNext, which would otherwise still see the slot as taken. The count is
    // unsigned, so a second call for the same job could wrap it round to a huge number.
    --running_;
    emit actionEnded();
    StartNext();
}

// The job is a local of StartNext and gone before the program ends, so the handlers below capture
// copies of what they need and never the job itself.
void TUploadActions::RunProgram(const TJob& job) {
    auto* process = new QProcess(this);
    // Shared between handlers that run after this function has returned; the last of them to go
    // frees it.
    auto output = std::make_shared<QByteArray>();
    auto timedOut = std::make_shared<bool>(false);
    const std::string what = "Upload action " + job.program.front() + " for " + job.upload.HostPath;
    QStringList arguments;
    // Starts at 1, as item 0 is the program itself. The arguments go as a list, with no shell to
    // split or expand them.
    for (std::size_t i = 1; i < job.program.size(); ++i) {
        arguments << QString::fromStdString(job.program[i]);
    }
    process->setProgram(QString::fromStdString(job.program.front()));
    process->setArguments(arguments);
    process->setProcessEnvironment(EnvironmentOf(job.upload));
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A program that reads its input meets the end of it at once, instead of waiting for text that
    // never comes.
    process->setStandardInputFile(QProcess::nullDevice());
    // A child of the process, so it is deleted along with it and cannot fire for one that is gone.
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        process->kill();
    });
    // What it prints is read as it comes, so a talkative program never blocks on a full pipe;
    // only the first kOutputKept bytes are kept.
    connect(process, &QProcess::readyRead, process, [process, output] {
        const QByteArray chunk = process->readAll();
        if (output->size() < kOutputKept) {
            output->append(chunk.left(kOutputKept - output->size()));
        }
    });
    connect(process, &QProcess::finished, this,
            [this, process, output, timedOut, what, seconds = job.timeOutSeconds](
                int code, QProcess::ExitStatus status) {
                std::string outcome = what;
                // Asked first, because a program killed by the timer also ends with CrashExit and
                // would be reported as ended by a signal.
                if (*timedOut) {
                    outcome += ": stopped after " + std::to_string(seconds) + " s";
                } else if (status == QProcess::CrashExit) {
                    outcome += ": ended by a signal";
                } else {
                    outcome += ": exit " + std::to_string(code);
                }
                if (!output->isEmpty()) {
                    outcome += ": " + FirstLines(*output);
                }
                // Deferred, since this runs inside a signal of the process itself.
                process->deleteLater();
                Ended(outcome);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, what](QProcess::ProcessError error) {
                // A program that fails to start gives no finished signal, so this is its one way
                // to Ended. A crash gives both signals, and going on here would count its end
                // twice.
                if (error != QProcess::FailedToStart) {
                    return;  // finished follows and tells
                }
                const std::string reason = process->errorString().toStdString();
                process->deleteLater();
                Ended(what + ": not started: " + reason);
            });
    timer->start(std::max(job.timeOutSeconds, 1) * kMillisecondsPerSecond);
    process->start();
}

void TUploadActions::PostWebhook(const TJob& job) {
    QNetworkRequest request(job.webhook);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // A transfer time-out of 0 would mean none in Qt, so the least is one second.
    request.setTransferTimeout(std::max(job.timeOutSeconds, 1) * kMillisecondsPerSecond);
    QNetworkReply* reply = network_.post(request, JsonOf(job.upload));
    reply->setReadBufferSize(kOutputKept);
    // toDisplayString leaves out a password held in the address, so it does not reach the log.
    const std::string what = "Upload webhook " + job.webhook.toDisplayString().toStdString() +
                             " for " + job.upload.HostPath;
    connect(reply, &QNetworkReply::finished, this, [this, reply, what] {
        std::string outcome = what;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also reports an error for an answer such as 404. That one has a status and is logged
        // as "HTTP 404"; only a request that got no status at all is logged as failed.
        if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
            outcome += ": failed: " + reply->errorString().toStdString();
        } else {
            outcome += ": HTTP " + std::to_string(status.toInt());
        }
        const QByteArray body = reply->read(kOutputKept);
        if (!body.isEmpty()) {
            outcome += ": " + FirstLines(body);
        }
        reply->deleteLater();
        Ended(outcome);
    });
}

}  // namespace halvik
