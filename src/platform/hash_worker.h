#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_hash.h"
#include "platform/stream.h"

class QObject;
class QThreadPool;

namespace halvik {

// Everything the event loop and a hashing thread share, in one record; nothing else crosses.
// The loop fills the inputs, then hands the job to THashWorker::Run and touches no input again;
// the worker reads them, writes the outcome, and posts the completion back to the loop, which
// reads the outcome only there. Cancelled alone is read and written by both, any time.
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
// busy, never the loop. Made and used on the loop's thread.
class THashWorker {
public:
    // Runs on the loop once the job is done, unless it was cancelled first.
    using TDone = std::function<void(THashJob& job)>;

    THashWorker();
    // Cancels every job not done yet and waits for the threads (a chunk's time each); no
    // completion runs after it.
    ~THashWorker();
    THashWorker(const THashWorker&) = delete;
    THashWorker& operator=(const THashWorker&) = delete;

    void Run(std::shared_ptr<THashJob> job, TDone done);

    // How much of the file a worker reads between looks at Cancelled.
    static constexpr std::int64_t kChunkSize = 1 << 20;

private:
    std::unique_ptr<QObject> loop_;  // where completions are delivered; dropped last
    std::unique_ptr<QThreadPool> pool_;
    std::vector<std::weak_ptr<THashJob>> jobs_;  // those run, for the cancel at the end
};

// Reads job.Length bytes of job.File from job.Start into the digest and fills the outcome, on
// the calling thread; returns early when job.Cancelled is set.
void HashJob(THashJob& job);

}  // namespace halvik
