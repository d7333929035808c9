/*
 * Keeps a whole file tree in one sorted map from path key to shared object. Public calls turn
 * their path into a key first, and each change to the map goes through Touch, which records the
 * key and advances the change count that folder stamps carry. Each key but "/" has its parent
 * folder in the map, and the code that walks or moves subtrees relies on that. Streams share
 * ownership of the object they opened, so removing, moving or reverting a key leaves them working.
 * Keep copies the tree, and Revert puts back just the touched keys.
 */
#include "platform/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace halvik {

namespace {

constexpr std::uint64_t kDevice = 1;

// The key of a host path: "." and empty components dropped, ".." applied (there are no links to
// make that differ from the host's walk), never above the root.
std::string KeyOf(std::string_view path) {
    // Stays empty while the walk stands at the root. A relative path is taken from the root too:
    // "a//b/./../c" grows to "/a/b", falls back to "/a" and ends as "/a/c".
    std::string key;
    key.reserve(path.size() + 1);
    std::size_t i = 0;
    while (i < path.size()) {
        // With no slash left, find gives npos, and min turns that into the end of the path, so the
        // last part is handled like the others.
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, slash - i);
        if (part == "..") {
            key.resize(key.empty() ? 0 : key.rfind('/'));  // every part is kept after a slash
        } else if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        i = slash + 1;
    }
    return key.empty() ? "/" : key;
}

// Whether path is a key already ("/" or "/a/b": no empty, "." or ".." part), which the walks
// of the file system ask about most; it is looked up as it is.
bool IsKey(std::string_view path) {
    if (path == "/") {
        return true;
    }
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // Each turn checks the part after slash. A trailing slash, as in "/a/", leaves an empty last
    // part and is refused, so such a path takes the slower way through KeyOf.
    for (std::size_t slash = 0; slash != std::string_view::npos;) {
        const std::size_t next = path.find('/', slash + 1);
        const std::string_view part = path.substr(slash + 1, next - slash - 1);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        slash = next;
    }
    return true;
}

std::string_view ParentOf(std::string_view key) {
    // Expects a key, which has at least the leading slash: "/a/b" gives "/a", while "/a" and "/"
    // both give "/". The result views key's own characters, so key must outlive it.
    const std::size_t slash = key.rfind('/');
    return slash == 0 ? "/" : key.substr(0, slash);
}

// What a folder's children's keys begin with.
std::string ChildPrefix(std::string_view key) {
    // The closing slash keeps "/ab" from counting as a child of "/a". The root's key has one
    // already.
    return key == "/" ? std::string(key) : std::string(key) + '/';
}

// Whether key lies below the folder whose ChildPrefix is prefix. Such keys follow one another in
// the tree's order, from the first at or after prefix.
bool Below(std::string_view key, std::string_view prefix) {
    return key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix;
}

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

// A position over a shared object's bytes. It holds the object and not its key, so it goes on
// after the key is unlinked, renamed or reverted.
class TMemoryFiles::TFileStream : public TStream {
public:
    TFileStream(std::shared_ptr<TObject> object, bool writer)
        : object_(std::move(object)), writer_(writer) {
        // Open refuses a second writer while this count is above zero; the destructor must take
        // back exactly what is added here.
        if (writer_) {
            ++object_->writers;
        }
    }
    ~TFileStream() override {
        if (writer_) {
            --object_->writers;
        }
    }
    // A copied writer would be counted once and taken off twice.
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::string& bytes = object_->bytes;
        const auto size = static_cast<std::int64_t>(bytes.size());
        // Clamping the position first keeps the difference from going negative: at position 10 of
        // a 4-byte file it is 4 - 4 = 0.
        const std::int64_t n = std::min(count, size - std::min(position_, size));
        if (n <= 0) {
            return 0;  // at or past the end, where no pointer into bytes may go
        }
        std::memcpy(buffer, bytes.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }

