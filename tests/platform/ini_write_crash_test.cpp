#include "platform/ini_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvik {
namespace {

// The writer's series of operations, numbered so the test can replay it: writes of values of
// very different lengths over a few sections and keys, with deletes in between.
struct Operation {
    bool remove;
    std::string section;
    std::string key;
    std::string value;
};

Operation OperationAt(std::size_t i) {
    Operation op;
    op.remove = i % 11 == 10;
    op.section = "account" + std::to_string(i % 7);
    op.key = "Key" + std::to_string(i % 13);
    op.value = "v" + std::to_string(i) + ":" + std::string((i * 7919) % 3000, 'x');
    return op;
}

void Apply(TIniFile& ini, const Operation& op) {
    if (op.remove) {
        ini.DeleteKey(op.section, op.key);
    } else {
        ini.WriteString(op.section, op.key, op.value);
    }
}

// The expected file after a prefix of the series: sections and keys in first-write order,
// values replaced in place, deleted keys gone (and appended at the end when written again).
class Model {
public:
    void Apply(const Operation& op) {
        auto section = sections_.begin();
        while (section != sections_.end() && section->first != op.section) {
            ++section;
        }
        if (op.remove) {
            if (section != sections_.end()) {
                std::erase_if(section->second, [&](const auto& kv) { return kv.first == op.key; });
            }
            return;
        }
        if (section == sections_.end()) {
            sections_.push_back({op.section, {}});
            section = sections_.end() - 1;
        }
        for (auto& kv : section->second) {
            if (kv.first == op.key) {
                kv.second = op.value;
                return;
            }
        }
        section->second.emplace_back(op.key, op.value);
    }
    std::string Text() const {
        std::string text;
        for (const auto& [name, keys] : sections_) {
            text += "[" + name + "]\n";
            for (const auto& [key, value] : keys) {
                text += key + "=" + value + "\n";
            }
        }
        return text;
    }

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// The highest operation number among the values in the text.
std::size_t NewestWrite(const std::string& text) {
    std::size_t newest = 0;
    for (std::size_t at = text.find("=v"); at != std::string::npos; at = text.find("=v", at + 1)) {
        std::size_t number = 0;
        std::size_t i = at + 2;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            number = number * 10 + static_cast<std::size_t>(text[i] - '0');
            ++i;
        }
        if (i < text.size() && text[i] == ':') {
            newest = std::max(newest, number);
        }
    }
    return newest;
}

// Runs the series in a child process that reports on fd after its first write, then keeps
// writing until it is killed.
pid_t StartWriter(const std::string& path, int ready_fd) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    try {
        TIniFile ini(path);
        for (std::size_t i = 0;; ++i) {
            Apply(ini, OperationAt(i));
            if (i == 0) {
                const char byte = 1;
                (void)!::write(ready_fd, &byte, 1);
            }
        }
    } catch (...) {
        ::_exit(2);
    }
}

// Killing the writer at any moment leaves the file exactly as one of the writes left it: never
// empty, truncated, half-written or mixed.
TEST(IniWriteCrashTest, KilledWriterLeavesAWholeFile) {
    constexpr int kRounds = 25;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 30000);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing::TempFolder folder;
        const std::string path = folder.File("users.ini");
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = StartWriter(path, pipe_fds[1]);
        ASSERT_GT(pid, 0);
        ::close(pipe_fds[1]);
        char byte = 0;
        const bool started = ::read(pipe_fds[0], &byte, 1) == 1;
        ::close(pipe_fds[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << "the writer failed before its first write";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        const std::string text = testing::ReadFileText(path);
        // A delete removes the value written 13 operations before it, so the newest value in
        // the file was written by the last or next-to-last operation done.
        const std::size_t newest = NewestWrite(text);
        Model model;
        bool matched = false;
        for (std::size_t done = 0; done <= newest + 2 && !matched; ++done) {
            model.Apply(OperationAt(done));
            matched = done + 2 >= newest && model.Text() == text;
        }
        EXPECT_TRUE(matched) << "file of " << text.size() << " bytes matches no state";
    }
}

}  // namespace
}  // namespace halvik
