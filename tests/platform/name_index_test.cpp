#include "platform/name_index.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ascii.h"
#include "platform/disk_files.h"
#include "platform/file_system.h"
#include "platform/memory_files.h"
#include "temp_folder.h"

namespace halvik {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Counts the folder reads of the host files it passes every call to.
class TCountingFiles final : public THostFiles {
public:
    explicit TCountingFiles(std::shared_ptr<THostFiles> inner) : inner_(std::move(inner)) {}
    mutable std::size_t reads = 0;

    std::optional<THostObject> Examine(const std::string& path, TLinks links) const override {
        return inner_->Examine(path, links);
    }
    std::optional<TFolderStamp> SettledStamp(const std::string& folder) const override {
        return inner_->SettledStamp(folder);
    }
    std::optional<std::string> ReadLink(const std::string& path) const override {
        return inner_->ReadLink(path);
    }
    bool VisitNames(const std::string& folder,
                    const std::function<bool(std::string_view)>& visit) const override {
        ++reads;
        return inner_->VisitNames(folder, visit);
    }
    void List(
        const std::string& folder, const std::function<bool(std::string_view)>& wanted,
        const std::function<void(std::string_view, const THostObject&)>& found) const override {
        inner_->List(folder, wanted, found);
    }
    bool Unlink(const std::string& path, std::size_t linksUpTo = std::string::npos) override {
        return inner_->Unlink(path, linksUpTo);
    }
    bool Rename(const std::string& from, const std::string& to,
                std::size_t fromLinksUpTo = std::string::npos,
                std::size_t toLinksUpTo = std::string::npos) override {
        return inner_->Rename(from, to, fromLinksUpTo, toLinksUpTo);
    }
    bool MakeFolder(const std::string& path, std::size_t linksUpTo = std::string::npos) override {
        return inner_->MakeFolder(path, linksUpTo);
    }
    bool RemoveFolder(const std::string& path, std::size_t linksUpTo = std::string::npos) override {
        return inner_->RemoveFolder(path, linksUpTo);
    }
    std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode, const std::string& shown,
                                  std::size_t linksUpTo = std::string::npos) override {
        return inner_->Open(path, mode, shown, linksUpTo);
    }

private:
    std::shared_ptr<THostFiles> inner_;
};

void Create(THostFiles& files, const std::string& path) {
    files.Open(path, TOpenMode::Create, path);
}

// What reading the whole folder finds: the answer the index must give.
std::optional<std::string> ScanNoCase(const THostFiles& files, const std::string& folder,
                                      std::string_view name) {
    std::optional<std::string> found;
    files.VisitNames(folder, [&](std::string_view entry) {
        if (EqualNoCase(entry, name)) {
            found = std::string(entry);
        }
        return !found;
    });
    return found;
}

struct IndexCase {
    const char* name;
    // Done to the folder (its host path given) between the first look, which indexes it, and
    // the look that is checked.
    std::function<void(THostFiles&, const std::string&)> change;
    const char* asked;
    std::optional<std::string> expected;
};

const IndexCase kIndexCases[] = {
    {"ExactHit", {}, "Alpha.txt", "Alpha.txt"},
    {"OtherCaseHit", {}, "ALPHA.TXT", "Alpha.txt"},
    {"Miss", {}, "delta", std::nullopt},
    {"Added", [](THostFiles& f, const std::string& d) { Create(f, d + "/Delta"); }, "DELTA",
     "Delta"},
    {"Removed", [](THostFiles& f, const std::string& d) { f.Unlink(d + "/Alpha.txt"); },
     "alpha.txt", std::nullopt},
    {"RenamedAwayFrom",
     [](THostFiles& f, const std::string& d) { f.Rename(d + "/Alpha.txt", d + "/Omega"); },
     "ALPHA.TXT", std::nullopt},
    {"RenamedTo",
     [](THostFiles& f, const std::string& d) { f.Rename(d + "/Alpha.txt", d + "/Omega"); }, "OMEGA",
     "Omega"},
    {"CaseChanged",
     [](THostFiles& f, const std::string& d) { f.Rename(d + "/Alpha.txt", d + "/ALPHA.txt"); },
     "alpha.TXT", "ALPHA.txt"},
    {"FolderReplaced",
     [](THostFiles& f, const std::string& d) {
         f.Rename(d, d + "-old");
         f.MakeFolder(d);
         Create(f, d + "/alpha.TXT");
     },
     "Alpha.Txt", "alpha.TXT"},
};