    void Write(const void* buffer, std::int64_t count) override {
        if (!writer_) {
            throw EFileError(Reason(EBADF));
        }
        std::string& bytes = object_->bytes;
        const auto end = static_cast<std::size_t>(position_ + count);
        // After a Seek past the end, resize fills the gap with zero bytes: 3 bytes written at
        // position 10 of a 4-byte file make it 13 long, with bytes 4 to 9 zero.
        if (end > bytes.size()) {
            bytes.resize(end);
        }
        std::memcpy(bytes.data() + position_, buffer, static_cast<std::size_t>(count));
        position_ += count;
    }

    // A position past the end is accepted and changes nothing in the file until a Write.
    std::int64_t Seek(std::int64_t offset) override {
        if (offset < 0) {
            throw EFileError(Reason(EINVAL));
        }
        position_ = offset;
        return position_;
    }

    std::int64_t Size() const override { return static_cast<std::int64_t>(object_->bytes.size()); }

private:
    std::shared_ptr<TObject> object_;
    bool writer_;
    std::int64_t position_ = 0;
};

TMemoryFiles::TMemoryFiles() {
    // The root is not touched, so a new tree counts as unchanged. With nothing kept yet, a Revert
    // goes back to this lone root.
    tree_.emplace("/", Made(true));
}

// Gives the object the current set time and a fresh inode number, but does not enter it in the
// tree; the caller does that and calls Touch. Numbers are not reused, even after Revert.
std::shared_ptr<TMemoryFiles::TObject> TMemoryFiles::Made(bool folder) {
    auto object = std::make_shared<TObject>();
    object->folder = folder;
    object->modified = time_;
    object->inode = nextInode_++;
    return object;
}

const TMemoryFiles::TObject* TMemoryFiles::Find(std::string_view key) const {
    const auto found = tree_.find(key);
    return found == tree_.end() ? nullptr : found->second.get();
}

bool TMemoryFiles::IsFolder(std::string_view key) const {
    const TObject* object = Find(key);
    return object != nullptr && object->folder;
}

bool TMemoryFiles::HasChildren(const std::string& key) const {
    const std::string prefix = ChildPrefix(key);
    // Children sort together from the prefix on, so looking at the first key there is enough.
    const auto next = tree_.lower_bound(prefix);
    return next != tree_.end() && Below(next->first, prefix);
}

void TMemoryFiles::AddFolder(const std::string& path) {
    const std::string key = KeyOf(path);
    // The recursion climbs to the root and then makes folders from the top down, so a parent is
    // there before its child.
    if (key != "/") {
        AddFolder(std::string(ParentOf(key)));
    }
    // A folder already there is neither replaced nor touched, so adding it again does not make
    // Changed true. A file at this key gives way to a new folder.
    if (!IsFolder(key)) {
        tree_[key] = Made(true);
        Touch(key);
    }
}

void TMemoryFiles::AddFile(const std::string& path, std::string_view content, bool writable) {
    const std::string key = KeyOf(path);
    // Checked before the parents are made, so a refused call leaves the tree as it was.
    if (IsFolder(key)) {
        throw std::invalid_argument("a folder is at " + key);
    }
    AddFolder(std::string(ParentOf(key)));
    // Replacing a file puts in a new object instead of rewriting the old one: streams open on the
    // old one keep its bytes, and the new one starts with no writers.
    auto file = Made(false);
    file->bytes = std::string(content);
    file->writable = writable;
    tree_[key] = std::move(file);
    Touch(key);
}

void TMemoryFiles::Keep() {
    kept_.clear();
    for (const auto& [key, object] : tree_) {
        // Copies the object itself, since sharing the pointer would let later writes change the
        // kept tree too.
        kept_.emplace(key, std::make_shared<TObject>(*object));
    }
    touched_.clear();
}

void TMemoryFiles::Revert() {
    for (const std::string& key : touched_) {
        const auto kept = kept_.find(key);
        // The key was absent at Keep, so whatever stands there now was made since.
        if (kept == kept_.end()) {
            tree_.erase(key);
            continue;
        }
        // Copied again, so that writes after this Revert leave the kept object intact for the next
        // one.
        auto copy = std::make_shared<TObject>(*kept->second);
        // A writer open at Keep was counted in the copy, but its stream holds another object and
        // would never count this one down, leaving the file in use for good.
        copy->writers = 0;
        tree_.insert_or_assign(key, std::move(copy));
    }
    touched_.clear();
    // The count goes forward even though the tree goes back, so a stamp taken before the Revert
    // does not match one taken after it.
    ++changes_;
}

