/*
 * Puts disk-backed and in-memory host files through the same checks, then tests how the in-memory
 * ones are kept and reverted. Each parameter brings a factory that SetUp calls, so a test starts
 * on a fresh tree and may change it freely. The shared tests name objects relative to the site's
 * root and reach them through the common interface; small helpers turn listings, contents and open
 * failures into values that compare directly. The last test works on TMemoryFiles itself, since it
 * sets the clock and moves between the kept and the changed state.
 */
#include "platform/host_files.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "case_names.h"
#include "platform/disk_files.h"
#include "platform/memory_files.h"
#include "temp_folder.h"

namespace halvik {
namespace {

// The same tree on each kind of host files, which must answer alike: the memory files stand in
// for the disk wherever a harness serves a site from memory. Names beside "a" that sort between
// "a" and "a/" ("a b", "a-z") keep a folder's entries apart from its neighbours'.
//   a/        f.txt ("hello"), sub/ (empty)
//   a b       "x"
//   a-z/      (empty)
//   e/        (empty)
//   g.txt     "gg"
class THostSite {
public:
    // Sites are destroyed through a pointer to this base, so without a virtual destructor the
    // temporary folder of the disk site would not be cleaned up properly.
    virtual ~THostSite() = default;
    virtual THostFiles& Files() = 0;
    virtual std::string Root() const = 0;
    // An empty argument gives the root with a slash at its end, such as "/site/", so both kinds
    // must accept that form when the root is listed.
    std::string At(const std::string& relative) const { return Root() + "/" + relative; }
};

class TDiskSite final : public THostSite {
public:
    TDiskSite() {
        // This makes "a" on the way to "sub", so the folder is there when "a/f.txt" is written.
        std::filesystem::create_directories(folder_.Path() / "a" / "sub");
        std::filesystem::create_directories(folder_.Path() / "a-z");
        std::filesystem::create_directories(folder_.Path() / "e");
        testing::WriteFileText(folder_.File("a/f.txt"), "hello");
        testing::WriteFileText(folder_.File("a b"), "x");
        testing::WriteFileText(folder_.File("g.txt"), "gg");
    }
    THostFiles& Files() override { return files_; }
    std::string Root() const override { return folder_.Path().string(); }

private:
    testing::TempFolder folder_;
    TDiskFiles files_;
};

class TMemorySite final : public THostSite {
public:
    TMemorySite() {
        // Neither "/site" nor "/site/a" is added by itself: adding a folder brings its parents
        // along, and the tests then list both.
        files_.AddFolder("/site/a/sub");
        files_.AddFolder("/site/a-z");
        files_.AddFolder("/site/e");
        files_.AddFile("/site/a/f.txt", "hello");
        files_.AddFile("/site/a b", "x");
        files_.AddFile("/site/g.txt", "gg");
    }
    THostFiles& Files() override { return files_; }
    std::string Root() const override { return "/site"; }

private:
    TMemoryFiles files_;
};

struct Kind {
    const char* name;
    // A factory and not a finished site, because the parameter is shared by all tests of its kind
    // while each test needs an unchanged tree.
    std::function<std::unique_ptr<THostSite>()> make;
};

class HostFilesTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { site_ = GetParam().make(); }

    THostFiles& Files() { return site_->Files(); }
    std::string At(const std::string& relative) const { return site_->At(relative); }

    // Collected in a set, as a host gives its names in no promised order. Each view is copied into
    // a string of its own, and returning true asks for the next name.
    std::set<std::string> Names(const std::string& relative) {
        std::set<std::string> names;
        Files().VisitNames(At(relative), [&](std::string_view name) {
            names.emplace(name);
            return true;
        });
        return names;
    }
    // "name/" for a folder, "name=size" for a file.
    std::set<std::string> Listed(const std::string& relative) {
        std::set<std::string> shown;
        // The first callback chooses by name and the second receives the chosen entries with their
        // data. Holding back "g.txt" shows that the choice is respected: it is missing from the
        // root's listing although Names finds it.
        Files().List(
            At(relative), [](std::string_view name) { return name != "g.txt"; },
            [&](std::string_view name, const THostObject& object) {
                shown.insert(std::string(name) +
                             (object.folder ? "/" : "=" + std::to_string(object.size)));
            });
        return shown;
    }
    // No value means that the file could not be opened, which keeps a missing file apart from an
    // empty one, whose content is "".
    std::optional<std::string> Content(const std::string& relative) {
        try {
            auto stream = Files().Open(At(relative), TOpenMode::Read, relative);
            std::string text(static_cast<std::size_t>(stream->Size()), '\0');
            // The text is first made as long as the file and then cut to the count really read.
            text.resize(static_cast<std::size_t>(stream->Read(text.data(), stream->Size())));
            return text;
        } catch (const EFileError&) {
            return std::nullopt;
        }
    }
    // Gives the bare reason, without the file name in front. A stream that does open is closed at
    // the end of the statement, so it locks nobody out afterwards, but the effect of the mode
    // stays: Create leaves a new or emptied file.
    std::string OpenFailure(const std::string& relative, TOpenMode mode) {
        try {
            Files().Open(At(relative), mode, relative);
            return "opened";
        } catch (const EFileError& e) {
            return e.what();
        }
    }

