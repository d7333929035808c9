/*
 * Computes checksums on background threads and hands each outcome back on the event loop's thread.
 * Run files the completion in pending_ and the job in waiting_; Work takes the job, lets HashJob
 * fill it, moves it to finished_ and writes the eventfd, upon which DeliverDone matches job to
 * completion by address. The mutex covers the queues, idle_ and stopping_, so hashing and
 * completions run without it.
 */
#include "platform/hash_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/readiness.h"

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

// With 0 given, 16 reported cores make 8 threads; 2 cores, or a count reported as 0, still make 2.
THashWorker::THashWorker(int threads)
    : maxThreads_(static_cast<std::size_t>(
          threads > 0 ? threads
                      : std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2))) {}

THashWorker::~THashWorker() {
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
        for (const std::shared_ptr<THashJob>& job : waiting_) {
            job->Cancelled = true;
        }
    }
    // A job being hashed has left waiting_, so it is reached through pending_; otherwise the join
    // below would last until its whole range is read.
    for (auto& [job, done] : pending_) {
        job->Cancelled = true;  // alive: the queues or the thread hashing it hold it
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    if (wakeWatch_) {
        wakeWatch_->SetHandle(-1);
        ::close(wakeFd_);
    }
}

// The eventfd is made with the first job: a server that never hashes holds no descriptor for it.
void THashWorker::Run(std::shared_ptr<THashJob> job, TDone done) {
    if (!wakeWatch_) {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) {
            throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
        }
        wakeWatch_ = std::make_unique<TReadinessWatch>([this] { DeliverDone(); }, nullptr);
        wakeWatch_->SetHandle(wakeFd_);
        wakeWatch_->WatchRead(true);
    }
    pending_.emplace(job.get(), std::move(done));
    bool more = false;
    {
        const std::lock_guard hold(lock_);
        waiting_.push_back(std::move(job));
        // A notified thread counts as idle until it wakes, hence the comparison with the whole
        // queue: one idle thread and two waiting jobs start another thread.
        more = idle_ < waiting_.size() && threads_.size() < maxThreads_;
    }
    if (more) {
        threads_.emplace_back([this] { Work(); });
    }
    wake_.notify_one();
}

void THashWorker::Work() {
    std::unique_lock hold(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) {
            return;  // stopping
        }
        std::shared_ptr<THashJob> job = std::move(waiting_.front());
        waiting_.pop_front();
        hold.unlock();
        // A cancelled job skips the hashing but still goes to finished_, so that DeliverDone drops
        // its pending_ entry.
        if (!job->Cancelled) {
            HashJob(*job);
        }
        hold.lock();
        finished_.push_back(std::move(job));
        const std::uint64_t one = 1;
        // A full counter still wakes the loop, which drains every finished job at once.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

void THashWorker::DeliverDone() {
    std::uint64_t count = 0;
    // Cleared before the queue is taken: a job finished after the swap raises the counter again,
    // so its wake-up is not lost.
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
    std::vector<std::shared_ptr<THashJob>> finished;
    {
        const std::lock_guard hold(lock_);
        finished.swap(finished_);
    }
    for (const std::shared_ptr<THashJob>& job : finished) {
        const auto found = pending_.find(job.get());
        if (found == pending_.end()) {
            continue;
        }
        // Taken out and erased before the call, because a completion may call Run, whose insertion
        // can invalidate the iterator.
        const TDone done = std::move(found->second);
        pending_.erase(found);
        if (!job->Cancelled && done) {
            done(*job);
        }
    }
}

}  // namespace halvik