struct HostKind {
    const char* name;
    std::function<std::shared_ptr<THostFiles>(const std::string& root)> make;
    std::function<std::string()> root;
};

class FolderNameIndexTable : public ::testing::TestWithParam<std::tuple<HostKind, IndexCase>> {};

// Every case on each host: on the disk the folder was just changed, so its stamp is not
// settled and the index is only as good as a fresh read; in memory every stamp is settled and
// the index kept from the first look must see each change.
TEST_P(FolderNameIndexTable, AnswersAsAFreshReadOfTheFolderDoes) {
    const auto& [kind, c] = GetParam();
    testing::TempFolder temp;
    const std::string root = kind.root ? kind.root() : temp.Path().string();
    const auto files = kind.make(root);
    const std::string folder = root + "/d";
    ASSERT_TRUE(files->MakeFolder(folder));
    for (const char* name : {"Alpha.txt", "beta.TXT", "Gamma", "gAMMA"}) {
        Create(*files, folder + "/" + name);
    }
    TFolderNameIndex index(TFolderNameIndex::TLimits{8, 1 << 20, 0});
    EXPECT_EQ(index.FindNoCase(*files, folder, "nothere"), std::nullopt);
    if (c.change) {
        c.change(*files, folder);
    }
    EXPECT_EQ(index.FindNoCase(*files, folder, c.asked), c.expected);
    EXPECT_EQ(index.FindNoCase(*files, folder, "gamma"), ScanNoCase(*files, folder, "gamma"))
        << "names equal but for case: the first the host gives";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FolderNameIndexTable,
    ::testing::Combine(
        ::testing::Values(HostKind{"Disk",
                                   [](const std::string&) -> std::shared_ptr<THostFiles> {
                                       return std::make_shared<TDiskFiles>();
                                   },
                                   {}},
                          HostKind{"Memory",
                                   [](const std::string& root) -> std::shared_ptr<THostFiles> {
                                       auto files = std::make_shared<TMemoryFiles>();
                                       files->AddFolder(root);
                                       return files;
                                   },
                                   [] { return std::string("/site"); }}),
        ::testing::ValuesIn(kIndexCases)),
    [](const auto& param) {
        return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
    });

TEST(FolderNameIndex, ASettledFolderIsReadOnceForManyMissesAndAgainAfterAChange) {
    TMemoryFiles files;
    files.AddFolder("/big");
    for (int i = 0; i < 300; ++i) {
        files.AddFile("/big/file" + std::to_string(i), "");
    }
    TFolderNameIndex index;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(index.FindNoCase(files, "/big", "nothere" + std::to_string(i)), std::nullopt);
    }
    EXPECT_EQ(index.FindNoCase(files, "/big", "FILE7"), "file7");
    EXPECT_EQ(index.FolderReads(), 1u);
    files.AddFile("/big/Late", "");
    EXPECT_EQ(index.FindNoCase(files, "/big", "late"), "Late");
    EXPECT_EQ(index.FindNoCase(files, "/big", "LATE"), "Late");
    EXPECT_EQ(index.FolderReads(), 2u);
}

TEST(FolderNameIndex, KeepsAFewLargeFoldersOnly) {
    TMemoryFiles files;
    for (const char* folder : {"/a", "/b", "/c", "/small"}) {
        files.AddFolder(folder);
    }
    for (int i = 0; i < 300; ++i) {
        for (const char* folder : {"/a", "/b", "/c"}) {
            files.AddFile(std::string(folder) + "/n" + std::to_string(i), "");
        }
    }
    files.AddFile("/small/x", "");
    const auto readsFor = [&](TFolderNameIndex& index, const std::vector<std::string>& asked) {
        const std::size_t before = index.FolderReads();
        for (const std::string& folder : asked) {
            index.FindNoCase(files, folder, "missing");
        }
        return index.FolderReads() - before;
    };
    TFolderNameIndex two(TFolderNameIndex::TLimits{2, std::size_t{1} << 20, 256});
    EXPECT_EQ(readsFor(two, {"/a", "/b", "/a", "/b"}), 2u);
    EXPECT_EQ(readsFor(two, {"/c", "/a"}), 2u) << "c pushed out b, then a";
    EXPECT_EQ(readsFor(two, {"/small", "/small", "/c", "/a"}), 2u)
        << "a small folder is read each time and pushes out no large one";
    TFolderNameIndex tight(TFolderNameIndex::TLimits{8, 1000, 0});
    EXPECT_EQ(readsFor(tight, {"/a", "/a"}), 2u) << "too large to keep";
    EXPECT_EQ(tight.FindNoCase(files, "/a", "N299"), "n299");
}

