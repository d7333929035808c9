#include "platform/hash_worker.h"

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>

namespace halvik {

void HashJob(THashJob& job) {
    try {
        TDigest digest(job.Algorithm);
        const auto buffer = std::make_unique_for_overwrite<char[]>(THashWorker::kChunkSize);
        if (job.File->Seek(job.Start) != job.Start) {
            throw std::runtime_error("Cannot seek to " + std::to_string(job.Start));
        }
        std::int64_t left = job.Length;
        while (left > 0) {
            if (job.Cancelled.load(std::memory_order_relaxed)) {
                return;
            }
            const std::int64_t n =
                job.File->Read(buffer.get(), std::min(left, THashWorker::kChunkSize));
            if (n <= 0) {
                throw std::runtime_error("The file ended before the range did");
            }
            digest.Update(buffer.get(), static_cast<std::size_t>(n));
            left -= n;
        }
        job.Digest = digest.Finish();
    } catch (const std::exception& e) {
        job.Error = e.what();
    }
}

THashWorker::THashWorker()
    : loop_(std::make_unique<QObject>()), pool_(std::make_unique<QThreadPool>()) {
    // Hashing is bound by the processor or the disk; half the cores leave the rest (and the
    // loop) room. Further jobs wait for a thread.
    pool_->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
}

THashWorker::~THashWorker() {
    for (const std::weak_ptr<THashJob>& weak : jobs_) {
        if (const std::shared_ptr<THashJob> job = weak.lock()) {
            job->Cancelled = true;
        }
    }
    pool_->waitForDone();
    // Completions already posted are dropped with loop_, their receiver.
}

void THashWorker::Run(std::shared_ptr<THashJob> job, TDone done) {
    std::erase_if(jobs_, [](const std::weak_ptr<THashJob>& weak) { return weak.expired(); });
    jobs_.push_back(job);
    QObject* const loop = loop_.get();
    pool_->start([job = std::move(job), done = std::move(done), loop]() mutable {
        HashJob(*job);
        if (job->Cancelled) {
            return;
        }
        // The worker's destructor waits for this thread before loop goes, so loop is alive.
        QMetaObject::invokeMethod(
            loop,
            [job = std::move(job), done = std::move(done)] {
                if (!job->Cancelled) {
                    done(*job);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace halvik
