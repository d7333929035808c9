#include "platform/readiness.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QSocketNotifier>

namespace halvik {

// The kernel readiness set of one thread, watched by the Qt loop as one notifier. Shared by
// the thread's watches and gone with the last of them.
class TReadinessSet : public std::enable_shared_from_this<TReadinessSet> {
public:
    static std::shared_ptr<TReadinessSet> ForThisThread();

    TReadinessSet();
    ~TReadinessSet();
    TReadinessSet(const TReadinessSet&) = delete;
    TReadinessSet& operator=(const TReadinessSet&) = delete;

    std::uint64_t Enter(TReadinessWatch& watch) {
        const std::uint64_t id = nextId_++;
        watches_[id] = &watch;
        return id;
    }
    void Leave(std::uint64_t id) { watches_.erase(id); }
    // Brings the kernel's entry for fd in line with what the watch wants.
    void Update(int fd, std::uint64_t id, bool read, bool write, bool& inSet);
    // The watch's writable callback at the end of the turn under way, or from a posted call
    // when none is: the kernel is not asked, nor its entry changed twice.
    void WritableSoon(std::uint64_t id);

private:
    // Reports at most this many ready handles per turn; the rest come on the next turn, so
    // timers and posted work are never starved by a flood of ready sockets.
    static constexpr int kEventsPerTurn = 256;

    void Dispatch();
    void DeliverSoon();
    void PostDelivery();
    TReadinessWatch* Find(std::uint64_t id) const {
        const auto it = watches_.find(id);
        return it == watches_.end() ? nullptr : it->second;
    }

    int epollFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unordered_map<std::uint64_t, TReadinessWatch*> watches_;
    std::uint64_t nextId_ = 1;
    std::vector<std::uint64_t> soon_;  // watches whose writable callback is due
    bool dispatching_ = false;
    bool deliveryPosted_ = false;
};

std::shared_ptr<TReadinessSet> TReadinessSet::ForThisThread() {
    thread_local std::weak_ptr<TReadinessSet> current;
    std::shared_ptr<TReadinessSet> set = current.lock();
    if (!set) {
        set = std::make_shared<TReadinessSet>();
        current = set;
    }
    return set;
}

TReadinessSet::TReadinessSet() : epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epollFd_ < 0) {
        throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    }
    notifier_ = std::make_unique<QSocketNotifier>(epollFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        // The last watch may go during the turn; the set, and the notifier that is being
        // activated, must outlive it.
        const std::shared_ptr<TReadinessSet> self = shared_from_this();
        Dispatch();
        if (self.use_count() == 1) {
            notifier_->setEnabled(false);
            notifier_.release()->deleteLater();
        }
    });
}

TReadinessSet::~TReadinessSet() {
    notifier_.reset();
    ::close(epollFd_);
}

void TReadinessSet::Update(int fd, std::uint64_t id, bool read, bool write, bool& inSet) {
    if (!read && !write) {
        if (inSet) {
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
            inSet = false;
        }
        return;
    }
    epoll_event ev{};
    ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    ev.data.u64 = id;
    if (::epoll_ctl(epollFd_, inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) {
        inSet = true;
    }
}

void TReadinessSet::WritableSoon(std::uint64_t id) {
    soon_.push_back(id);
    if (!dispatching_) {
        PostDelivery();
    }
}

void TReadinessSet::PostDelivery() {
    if (deliveryPosted_ || !notifier_) {
        return;
    }
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(
        notifier_.get(),
        [weak = weak_from_this()] {
            if (const std::shared_ptr<TReadinessSet> self = weak.lock()) {
                self->deliveryPosted_ = false;
                self->DeliverSoon();
            }
        },
        Qt::QueuedConnection);
}

// What callbacks make due meanwhile waits for the next delivery, so a sender that answers
// each report with another send cannot hold the loop.
void TReadinessSet::DeliverSoon() {
    std::vector<std::uint64_t> due;
    due.swap(soon_);
    for (const std::uint64_t id : due) {
        TReadinessWatch* watch = Find(id);
        if (watch != nullptr && watch->writableSoon_) {
            watch->writableSoon_ = false;
            watch->onWritable_();
        }
    }
    if (!soon_.empty()) {
        PostDelivery();
    }
}

void TReadinessSet::Dispatch() {
    dispatching_ = true;
    std::array<epoll_event, kEventsPerTurn> events{};
    const int n = ::epoll_wait(epollFd_, events.data(), kEventsPerTurn, 0);
    for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
        // A hang-up or an error shows as readability to a reader (it reads the end or the
        // error) and as writability to a writer that does not read (it meets the error).
        TReadinessWatch* watch = Find(id);
        if (watch != nullptr && watch->read_ && (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
            watch->onReadable_();
        }
        watch = Find(id);
        if (watch != nullptr && watch->write_ &&
            ((what & (EPOLLOUT | EPOLLERR)) != 0 || ((what & EPOLLHUP) != 0 && !watch->read_))) {
            watch->writableSoon_ = false;  // this report serves for the one due
            watch->onWritable_();
        }
    }
    dispatching_ = false;
    DeliverSoon();
}

TReadinessWatch::TReadinessWatch(std::function<void()> onReadable, std::function<void()> onWritable)
    : onReadable_(std::move(onReadable)),
      onWritable_(std::move(onWritable)),
      set_(TReadinessSet::ForThisThread()),
      context_(std::make_unique<QObject>()) {}

TReadinessWatch::~TReadinessWatch() {
    SetHandle(-1);
}

void TReadinessWatch::SetHandle(int fd) {
    read_ = false;
    write_ = false;
    writableSoon_ = false;
    if (fd_ >= 0) {
        Apply();  // out of the set while the old handle is still open
        set_->Leave(id_);
    }
    fd_ = fd;
    id_ = fd_ >= 0 ? set_->Enter(*this) : 0;
}

void TReadinessWatch::ReportWritableSoon() {
    if (fd_ >= 0 && !writableSoon_) {
        writableSoon_ = true;
        set_->WritableSoon(id_);
    }
}

void TReadinessWatch::WatchRead(bool on) {
    if (read_ != on) {
        read_ = on;
        Apply();
    }
}

void TReadinessWatch::WatchWrite(bool on) {
    if (write_ != on) {
        write_ = on;
        Apply();
    }
}

void TReadinessWatch::Apply() {
    if (fd_ >= 0) {
        set_->Update(fd_, id_, read_, write_, inSet_);
    }
}

}  // namespace halvik