    std::unique_ptr<THostSite> site_;
};

TEST_P(HostFilesTest, ExaminesObjects) {
    const auto file = Files().Examine(At("a/f.txt"), TLinks::Follow);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->folder);
    EXPECT_EQ(file->size, 5);
    EXPECT_TRUE(file->writable);
    const auto folder = Files().Examine(At("a"), TLinks::Ignore);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->folder);
    EXPECT_EQ(folder->size, 0);
    // The inode serves as the identity of an object: different for two objects, and the same when
    // one is reached by another path, as through the dots below.
    EXPECT_NE(folder->inode, file->inode);
    EXPECT_EQ(Files().Examine(At("a/./sub/../f.txt"), TLinks::Follow)->inode, file->inode);
    EXPECT_FALSE(Files().Examine(At("missing"), TLinks::Follow));
    // A path that goes on below a file simply finds nothing, the same as a missing name.
    EXPECT_FALSE(Files().Examine(At("g.txt/x"), TLinks::Follow));
}

TEST_P(HostFilesTest, FoldersShowTheirOwnEntriesOnly) {
    EXPECT_EQ(Names(""), (std::set<std::string>{".", "..", "a", "a b", "a-z", "e", "g.txt"}));
    EXPECT_EQ(Names("a"), (std::set<std::string>{".", "..", "f.txt", "sub"}));
    EXPECT_EQ(Names("e"), (std::set<std::string>{".", ".."}));
    EXPECT_EQ(Listed(""), (std::set<std::string>{"./", "../", "a/", "a b=1", "a-z/", "e/"}));
    EXPECT_EQ(Listed("a"), (std::set<std::string>{"./", "../", "f.txt=5", "sub/"}));
    // False means that there was no folder to read, be it a file or nothing at all. List has no
    // such answer and just reports no entries.
    EXPECT_FALSE(Files().VisitNames(At("g.txt"), [](std::string_view) { return true; }));
    EXPECT_FALSE(Files().VisitNames(At("missing"), [](std::string_view) { return true; }));
    int listed = 0;
    Files().List(
        At("missing"), [](std::string_view) { return true; },
        [&](std::string_view, const THostObject&) { ++listed; });
    EXPECT_EQ(listed, 0);
    int visited = 0;
    // The visitor answers true for the first name and false for the second, so the walk must stop
    // at 2 although the root has seven names.
    Files().VisitNames(At(""), [&](std::string_view) { return ++visited < 2; });
    EXPECT_EQ(visited, 2);
}

