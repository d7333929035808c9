/*
 * Checks a lock that keeps writers of one file apart, first through TFileLock itself and then
 * through TIniFile, whose writes take it. The tests work on an ini file in a fresh temporary
 * folder, while the lock sits in a file of its own whose path is derived from the ini file's.
 * Since the lock belongs to an opening and not to a process, two objects in one test can stand for
 * two programs; the last test uses real child processes. A refused writer is judged by its error
 * text, and the file is then read again to see what was kept.
 */
#include "platform/file_lock.h"
#include "platform/ini_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace halvik {
namespace {

using testing::TempFolder;

class FileLockTest : public ::testing::Test {
protected:
    std::string Path() const { return folder_.File("users.ini"); }
    std::string LockPath() const { return TFileLock::LockPathOf(Path()); }

    TempFolder folder_;
};

TEST_F(FileLockTest, OneHolderAtATimeAndTheLockFileStaysOwnerOnly) {
    // Nothing has written users.ini yet, so taking the lock must not depend on the file it guards
    // being there.
    TFileLock::TResult first = TFileLock::Acquire(Path(), TFileLock::kNoWait);
    ASSERT_TRUE(first.lock.has_value()) << first.detail;
    struct stat info {};
    ASSERT_EQ(::stat(LockPath().c_str(), &info), 0);
    // The mask leaves out the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // flock belongs to the open file: a second opening in the same process is another writer.
    for (const auto wait : {TFileLock::kNoWait, TFileLock::TWait(30)}) {
        // The first lock lives through the loop, so the try without waiting and the one with a
        // short wait must both end as Held.
        const TFileLock::TResult second = TFileLock::Acquire(Path(), wait);
        EXPECT_FALSE(second.lock.has_value());
        EXPECT_EQ(second.refusal, TFileLock::TRefusal::Held);
        EXPECT_EQ(second.detail, LockPath());
    }
    // Destroying the TFileLock is what releases it.
    first.lock.reset();
    EXPECT_TRUE(TFileLock::Acquire(Path(), TFileLock::kNoWait).lock.has_value());
    // Never removed: a writer that opened it before it went would lock a file nobody else sees.
    EXPECT_EQ(::stat(LockPath().c_str(), &info), 0);
}

TEST_F(FileLockTest, AWaiterGetsTheLockOnceTheHolderLetsGo) {
    std::optional<TFileLock> held = std::move(TFileLock::Acquire(Path(), TFileLock::kNoWait).lock);
    ASSERT_TRUE(held.has_value());
    std::atomic<bool> released{false};
    std::thread holder([&] {
        // The pause gives the main thread time to start waiting while the lock is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        held.reset();
    });
    // The limit is far above the 50 ms hold, so a slow machine does not turn the wait into a
    // refusal.
    const TFileLock::TResult waited = TFileLock::Acquire(Path(), std::chrono::seconds(30));
    // The thread uses held and released by reference, so it must end before they go out of scope.
    holder.join();
    EXPECT_TRUE(waited.lock.has_value());
    EXPECT_TRUE(released);
}

TEST_F(FileLockTest, ALockPathThatIsNoRegularFileIsRefusedWithoutHanging) {
    struct Case {
        const char* name;
        void (*make)(const std::string& lockPath, const std::string& folder);
    };
    // Opening one end of a fifo normally blocks until the other end is opened, which is where a
    // careless open would hang.
    const Case cases[] = {
        {"fifo", [](const std::string& lock, const std::string&) { ::mkfifo(lock.c_str(), 0600); }},
        {"symlink",
         [](const std::string& lock, const std::string& folder) {
             (void)!::symlink((folder + "/elsewhere").c_str(), lock.c_str());
         }},
        {"folder",
         [](const std::string& lock, const std::string&) { ::mkdir(lock.c_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, as the object left at the lock path would be in the next
        // one's way.
        TempFolder folder;
        const std::string path = folder.File("config.ini");
        c.make(TFileLock::LockPathOf(path), folder.Path().string());
        const TFileLock::TResult result = TFileLock::Acquire(path, TFileLock::kNoWait);
        EXPECT_FALSE(result.lock.has_value());
        EXPECT_EQ(result.refusal, TFileLock::TRefusal::CannotOpen);
        // Following the symlink while creating the lock file would have made this target.
        EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere")));
    }
}

// ---- TIniFile's writers under the lock ------------------------------------------------------

TEST_F(FileLockTest, AWriteWhileAnotherWriterHoldsTheLockIsRefusedAndChangesNothing) {
    TIniFile holder(Path());
    TIniFile other(Path());
    {
        // The hold lasts to the end of the block, so the same write by the other object succeeds
        // right after it.
        const TIniFile::THold hold = holder.Hold();
        holder.WriteString("alice", "HomePath", "C:\\A\\");  // the holder's own writes go on
        try {
            other.WriteString("bob", "HomePath", "C:\\B\\");
            ADD_FAILURE() << "written under another writer's lock";
        } catch (const EIniFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path() +
                                                 ": another program is changing it (" + LockPath() +
                                                 ")");
        }
    }
    other.WriteString("bob", "HomePath", "C:\\B\\");
    // A fresh object reads what is on disk. Both sections must be there, although bob's writer was
    // constructed before alice was written.
    const TIniFile reread(Path());
    EXPECT_EQ(reread.ReadString("alice", "HomePath", ""), "C:\\A\\");
    EXPECT_EQ(reread.ReadString("bob", "HomePath", ""), "C:\\B\\");
}

TEST_F(FileLockTest, AHoldSeesWhatAnotherWriterWroteBeforeItAndKeepsItTrue) {
    TIniFile reader(Path());
    TIniFile writer(Path());
    writer.WriteString("Ban List", "IP0", "D,192.0.2.1");
    // The reader was constructed before the ban was written, so the hold has to bring it up to
    // date.
    const TIniFile::THold hold = reader.Hold();
    EXPECT_EQ(reader.ReadString("Ban List", "IP0", ""), "D,192.0.2.1");
    // The value differs on purpose: a write that changes nothing may pass without touching the
    // disk, as the next test shows.
    EXPECT_THROW(writer.WriteString("Ban List", "IP0", "D,192.0.2.9"), EIniFileError);
}

TEST_F(FileLockTest, AReadOnlyFolderStillLetsAWriteThatChangesNothingPass) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes any folder";
    }
    testing::WriteFileText(Path(), "[Setup]\nPort=21\n");
    ::chmod(folder_.Path().c_str(), 0500);
    TIniFile config(Path());
    EXPECT_NO_THROW(config.WriteString("Setup", "Port", "21"));
    try {
        config.WriteString("Setup", "Port", "2121");
        ADD_FAILURE() << "written into a read-only folder";
    } catch (const EIniFileError& e) {
        // The plain message, without a lock path, tells a folder that cannot be written from a
        // lock held by another.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path());
    }
}

// Processes that each add their own sections, all at once: every section must be kept. Without
// the lock, one writer's read and another's replacement interleave and sections go missing.
TEST_F(FileLockTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kSectionsEach = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failure recorded in the child would not reach the parent's test results, so the
            // exit status carries it. _exit then skips the exit handlers the child inherited from
            // the test program.
            int status = 0;
            try {
                // Constructed after the fork, so that each child opens the lock for itself; an
                // flock on an inherited descriptor would be shared with the parent.
                TIniFile users(Path());
                // With four writers contending, a short wait could run out and fail a child
                // although nothing is wrong.
                users.SetLockWait(std::chrono::seconds(30));
                for (int i = 0; i < kSectionsEach; ++i) {
                    const std::string name = "user" + std::to_string(w) + "_" + std::to_string(i);
                    users.Update([&] {
                        users.WriteString(name, "HomePath", "C:\\");
                        users.WriteString(name, "Password", "x");
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, hence the order.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 writers with 40 sections each must leave 160.
    EXPECT_EQ(TIniFile(Path()).ReadSections().size(),
              static_cast<std::size_t>(kWriters * kSectionsEach));
}

}  // namespace
}  // namespace halvik
