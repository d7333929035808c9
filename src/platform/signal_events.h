#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>

class QSocketNotifier;

namespace halvik {

// Signals as events of the loop: the signals named are blocked in the calling thread, and so in
// every thread started after it, and read from a descriptor the loop watches, so that the
// reaction runs as an ordinary event, never inside a signal handler, and no thread takes them the
// default way (which would end the program without its shutdown).
//
// Contract: make it on the main thread before any other thread starts (before the
// Q*Application, whose platform plugin may start threads); call Watch once the application
// exists. Signals that arrive before Watch wait on the descriptor and are handed over at the
// first pass of the loop.
class TSignalEvents {
public:
    explicit TSignalEvents(std::initializer_list<int> signalNumbers);
    ~TSignalEvents();
    TSignalEvents(const TSignalEvents&) = delete;
    TSignalEvents& operator=(const TSignalEvents&) = delete;

    // onArrived is called on the loop with the numbers of every signal read in one pass, each
    // once.
    void Watch(std::function<void(const std::set<int>& signalNumbers)> onArrived);

private:
    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(const std::set<int>&)> onArrived_;
};

}  // namespace halvik