TEST(FolderNameIndex, AFolderChangedLatelyOnDiskIsReadEachTime) {
    testing::TempFolder temp;
    TDiskFiles files;
    const std::string folder = temp.Path().string();
    for (int i = 0; i < 300; ++i) {
        Create(files, folder + "/n" + std::to_string(i));
    }
    EXPECT_EQ(files.SettledStamp(folder), std::nullopt) << "changed just now";
    EXPECT_EQ(files.SettledStamp(folder + "/n1"), std::nullopt) << "no folder";
    TFolderNameIndex index;
    EXPECT_EQ(index.FindNoCase(files, folder, "late"), std::nullopt);
    // Within the same tick of the host's clock, most likely: the folder's stamp may not have
    // moved, so only a folder that has settled may be answered from what was read before.
    Create(files, folder + "/Late");
    EXPECT_EQ(index.FindNoCase(files, folder, "late"), "Late");
    EXPECT_EQ(index.FolderReads(), 2u);
}

struct SettleCase {
    const char* name;
    std::int64_t modifiedAgo;  // before now, in nanoseconds
    std::int64_t changedAgo;
    bool settled;
};

class StampSettledTable : public ::testing::TestWithParam<SettleCase> {};

TEST_P(StampSettledTable, AFolderIsSettledOnlyLongAfterItsLastChange) {
    const SettleCase& c = GetParam();
    const std::int64_t now = 1'800'000'000 * kSecond + 123'456'789;
    EXPECT_EQ(StampSettled(now - c.modifiedAgo, now - c.changedAgo, now), c.settled);
}

// Stamps with a fraction of a second come from a fine clock; those ending in whole seconds
// ("Whole") may come from a clock that ticks in seconds, or two.
INSTANTIATE_TEST_SUITE_P(
    Ticks, StampSettledTable,
    ::testing::Values(
        SettleCase{"LongAgo", 3600 * kSecond, 3600 * kSecond, true},
        SettleCase{"SameTick", 0, 0, false},
        SettleCase{"WithinASecond", kSecond / 2, kSecond / 2, false},
        SettleCase{"PastASecond", 3 * kSecond / 2, 3 * kSecond / 2, true},
        SettleCase{"StatusChangedLately", 3600 * kSecond, kSecond / 10, false},
        SettleCase{"ModifiedLately", kSecond / 10, 3600 * kSecond, false},
        SettleCase{"Whole2sAgo", 2 * kSecond + 123'456'789, 2 * kSecond + 123'456'789, false},
        SettleCase{"Whole6sAgo", 6 * kSecond + 123'456'789, 6 * kSecond + 123'456'789, true},
        SettleCase{"InTheFuture", -kSecond, -kSecond, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The misses of a client that names what is not there, through the file system: each used to
// read the whole folder, the second path lookup too.
TEST(FileSystemMisses, ReadALargeUnchangedFolderOnce) {
    auto memory = std::make_shared<TMemoryFiles>();
    memory->AddFolder("/srv/big");
    for (int i = 0; i < 1000; ++i) {
        memory->AddFile("/srv/big/f" + std::to_string(i), "x");
    }
    const auto files = std::make_shared<TCountingFiles>(memory);
    TFileSystem fs(files);
    fs.SetDrives({{'C', "/srv"}});
    for (int i = 0; i < 1000; ++i) {
        const std::string missing = "C:\\big\\nothere" + std::to_string(i);
        EXPECT_FALSE(fs.Entry(missing));
        EXPECT_FALSE(fs.FolderFound(missing + "\\"));
        EXPECT_EQ(fs.ObjectKey(missing), "C:\\big\\NOTHERE" + std::to_string(i));
    }
    EXPECT_EQ(fs.Entry("C:\\BIG\\F12")->Name, "f12");
    EXPECT_LE(files->reads, 2u);
}

}  // namespace
}  // namespace halvik
