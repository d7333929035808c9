// Bandwidth. Before it moves bytes a transfer draws on up to three budgets: its session's
// throttle, its account's budget and the server's cap for its direction. One that finds a
// budget spent waits: a download sends nothing more, an upload stops reading (so the client's
// TCP window slows it down), and one timer for the whole server wakes the waiting transfers, in
// the order they began to wait, when the first of them may go on. Taking turns in slices shares
// a budget equally among the transfers that draw on it. Unlimited transfers never read the
// clock.
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "engine/ftp_server.h"

namespace halvik {

namespace {

using TClockPoint = TRateLimit::TClockPoint;

TClockPoint SteadyNow() {
    return std::chrono::steady_clock::now();
}

std::size_t Index(TDirection direction) {
    return static_cast<std::size_t>(direction);
}

}  // namespace

void TFtpServer::SetBandwidth(std::int64_t download, std::int64_t upload) {
    const TClockPoint now = SteadyNow();
    serverBudgets_[Index(TDirection::Download)].SetRate(download, now);
    serverBudgets_[Index(TDirection::Upload)].SetRate(upload, now);
    ResumeWaitingTransfers();  // a cap lifted lets them go at once; the others wait again
}

std::int64_t TFtpServer::BandwidthCap(TDirection direction) const {
    return serverBudgets_[Index(direction)].Rate();
}

std::int64_t TFtpServer::Allowance(TFtpCtrlSocket& client, TDirection direction,
                                   std::int64_t want) {
    const TSessionBudgets::TLimits limits = client.Budgets.Limits(direction);
    TRateLimit& server = serverBudgets_[Index(direction)];
    if (limits.Count == 0 && !server.Limited()) {
        return want;
    }
    const TClockPoint now = SteadyNow();
    std::int64_t allowed = server.Available(want, now);
    for (int i = 0; i < limits.Count && allowed > 0; ++i) {
        allowed =
            std::min(allowed, limits.Budgets[static_cast<std::size_t>(i)]->Available(want, now));
    }
    return allowed;
}

void TFtpServer::Spend(TFtpCtrlSocket& client, TDirection direction, std::int64_t bytes) {
    serverBudgets_[Index(direction)].Spend(bytes);
    const TSessionBudgets::TLimits limits = client.Budgets.Limits(direction);
    for (int i = 0; i < limits.Count; ++i) {
        limits.Budgets[static_cast<std::size_t>(i)]->Spend(bytes);
    }
}

void TFtpServer::WaitForBudget(TFtpCtrlSocket& client, TDirection direction) {
    client.transfer_.Move(TDataEvent::BudgetSpent);
    if (direction == TDirection::Upload) {
        client.transfer_.DataSocket->HoldReading();
    }
    waitingForBudget_.push_back({client.connection_.ClientID, &client, direction});

    // Its turn comes when every budget it draws on has a slice again.
    const TClockPoint now = SteadyNow();
    const std::int64_t want = TFtpCtrlSocket::kDataChunkSize;
    TClockPoint ready = serverBudgets_[Index(direction)].ReadyAt(want, now);
    const TSessionBudgets::TLimits limits = client.Budgets.Limits(direction);
    for (int i = 0; i < limits.Count; ++i) {
        ready = std::max(ready, limits.Budgets[static_cast<std::size_t>(i)]->ReadyAt(want, now));
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(ready - now);
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1));
    if (!budgetTimer_->isActive() || budgetTimer_->remainingTime() > ms) {
        budgetTimer_->start(ms);
    }
}

void TFtpServer::ResumeWaitingTransfers() {
    budgetTimer_->stop();
    std::vector<TWaitingTransfer> waiting;
    waiting.swap(waitingForBudget_);
    // Each may draw and go on, or find the budget spent and wait again (which arms the timer
    // anew): the earlier ones draw first, so turns go round.
    for (const TWaitingTransfer& w : waiting) {
        TFtpCtrlSocket* client = FindClient(w.ClientId, w.Session);
        if (client == nullptr || !client->transfer_.Move(TDataEvent::BudgetRenewed)) {
            continue;  // gone, or its transfer has ended
        }
        if (w.Direction == TDirection::Download) {
            if (client->transfer_.Failed()) {
                continue;  // ABOR came while it waited: its close is on the way, send nothing more
            }
            SendNextChunk(*client);
        } else {
            client->transfer_.DataSocket->ResumeReading();
        }
    }
}

}  // namespace halvik