void TMemoryFiles::Touch(const std::string& key) {
    touched_.insert(key);
    ++changes_;
}

THostObject TMemoryFiles::HostObjectOf(const TObject& object) {
    THostObject host;
    host.folder = object.folder;
    host.size = object.folder ? 0 : static_cast<std::int64_t>(object.bytes.size());
    host.writable = object.writable;
    host.modified = object.modified;
    host.device = kDevice;
    host.inode = object.inode;
    return host;
}

std::optional<THostObject> TMemoryFiles::Examine(const std::string& path, TLinks) const {
    const TObject* object = IsKey(path) ? Find(path) : Find(KeyOf(path));
    if (object == nullptr) {
        return std::nullopt;
    }
    return HostObjectOf(*object);
}

std::optional<TFolderStamp> TMemoryFiles::SettledStamp(const std::string& folder) const {
    const TObject* object = IsKey(folder) ? Find(folder) : Find(KeyOf(folder));
    if (object == nullptr || !object->folder) {
        return std::nullopt;
    }
    // The inode tells folders apart, and the shared change count makes a stamp differ after a
    // change anywhere in the tree.
    return TFolderStamp{kDevice, object->inode, changes_, 0};
}

// Returns whether folder is a folder, not whether the walk was finished: a visit that stops early
// still gives true. The loop holds an iterator and name views into the tree, so visit must not
// erase entries.
template <class Visit>
bool TMemoryFiles::ForEachEntry(std::string_view folder, Visit visit) const {
    const auto self = tree_.find(folder);
    if (self == tree_.end() || !self->second->folder) {
        return false;
    }
    if (!visit(std::string_view("."), *self->second) ||
        !visit(std::string_view(".."), *Find(ParentOf(folder)))) {
        return true;
    }
    // The children follow the folder in the tree's order, among their own subtrees and after
    // the siblings whose names only extend the folder's with a character sorting before '/'
    // ("a.txt" after "a"); keys past '/' at that place lie beyond them all.
    const std::string_view stem = folder == "/" ? std::string_view() : folder;
    // For "/a", the order may be "/a.txt" (skipped), "/a/b" (visited as "b"), "/a/b/c" (skipped,
    // as "b/c" holds a slash) and "/a0" (ends the loop). Whole subtrees are stepped through, so
    // the cost grows with all that lies below the folder.
    for (auto it = std::next(self); it != tree_.end(); ++it) {
        const std::string_view key = it->first;
        if (key.size() <= stem.size() || key.substr(0, stem.size()) != stem ||
            key[stem.size()] > '/') {
            break;
        }
        if (key[stem.size()] < '/') {
            continue;
        }
        const std::string_view name = key.substr(stem.size() + 1);
        if (name.find('/') == std::string_view::npos && !visit(name, *it->second)) {
            break;
        }
    }
    return true;
}

bool TMemoryFiles::VisitNames(const std::string& folder,
                              const std::function<bool(std::string_view)>& visit) const {
    // The walks of the file system ask with keys, which need no copy.
    return ForEachEntry(IsKey(folder) ? std::string_view(folder) : KeyOf(folder),
                        [&](std::string_view name, const TObject&) { return visit(name); });
}

void TMemoryFiles::List(
    const std::string& folder, const std::function<bool(std::string_view)>& wanted,
    const std::function<void(std::string_view, const THostObject&)>& found) const {
    ForEachEntry(KeyOf(folder), [&](std::string_view name, const TObject& object) {
        if (wanted(name)) {
            found(name, HostObjectOf(object));
        }
        return true;
    });
}

bool TMemoryFiles::Unlink(const std::string& path, std::size_t /*linksUpTo*/) {
    const auto found = tree_.find(KeyOf(path));
    if (found == tree_.end() || found->second->folder) {
        return false;
    }
    // Comes before the erase, which would free the key that found refers to.
    Touch(found->first);
    tree_.erase(found);
    return true;
}

