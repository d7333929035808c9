#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvik {

// A value of a settings file that its loader cannot take: the key (or the group of keys a loader
// judges together, such as "TLS") and why, without the key in front.
struct TLoadFailure {
    std::string key;
    std::string reason;
};

// How the loaders of a file report the values they cannot take. The server stops at the first
// (FirstThrows: a loader's exception goes on unchanged, its type and text as they were); a check
// of the file gathers every one (GatherAll: each value is loaded on its own, and one that fails
// is recorded and reads as nothing, so the loaders after it still run).
class TLoadFailures {
public:
    enum class TMode { FirstThrows, GatherAll };
    explicit TLoadFailures(TMode mode) : mode_(mode) {}

    TMode Mode() const { return mode_; }
    const std::vector<TLoadFailure>& All() const { return failures_; }

    // Runs load (one key's loader, which throws for a value it cannot take) and returns what it
    // loaded; with GatherAll, a failure is recorded under key and nothing is returned.
    template <class Load>
    auto Take(std::string_view key, Load&& load) -> std::optional<decltype(load())> {
        if (mode_ == TMode::FirstThrows) {
            return load();
        }
        try {
            return load();
        } catch (const std::exception& e) {
            Keep(key, e.what());
            return std::nullopt;
        }
    }
    // Take for a loader that returns nothing; whether it loaded.
    template <class Load>
    bool Run(std::string_view key, Load&& load) {
        return Take(key,
                    [&] {
                        std::forward<Load>(load)();
                        return true;
                    })
            .has_value();
    }

private:
    // The loaders' texts start with "<key>: " where they name the key; it is kept apart. A
    // loader of a group names the key of the group that failed ("TLSKey: ..."), which then
    // stands for the group's name.
    void Keep(std::string_view key, std::string_view what) {
        std::size_t name = 0;
        while (name < what.size() && IsKeyChar(what[name])) {
            ++name;
        }
        if (name > 0 && what.substr(name, 2) == ": ") {
            key = what.substr(0, name);
            what.remove_prefix(name + 2);
        }
        failures_.push_back({std::string(key), std::string(what)});
    }
    static bool IsKeyChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }

    TMode mode_;
    std::vector<TLoadFailure> failures_;
};

}  // namespace halvik