TEST_P(HostFilesTest, ChangesSucceedOnlyWhereTheHostAllowsThem) {
    struct Step {
        const char* what;
        std::function<bool(THostFiles&, const THostSite&)> run;
        bool succeeds;
    };
    // The refused steps come first and must leave the tree as it was, since the later ones build
    // on it. A plain POSIX rename would replace "g.txt" or the empty folder "a-z"; here an
    // existing target is refused. Among the successes, "e" is removed and made again before it
    // receives "a", and unlinking "a b" frees that name for "g.txt".
    const Step steps[] = {
        {"unlink a folder", [](auto& f, auto& s) { return f.Unlink(s.At("a")); }, false},
        {"unlink nothing", [](auto& f, auto& s) { return f.Unlink(s.At("none")); }, false},
        {"make an existing folder", [](auto& f, auto& s) { return f.MakeFolder(s.At("e")); },
         false},
        {"make in a missing folder", [](auto& f, auto& s) { return f.MakeFolder(s.At("n/x")); },
         false},
        {"make in a file", [](auto& f, auto& s) { return f.MakeFolder(s.At("g.txt/x")); }, false},
        {"remove a folder with entries", [](auto& f, auto& s) { return f.RemoveFolder(s.At("a")); },
         false},
        {"remove a file as a folder",
         [](auto& f, auto& s) { return f.RemoveFolder(s.At("g.txt")); }, false},
        {"rename onto a file",
         [](auto& f, auto& s) { return f.Rename(s.At("a b"), s.At("g.txt")); }, false},
        {"rename onto a folder", [](auto& f, auto& s) { return f.Rename(s.At("e"), s.At("a-z")); },
         false},
        {"rename a folder into itself",
         [](auto& f, auto& s) { return f.Rename(s.At("a"), s.At("a/sub/a")); }, false},
        {"rename into a missing folder",
         [](auto& f, auto& s) { return f.Rename(s.At("g.txt"), s.At("n/g.txt")); }, false},
        {"rename nothing", [](auto& f, auto& s) { return f.Rename(s.At("none"), s.At("n2")); },
         false},
        // The successes, in an order each relies on.
        {"remove an empty folder", [](auto& f, auto& s) { return f.RemoveFolder(s.At("e")); },
         true},
        {"make a folder", [](auto& f, auto& s) { return f.MakeFolder(s.At("e")); }, true},
        {"unlink a file", [](auto& f, auto& s) { return f.Unlink(s.At("a b")); }, true},
        {"rename a folder with its entries",
         [](auto& f, auto& s) { return f.Rename(s.At("a"), s.At("e/moved")); }, true},
        {"rename a file", [](auto& f, auto& s) { return f.Rename(s.At("g.txt"), s.At("a b")); },
         true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.run(Files(), *site_), step.succeeds) << step.what;
    }
    EXPECT_EQ(Names(""), (std::set<std::string>{".", "..", "a b", "a-z", "e"}));
    // A renamed folder takes its whole content along, the empty "sub" included. This matters for a
    // store that files its objects under full paths.
    EXPECT_EQ(Listed("e/moved"), (std::set<std::string>{"./", "../", "f.txt=5", "sub/"}));
    EXPECT_EQ(Content("e/moved/f.txt"), "hello");
    EXPECT_EQ(Content("a b"), "gg");
}

TEST_P(HostFilesTest, OpenFailuresGiveTheSystemsReason) {
    EXPECT_EQ(OpenFailure("missing", TOpenMode::Read), "No such file or directory");
    EXPECT_EQ(OpenFailure("missing", TOpenMode::WriteExisting), "No such file or directory");
    EXPECT_EQ(OpenFailure("n/new", TOpenMode::Create), "No such file or directory");
    // The reason depends on what stops the path: a file in the middle is not a folder, while a
    // missing folder, as in "n/new", does not exist.
    EXPECT_EQ(OpenFailure("g.txt/x", TOpenMode::Read), "Not a directory");
    EXPECT_EQ(OpenFailure("a", TOpenMode::Read), "Is a directory");
    EXPECT_EQ(OpenFailure("a", TOpenMode::Create), "Is a directory");
    // Creating works inside an existing folder, and the file stays behind empty, as the next check
    // shows.
    EXPECT_EQ(OpenFailure("a/new", TOpenMode::Create), "opened");
    EXPECT_EQ(Content("a/new"), "");
}

TEST_P(HostFilesTest, AWriterKeepsOtherWritersOutButNotReaders) {
    auto writer = Files().Open(At("g.txt"), TOpenMode::WriteExisting, "g.txt");
    EXPECT_EQ(OpenFailure("g.txt", TOpenMode::Create), kFileInUse);
    EXPECT_EQ(OpenFailure("g.txt", TOpenMode::ReadWriteShared), kFileInUse);
    auto reader = Files().Open(At("g.txt"), TOpenMode::Read, "g.txt");
    // Written while the reader is already open and read back before the writer closes, so a write
    // may not wait in a buffer of the stream.
    writer->Write("G", 1);
    char byte = 0;
    EXPECT_EQ(reader->Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'G');
    // A stream opened for reading refuses to write by throwing, so the caller cannot take the
    // write for done.
    EXPECT_THROW(reader->Write("x", 1), EFileError);
    writer.reset();
    // The hold on the file ends with the writer's stream, not with the file object.
    EXPECT_EQ(OpenFailure("g.txt", TOpenMode::ReadWriteShared), "opened");
}

