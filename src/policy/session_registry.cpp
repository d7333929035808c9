/*
 * Keeps an ordered list of sessions in one vector and tells the subscribed listeners, by session
 * number, when an entry changes. Texts and Find read that vector, while Add, Remove, Touch and
 * SetTransferStart end in Notify when they have something to report. Listeners are told once the
 * vector is already updated, so what they read back is the new state.
 */
#include "policy/session_registry.h"

#include <algorithm>

#include "policy/rules.h"

namespace halvik {

std::string EntryText(const TRegistryEntry& entry) {
    return UserBoxEntry(entry.Number, entry.UserName, entry.Address);
}

std::vector<std::string> TSessionRegistry::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(entries_.size());
    for (const TRegistryEntry& entry : entries_) {
        texts.push_back(EntryText(entry));
    }
    return texts;
}

// The pointer goes into the vector, so it holds only until the next Add or Remove.
const TRegistryEntry* TSessionRegistry::Find(int number) const {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(),
                     [number](const TRegistryEntry& e) { return e.Number == number; });
    return found == entries_.end() ? nullptr : &*found;
}

void TSessionRegistry::Add(TRegistryEntry entry) {
    const int number = entry.Number;
    entries_.push_back(std::move(entry));
    Notify(TRegistryChange::Added, number);
}

bool TSessionRegistry::Remove(int number) {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(),
                     [number](const TRegistryEntry& e) { return e.Number == number; });
    if (found == entries_.end()) {
        return false;
    }
    // Erased before the listeners hear of it, so Find no longer returns this entry during the
    // call.
    entries_.erase(found);
    Notify(TRegistryChange::Removed, number);
    return true;
}

void TSessionRegistry::Touch(int number) {
    if (Find(number) != nullptr) {
        Notify(TRegistryChange::Changed, number);
    }
}

void TSessionRegistry::SetTransferStart(int number, TDateTime when) {
    for (TRegistryEntry& entry : entries_) {
        if (entry.Number == number) {
            entry.TransferStartedAt = when;
            Notify(TRegistryChange::Changed, number);
            return;
        }
    }
}

int TSessionRegistry::Subscribe(TListener listener) {
    listeners_.emplace_back(nextToken_, std::move(listener));
    return nextToken_++;
}

// A listener removed during a round is still called in that round if its turn has not come, since
// Notify walks its own copy.
void TSessionRegistry::Unsubscribe(int token) {
    std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void TSessionRegistry::Notify(TRegistryChange change, int number) const {
    // A copy: a listener may subscribe or unsubscribe while being told.
    const auto listeners = listeners_;
    for (const auto& [token, listener] : listeners) {
        listener(change, number);
    }
}

}  // namespace halvik