bool TMemoryFiles::Rename(const std::string& from, const std::string& to,
                          std::size_t /*fromLinksUpTo*/, std::size_t /*toLinksUpTo*/) {
    const std::string source = KeyOf(from);
    const std::string target = KeyOf(to);
    // The root cannot move, nor can a folder into itself.
    if (source == "/" || Find(source) == nullptr || Find(target) != nullptr ||
        !IsFolder(ParentOf(target)) || Below(target, ChildPrefix(source))) {
        return false;
    }
    const std::string prefix = ChildPrefix(source);
    // The objects move by pointer, so they keep their inode, time and open streams. Old and new
    // keys are both touched, which lets Revert erase the new ones and restore the old.
    std::vector<std::pair<std::string, std::shared_ptr<TObject>>> moved;
    moved.emplace_back(target, tree_.at(source));
    Touch(source);
    for (auto it = tree_.lower_bound(prefix); it != tree_.end() && Below(it->first, prefix);) {
        // Swaps the leading source for target: moving "/a" to "/b" turns "/a/x" into "/b" + "/x".
        moved.emplace_back(target + it->first.substr(source.size()), it->second);
        Touch(it->first);
        it = tree_.erase(it);
    }
    // The loop did not reach source itself, because its key lacks the prefix's closing slash.
    tree_.erase(source);
    for (auto& [key, object] : moved) {
        // Must come before the move below, which gives the key's text away.
        Touch(key);
        tree_.emplace(std::move(key), std::move(object));
    }
    return true;
}

bool TMemoryFiles::MakeFolder(const std::string& path, std::size_t /*linksUpTo*/) {
    const std::string key = KeyOf(path);
    // Unlike AddFolder, the parent must be there already, and anything at key, file or folder,
    // makes this fail.
    if (Find(key) != nullptr || !IsFolder(ParentOf(key))) {
        return false;
    }
    tree_.emplace(key, Made(true));
    Touch(key);
    return true;
}

bool TMemoryFiles::RemoveFolder(const std::string& path, std::size_t /*linksUpTo*/) {
    const std::string key = KeyOf(path);
    // Removing a folder that has children would leave keys without a parent.
    if (key == "/" || !IsFolder(key) || HasChildren(key)) {
        return false;
    }
    tree_.erase(key);
    Touch(key);
    return true;
}

// Reads never fail in memory, so a stream needs no name to show in its errors.
std::unique_ptr<TStream> TMemoryFiles::Open(const std::string& path, TOpenMode mode,
                                            const std::string& /*shown*/,
                                            std::size_t /*linksUpTo*/) {
    const std::string key = KeyOf(path);
    const std::string_view parent = ParentOf(key);
    if (const TObject* above = Find(parent); above == nullptr || !above->folder) {
        // A missing parent and a parent that is a file are told apart, as the disk does.
        throw EFileError(Reason(above == nullptr ? ENOENT : ENOTDIR));
    }
    const bool writer = mode != TOpenMode::Read;
    auto found = tree_.find(key);
    if (found == tree_.end()) {
        if (mode != TOpenMode::Create) {
            throw EFileError(Reason(ENOENT));
        }
        found = tree_.emplace(key, Made(false)).first;
        Touch(key);
    }
    const std::shared_ptr<TObject>& object = found->second;
    if (object->folder) {
        throw EFileError(Reason(EISDIR));
    }
    if (writer) {
        if (!object->writable) {
            throw EFileError(Reason(EACCES));
        }
        // One writer at a time; readers are neither counted nor kept out. The refusals all come
        // before the cut below, so a refused open leaves the content alone.
        if (object->writers > 0) {
            throw EFileError(std::string(kFileInUse));
        }
        // Writes through the stream do not call Touch, so the open itself marks the key for
        // Revert.
        Touch(key);
        if (mode == TOpenMode::Create && !object->bytes.empty()) {
            object->bytes.clear();
            object->modified = time_;
        }
    }
    return std::make_unique<TFileStream>(object, writer);
}

}  // namespace halvik
