#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/file_hash.h"
#include "platform/stream.h"

namespace halvik {

class TReadinessWatch;

// Everything the event loop and a hashing thread share about one checksum, in one record; the
// queues of THashWorker that carry it are the only other thing they share. The loop fills the
// inputs, then hands the job to THashWorker::Run and touches no input again; the worker reads
// them, writes the outcome and queues the job as finished, and the loop reads the outcome only
// in the completion. Cancelled alone is read and written by both, any time.
struct THashJob {
    // Inputs, the loop's until Run, the worker's from then on. File is already open (the loop
    // judged and opened it); the worker reads Length bytes of it from Start and is the last to
    // use it.
    std::unique_ptr<TStream> File;
    std::int64_t Start = 0;
    std::int64_t Length = 0;
    THashAlgorithm Algorithm = THashAlgorithm::Sha256;

    // Set by the loop when nobody waits for the outcome any more (the session ended): the
    // worker stops at its next chunk and no completion runs.
    std::atomic<bool> Cancelled{false};

    // The outcome, written by the worker before it posts the completion: the digest's bytes, or
    // why the file could not be read (Digest empty then).
    std::string Digest;
    std::string Error;
};

// Hashes jobs on a few threads of its own, off the event loop: a 10 GiB file keeps one worker
// busy, never the loop. Made, used and destroyed on the loop's thread. The threads take jobs
// from a queue and put finished ones on another, both under one mutex, and wake the loop
// through an eventfd in its readiness set: every hand-over is a pthread or descriptor
// synchronisation that ThreadSanitizer sees.
class THashWorker {
public:
    // Runs on the loop once the job is done, unless it was cancelled first.
    using TDone = std::function<void(THashJob& job)>;

    // threads: at most this many hash at once (0: half the cores, at least two, so that one
    // long checksum does not hold up every other); further jobs wait. Threads start with the
    // first jobs that need them.
    explicit THashWorker(int threads = 0);
    // Cancels every job not done yet and joins the threads (a chunk's time each); no completion
    // runs after it.
    ~THashWorker();
    THashWorker(const THashWorker&) = delete;
    THashWorker& operator=(const THashWorker&) = delete;

    void Run(std::shared_ptr<THashJob> job, TDone done);

    // How much of the file a worker reads between looks at Cancelled.
    static constexpr std::int64_t kChunkSize = 1 << 20;

private:
    void Work();         // a thread's life
    void DeliverDone();  // on the loop: the completions of the jobs finished so far

    const std::size_t maxThreads_;
    // Shared with the threads, under lock_.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<THashJob>> waiting_;
    std::vector<std::shared_ptr<THashJob>> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    // The loop's alone.
    std::unordered_map<THashJob*, TDone> pending_;
    std::vector<std::thread> threads_;
    int wakeFd_ = -1;  // eventfd: a thread writes, the loop reads
    std::unique_ptr<TReadinessWatch> wakeWatch_;
};

// Reads job.Length bytes of job.File from job.Start into the digest and fills the outcome, on
// the calling thread; returns early when job.Cancelled is set.
void HashJob(THashJob& job);

}  // namespace halvik
