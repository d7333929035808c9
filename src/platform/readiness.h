#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace halvik {

class TReadinessSet;

// Read and write readiness of one handle, reported from the thread's Qt event loop.
//
// Every watch of a thread shares one kernel readiness set (epoll) that the loop watches as a
// single notifier, so a turn of the loop costs what is ready, not what is open: with one Qt
// notifier per handle the loop rebuilds and polls the whole watched set on every turn, and
// taking N connections costs N squared.
//
// Contract:
//  - Level-triggered: a callback comes again on the next turn while the condition holds and its
//    direction is watched. A handle watched in neither direction is out of the set, so a closed
//    peer cannot wake the loop for a socket that nobody reads.
//  - Callbacks run on the thread that made the watch, one at a time, read before write. A
//    callback may switch directions, change the handle or destroy other watches; the set never
//    calls a watch that is gone, nor reports readiness of a handle the watch no longer has.
//  - Single-threaded per watch: made, used and destroyed on one thread.
class TReadinessWatch {
public:
    TReadinessWatch(std::function<void()> onReadable, std::function<void()> onWritable);
    ~TReadinessWatch();
    TReadinessWatch(const TReadinessWatch&) = delete;
    TReadinessWatch& operator=(const TReadinessWatch&) = delete;

    // Watches fd from now on (-1: none), both directions off. The caller keeps owning fd and
    // must call SetHandle(-1) or SetHandle(other) before closing it.
    void SetHandle(int fd);
    void WatchRead(bool on);
    void WatchWrite(bool on);
    // The writable callback comes once from the loop soon, whatever the kernel would say: for a
    // sender whose bytes have all gone out and who is to hear so from the loop. Cheaper than
    // watching for writability and then not, which changes the kernel's set twice.
    void ReportWritableSoon();
    bool Reading() const { return read_; }
    bool Writing() const { return write_; }

    // Lives as long as the watch: a context for work posted to the loop on its behalf, dropped
    // when the watch goes.
    QObject* Context() const { return context_.get(); }

private:
    friend class TReadinessSet;
    void Apply();

    std::function<void()> onReadable_;
    std::function<void()> onWritable_;
    std::shared_ptr<TReadinessSet> set_;
    std::unique_ptr<QObject> context_;
    std::uint64_t id_ = 0;  // new for every handle, so a stale report never reaches a new one
    int fd_ = -1;
    bool read_ = false;
    bool write_ = false;
    bool inSet_ = false;
    bool writableSoon_ = false;
};

}  // namespace halvik
