/*
 * Takes the named signals out of asynchronous delivery and hands them to the Qt loop. The
 * constructor blocks them and opens a non-blocking signalfd, Watch attaches a notifier to it, and
 * each activation drains the descriptor into one set for the callback.
 */
#include "platform/signal_events.h"

#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>

#include <QSocketNotifier>

namespace halvik {

TSignalEvents::TSignalEvents(std::initializer_list<int> signalNumbers) {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int number : signalNumbers) {
        sigaddset(&mask, number);
    }
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    descriptor_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
}

TSignalEvents::~TSignalEvents() {
    // The notifier goes first, so that it never watches a closed descriptor.
    notifier_.reset();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void TSignalEvents::Watch(std::function<void(const std::set<int>& signalNumbers)> onArrived) {
    onArrived_ = std::move(onArrived);
    if (descriptor_ < 0) {
        return;  // no descriptor to be had: the signals stay blocked, and so without effect
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        std::set<int> arrived;
        signalfd_siginfo info{};
        // Reads until no full record is left: two different signals waiting together give one
        // callback with both numbers.
        while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            arrived.insert(static_cast<int>(info.ssi_signo));
        }
        if (!arrived.empty() && onArrived_) {
            onArrived_(arrived);
        }
    });
}

}  // namespace halvik