TEST_P(HostFilesTest, WritesKeepTheRestAndCreateCuts) {
    {
        auto stream = Files().Open(At("a/f.txt"), TOpenMode::WriteExisting, "f");
        stream->Seek(1);
        stream->Write("EE", 2);
        // After "EE" the file still has 5 bytes. Writing at 7 leaves offsets 5 and 6 unwritten;
        // they read as zeros and the size becomes 8. The expected string is given its length
        // because of those zeros.
        stream->Seek(7);
        stream->Write("!", 1);
        EXPECT_EQ(stream->Size(), 8);
    }
    EXPECT_EQ(Content("a/f.txt"), std::string("hEElo\0\0!", 8));
    {
        auto stream = Files().Open(At("a/f.txt"), TOpenMode::Read, "f");
        char byte = 0;
        // Moving beyond the 8 bytes is allowed; the read there gives 0, the usual sign of the end,
        // and no error.
        stream->Seek(20);
        EXPECT_EQ(stream->Read(&byte, 1), 0) << "past the end";
    }
    // The returned stream is dropped at once, so the file is cut and closed before its content is
    // checked.
    Files().Open(At("a/f.txt"), TOpenMode::Create, "f");
    EXPECT_EQ(Content("a/f.txt"), "");
    EXPECT_EQ(Files().Examine(At("a/f.txt"), TLinks::Follow)->size, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostFilesTest,
    ::testing::Values(Kind{"Disk", [] { return std::make_unique<TDiskSite>(); }},
                      Kind{"Memory", [] { return std::make_unique<TMemorySite>(); }}),
    testing::CaseName());

TEST(MemoryFiles, RevertPutsBackWhatWasKeptOnlyAfterAWrite) {
    TMemoryFiles files;
    // The store takes its time from here and not from the system clock, which makes the
    // modification times below exact.
    files.SetTime(1000);
    files.AddFile("/s/a/f.txt", "hello");
    files.AddFile("/s/ro.txt", "r", false);
    files.AddFolder("/s/empty");
    // What has been added so far becomes the state to return to, and from here on Changed tells
    // whether anything differs from it in effect.
    files.Keep();
    EXPECT_FALSE(files.Changed());
    files.Open("/s/a/f.txt", TOpenMode::Read, "f");
    files.VisitNames("/s", [](std::string_view) { return true; });
    EXPECT_FALSE(files.Changed()) << "reading is no change";
    EXPECT_THROW(files.Open("/s/ro.txt", TOpenMode::WriteExisting, "ro"), EFileError);
    EXPECT_FALSE(files.Changed()) << "a refused open is no change";

    files.SetTime(2000);
    // Opening with Create counts as a change by itself, before any Write, because it cuts the file
    // and gives it the new time of 2000. The stream stays open across the revert on purpose.
    auto writer = files.Open("/s/a/f.txt", TOpenMode::Create, "f");
    EXPECT_TRUE(files.Changed());
    EXPECT_EQ(files.Examine("/s/a/f.txt", TLinks::Follow)->modified, 2000);
    // From here on there is one change of each kind: a rename that moves the open file's folder, a
    // new folder, two removals and a new file. Revert must undo them together.
    ASSERT_TRUE(files.Rename("/s/a", "/s/b"));
    ASSERT_TRUE(files.MakeFolder("/s/new"));
    ASSERT_TRUE(files.Unlink("/s/ro.txt"));
    ASSERT_TRUE(files.RemoveFolder("/s/empty"));
    files.Open("/s/made.txt", TOpenMode::Create, "made");
    files.Revert();
    EXPECT_FALSE(files.Changed());

    // Size and time both return to the kept values, 5 and 1000, and not just the names.
    const auto file = files.Examine("/s/a/f.txt", TLinks::Follow);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->modified, 1000);
    EXPECT_FALSE(files.Examine("/s/b", TLinks::Follow));
    EXPECT_FALSE(files.Examine("/s/new", TLinks::Follow));
    EXPECT_FALSE(files.Examine("/s/made.txt", TLinks::Follow));
    EXPECT_TRUE(files.Examine("/s/empty", TLinks::Follow));
    EXPECT_FALSE(files.Examine("/s/ro.txt", TLinks::Follow)->writable);
    EXPECT_THROW(files.AddFile("/s/a", "x"), std::invalid_argument) << "a folder with entries";
    // The writer opened before goes on with its own object and keeps nobody out of the kept one.
    writer->Write("zz", 2);
    // The "zz" went to the object that was dropped, so the kept file still has 5 bytes, and the
    // old writer's hold does not block this open.
    EXPECT_NO_THROW(files.Open("/s/a/f.txt", TOpenMode::WriteExisting, "f"));
    EXPECT_EQ(files.Examine("/s/a/f.txt", TLinks::Follow)->size, 5);
}

}  // namespace
}  // namespace halvik
