#include "platform/file_system.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/ascii.h"
#include "platform/disk_files.h"

namespace halvik {

namespace {

// The order of a folder's entries: "." first, ".." second, then the names without regard to
// ASCII case, bytes compared as signed chars (so names with bytes from 0x80 up come before plain
// ASCII ones); names equal but for case by their exact bytes, so a listing never changes between
// two reads of an unchanged folder. Each name's key is made once, into one buffer, and only
// indices move while sorting: a folder of 10,000 entries sorted by lower-casing both names in
// every comparison cost more than everything else its listing does.
void SortEntries(std::vector<TSearchRec>& entries) {
    std::string keys;
    std::vector<std::size_t> starts;
    starts.reserve(entries.size() + 1);
    for (const TSearchRec& entry : entries) {
        // Offsets are stored instead of views, because the buffer may move as it grows. The extra
        // offset pushed after the loop closes the last key.
        starts.push_back(keys.size());
        // The leading digit ranks "." and ".." ahead of other names, whatever their bytes.
        keys += entry.Name == "." ? '0' : entry.Name == ".." ? '1' : '2';
        for (const char c : entry.Name) {
            // Flipping the top bit makes memcmp's unsigned order the signed order.
            keys += static_cast<char>(static_cast<unsigned char>(LowerAscii(c)) ^ 0x80u);
        }
    }
    starts.push_back(keys.size());
    struct Keyed {
        std::string_view key;
        std::size_t index;
    };
    std::vector<Keyed> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order.push_back({std::string_view(keys.data() + starts[i], starts[i + 1] - starts[i]), i});
    }
    std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : entries[a.index].Name < entries[b.index].Name;
    });
    std::vector<TSearchRec> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& k : order) {
        // Entries are moved out only after sorting, since the comparison still reads their names
        // to settle ties.
        sorted.push_back(std::move(entries[k.index]));
    }
    entries = std::move(sorted);
}

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

void AppendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());  // one allocation for every name looked up
    path = folder;
    AppendHost(path, name);
    return path;
}

// "X:\a\b", with a backslash after the last name when trailing (and always after the drive).
std::string DriveForm(char drive, const std::vector<std::string>& names, bool trailing) {
    std::string path{drive, ':'};
    for (const std::string& name : names) {
        path += '\\';
        path += name;
    }
    if (names.empty() || trailing) {
        path += '\\';
    }
    return path;
}

TFileTime LocalTime(time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    TFileTime t;
    t.Year = local.tm_year + 1900;
    t.Month = local.tm_mon + 1;
    t.Day = local.tm_mday;
    t.Hour = local.tm_hour;
    t.Minute = local.tm_min;
    // Clearing the lowest bit rounds down to an even second: 59 becomes 58.
    t.Second = local.tm_sec & ~1;
    return t;
}

// The search entry for a host object shown under name.
TSearchRec MakeEntry(const THostObject& object, std::string name) {
    TSearchRec rec;
    rec.Size = object.size;
    rec.Attr = object.folder ? faDirectory : faArchive;
    if (!object.writable) {
        rec.Attr |= faReadOnly;
    }
    if (name.size() > 1 && name[0] == '.' && name != "..") {
        rec.Attr |= faHidden;
    }
    rec.Time = LocalTime(static_cast<time_t>(object.modified));
    rec.ModifiedUtc = object.modified;
    rec.Device = object.device;
    rec.Inode = object.inode;
    rec.Link = object.link;
    rec.Name = std::move(name);
    return rec;
}

// Read-only and archive bits never keep an entry out. A hidden folder has 0x12; with a mask of
// faDirectory (0x10), 0x02 is left over and it is refused.
bool Admitted(const TSearchRec& rec, unsigned mask) {
    const unsigned special = rec.Attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    return (special & ~mask) == 0;
}

std::string OpenErrorText(std::string_view path, std::string_view reason) {
    return "Cannot open file \"" + std::string(path) + "\". " + std::string(reason);
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Taken literally, "*.*" would demand a dot and miss a name such as README.
    if (pattern == "*.*" || pattern == "*") {
        return true;
    }
    // Iterative glob with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes just
            // after it. With "a*c" and "abcbc", the first c uses up the pattern too early, so the
            // star grows until the final c matches. Earlier stars need no second try.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match nothing at all, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

// A drive path that normalizing leaves as it is: rooted, backslashes only, no empty name and no
// name starting with a dot (which takes in "." and ".."). Most paths the rules see are (stored
// entries, built paths), and a search for each separator costs less than the walk name by name.
bool IsNormalDrivePath(std::string_view path) {
    constexpr auto npos = std::string_view::npos;
    const std::string_view rooted = path.substr(2);
    if (rooted.empty() || rooted.front() != '\\' || rooted.find('/') != npos) {
        return false;
    }
    for (std::size_t at = 0; at != npos; at = rooted.find('\\', at + 1)) {
        if (at + 1 < rooted.size() && (rooted[at + 1] == '\\' || rooted[at + 1] == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NormalizesToItself(std::string_view path) {
    return path.size() < 2 || path[1] != ':' || IsNormalDrivePath(path);
}

std::string NormalizeDrivePath(std::string_view path) {
    if (NormalizesToItself(path)) {
        return std::string(path);
    }
    // Every kept name is followed by a backslash while the text is built, so ".." cuts back to
    // the backslash before the last name; the root's backslash always stays.
    std::string result(path.substr(0, 2));
    result += '\\';
    const std::size_t root = result.size();
    result.reserve(path.size() + 1);
    std::size_t i = 2;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) {
            ++j;
        }
        const std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (result.size() > root) {
                result.resize(result.rfind('\\', result.size() - 2) + 1);
            }
        } else if (!part.empty() && part != ".") {
            result += part;
            result += '\\';
        }
        i = j;
    }
    if (result.size() > root && !IsSeparator(path.back())) {
        result.pop_back();
    }
    return result;
}

int TimeZoneBias() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The system's offset counts seconds east of UTC, hence the sign change: two hours east, 7200,
    // gives -120.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

TFileSystem::TFileSystem() : TFileSystem(std::make_shared<TDiskFiles>()) {}

// The counter starts at a random value so that separate runs seldom try the same unique names
// first.
TFileSystem::TFileSystem(std::shared_ptr<THostFiles> host)
    : host_(std::move(host)),
      drives_{{'C', "/"}},
      uniqueCounter_(static_cast<unsigned>(std::random_device{}())) {}

// Entries with an empty folder are dropped. C: is added back afterwards if it has no mapping, so
// the map is never empty.
void TFileSystem::SetDrives(std::map<char, std::string> drives) {
    drives_.clear();
    for (auto& [letter, folder] : drives) {
        if (!folder.empty()) {
            drives_[UpperAscii(letter)] = std::move(folder);
        }
    }
    drives_.try_emplace('C', "/");
}

std::optional<TFileSystem::TResolved> TFileSystem::Resolve(std::string_view drivePath) const {
    // A zero byte names nothing on the host, and the system would read the path only up to it:
    // "home\..\0x", judged as a folder inside home, would reach the parent of home.
    if (drivePath.size() < 2 || drivePath[1] != ':' ||
        drivePath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto drive = drives_.find(UpperAscii(drivePath[0]));
    if (drive == drives_.end()) {
        return std::nullopt;
    }
    TResolved resolved;
    resolved.drive = drive->first;
    resolved.root = drive->second;
    if (resolved.root.size() > 1 && resolved.root.back() == '/') {
        resolved.root.pop_back();
    }
    std::string normal = NormalizeDrivePath(drivePath);
    normal[0] = resolved.drive;  // the letter as the drive map keeps it
    resolved.trailingSeparator = normal.size() > 3 && normal.back() == '\\';
    // Most names arrive spelled as on disk: one lstat answers for the whole path, where the
    // walk below costs a call per component.
    std::string_view rest = std::string_view(normal).substr(3);  // the names, after "X:\"
    if (resolved.trailingSeparator) {
        rest.remove_suffix(1);
    }
    std::string host;
    host.reserve(resolved.root.size() + rest.size() + 1);
    host = resolved.root;
    if (!rest.empty()) {
        if (host.back() != '/') {
            host += '/';
        }
        const std::size_t from = host.size();
        host += rest;
        std::replace(host.begin() + static_cast<std::ptrdiff_t>(from), host.end(), '\\', '/');
    }
    if (host_->Examine(host, TLinks::Ignore)) {
        resolved.whole = TResolved::TWhole{std::move(normal), std::move(host)};
        return resolved;
    }
    // Every name is needed from here on.
    resolved.names.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\\')) +
                           1);
    for (std::size_t i = 0; i < rest.size();) {
        const std::size_t j = std::min(rest.find('\\', i), rest.size());
        resolved.names.emplace_back(rest.substr(i, j - i));
        i = j + 1;
    }
    // Most of the rest lack only their last name (an upload, a folder to make, a name inside a
    // listed folder): when the folder holding it is spelled as on disk, one more lstat answers
    // for every name before it. A folder that exists as spelled lies in folders that do.
    bool parentExact = false;
    if (resolved.names.size() > 1) {
        host.resize(host.rfind('/'));  // the last name was appended after a slash
        parentExact = host_->Examine(host, TLinks::Ignore).has_value();
    }
    if (parentExact) {
        // The whole path's lstat failed: the last name is there, if at all, in another case.
        resolved.existing = resolved.names.size() - 1;
        std::string& last = resolved.names.back();
        if (auto found = FindNameOtherCase(host, last)) {
            last = std::move(*found);
            ++resolved.existing;
        }
        return resolved;
    }
    host = resolved.root;
    for (std::string& name : resolved.names) {
        const auto found = FindName(host, name);
        if (!found) {
            break;
        }
        name = *found;
        AppendHost(host, name);
        ++resolved.existing;
    }
    return resolved;
}

std::optional<std::string> TFileSystem::HostPath(std::string_view drivePath) const {
    auto resolved = Resolve(drivePath);
    if (!resolved) {
        return std::nullopt;
    }
    return HostPathOf(std::move(*resolved), drivePath.size());
}

std::string TFileSystem::HostPathOf(TResolved resolved, std::size_t room) {
    if (resolved.whole) {
        return std::move(resolved.whole->host);
    }
    std::string host;
    host.reserve(resolved.root.size() + room);
    host = resolved.root;
    for (const std::string& name : resolved.names) {
        AppendHost(host, name);
    }
    return host;
}

std::optional<TFileSystem::THostPlace> TFileSystem::HostPlace(std::string_view drivePath) const {
    auto resolved = Resolve(drivePath);
    if (!resolved) {
        return std::nullopt;
    }
    const std::size_t root = resolved->root.size();
    return THostPlace{HostPathOf(std::move(*resolved), drivePath.size()), root};
}

std::string TFileSystem::DiskSpelling(std::string_view drivePath) const {
    auto resolved = Resolve(drivePath);
    if (!resolved) {
        return std::string(drivePath);
    }
    if (resolved->whole) {
        return std::move(resolved->whole->normal);
    }
    return DriveForm(resolved->drive, resolved->names, resolved->trailingSeparator);
}

std::string TFileSystem::ObjectKey(std::string_view drivePath) const {
    auto resolved = Resolve(drivePath);
    if (!resolved) {
        std::string key = NormalizeDrivePath(drivePath);
        MakeUpperAscii(key);
        return key;
    }
    if (resolved->whole) {
        return std::move(resolved->whole->normal);
    }
    for (std::size_t k = resolved->existing; k < resolved->names.size(); ++k) {
        std::string& name = resolved->names[k];
        MakeUpperAscii(name);
    }
    return DriveForm(resolved->drive, resolved->names, resolved->trailingSeparator);
}

std::optional<std::string> TFileSystem::DrivePath(std::string_view hostPath) const {
    const std::pair<const char, std::string>* best = nullptr;
    for (const auto& entry : drives_) {
        std::string root = entry.second;
        if (root.size() > 1 && root.back() == '/') {
            root.pop_back();
        }
        // The character after the root must be a slash, so a drive at /srv/ftp does not claim
        // /srv/ftp2.
        const bool under = hostPath == root || root == "/" ||
                           (hostPath.substr(0, root.size()) == root &&
                            hostPath.size() > root.size() && hostPath[root.size()] == '/');
        if (under && (best == nullptr || root.size() > best->second.size())) {
            best = &entry;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    std::string root = best->second;
    if (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // With D: at /srv/ftp, "/srv/ftp/pub" leaves "/pub" and becomes "D:\pub\". The root "/" is not
    // cut off, as its slash is also the separator. The result ends in a backslash in every case.
    std::string rest(hostPath.substr(root == "/" ? 0 : root.size()));
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (rest.empty() || rest.front() != '\\') {
        rest.insert(rest.begin(), '\\');
    }
    if (rest.back() != '\\') {
        rest += '\\';
    }
    return std::string(1, best->first) + ":" + rest;
}

namespace {

// As the host allows (Linux's MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

std::vector<std::string> HostNames(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i <= path.size();) {
        const std::size_t j = std::min(path.find('/', i), path.size());
        if (j > i) {
            names.emplace_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return names;
}

}  // namespace

std::optional<std::string> TFileSystem::FollowLinks(std::string prefix,
                                                    std::vector<std::string> names, TLinks last,
                                                    bool& metLink) const {
    std::reverse(names.begin(), names.end());  // taken from the back, links' names pushed there
    int hops = 0;
    bool missing = false;  // past a name that does not exist: the rest as given
    while (!names.empty()) {
        std::string name = std::move(names.back());
        names.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            const std::size_t slash = prefix.rfind('/');
            prefix.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
            continue;
        }
        std::string next = JoinHost(prefix, name);
        if (missing || (names.empty() && last == TLinks::Ignore)) {
            prefix = std::move(next);
            continue;
        }
        const auto object = host_->Examine(next, TLinks::Ignore);
        if (!object || !object->link) {
            missing = !object;
            prefix = std::move(next);
            continue;
        }
        metLink = true;
        const auto text = host_->ReadLink(next);
        if (!text || text->empty() || ++hops > kMaxLinkHops) {
            return std::nullopt;
        }
        if (text->front() == '/') {
            prefix = "/";
        }
        std::vector<std::string> linked = HostNames(*text);
        names.insert(names.end(), linked.rbegin(), linked.rend());
    }
    return prefix;
}

TRealPlace TFileSystem::RealPlace(std::string_view drivePath, TLinks last) const {
    const auto resolved = Resolve(drivePath);
    if (!resolved) {
        return {};
    }
    // Most ways meet no link: the names are walked from the drive's root as configured, whose
    // own links are the operator's and need not be followed to tell.
    std::vector<std::string> names =
        resolved->whole
            ? HostNames(std::string_view(resolved->whole->host)
                            .substr(std::min(resolved->root.size(), resolved->whole->host.size())))
            : resolved->names;
    bool metLink = false;
    const auto below = FollowLinks(resolved->root, names, last, metLink);
    if (!metLink) {
        return {};
    }
    if (!below) {
        return {TPlaceKind::Nowhere, {}};
    }
    // From the host's root, the drive root's own links too, so that the place compares with
    // the drive roots followed alike.
    std::vector<std::string> whole = HostNames(resolved->root);
    whole.insert(whole.end(), names.begin(), names.end());
    bool ignored = false;
    const auto real = FollowLinks("/", std::move(whole), last, ignored);
    if (!real) {
        return {TPlaceKind::Nowhere, {}};
    }
    std::optional<std::pair<char, std::size_t>> best;  // drive letter, length of its real root
    for (const auto& [letter, root] : drives_) {
        const auto rootReal = FollowLinks("/", HostNames(root), TLinks::Follow, ignored);
        if (!rootReal) {
            continue;
        }
        const std::size_t length = *rootReal == "/" ? 0 : rootReal->size();
        const bool holds = length == 0 || (real->compare(0, length, *rootReal) == 0 &&
                                           (real->size() == length || (*real)[length] == '/'));
        if (!holds) {
            continue;
        }
        if (letter == resolved->drive) {
            best = std::make_pair(letter, length);
            break;
        }
        if (!best || length > best->second) {
            best = std::make_pair(letter, length);
        }
    }
    if (!best) {
        return {TPlaceKind::Nowhere, {}};
    }
    std::string path{best->first, ':', '\\'};
    std::string rest = real->substr(best->second);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    path += std::string_view(rest).substr(!rest.empty() && rest.front() == '\\' ? 1 : 0);
    if (resolved->trailingSeparator && path.back() != '\\') {
        path += '\\';
    }
    return {TPlaceKind::Elsewhere, std::move(path)};
}

std::vector<TSearchRec> TFileSystem::Search(std::string_view pattern, unsigned attrMask) const {
    std::vector<TSearchRec> found;
    if (pattern.size() < 3 || pattern[1] != ':') {
        return found;
    }
    const std::string normal = NormalizeDrivePath(pattern);
    // Normalising guarantees a backslash at index 2 or later, so the cut exists. Wildcards before
    // it are treated as ordinary characters.
    const std::size_t cut = normal.rfind('\\');
    const std::string folder = normal.substr(0, cut + 1);
    const std::string name = normal.substr(cut + 1);
    if (name.empty()) {
        return found;  // a folder path alone names no entry
    }
    const auto hostFolder = HostPath(folder);
    if (!hostFolder) {
        return found;
    }
    auto add = [&](TSearchRec rec) {
        if (Admitted(rec, attrMask)) {
            found.push_back(std::move(rec));
        }
    };
    // An exact name needs no folder listing when it is spelled as on disk, and gives at most one
    // entry.
    if (!HasWildcard(name)) {
        if (auto entry = EntryIn(*hostFolder, name)) {
            add(std::move(*entry));
        }
        return found;
    }
    // A drive root has no parent in drive form, so the host's "." and ".." are withheld there.
    const bool isRoot = folder.size() == 3;
    auto wanted = [&](std::string_view entryName) {
        return !((entryName == "." || entryName == "..") && isRoot) &&
               WildcardMatch(name, entryName);
    };
    host_->List(*hostFolder, wanted, [&](std::string_view entryName, const THostObject& object) {
        add(MakeEntry(object, std::string(entryName)));
    });
    SortEntries(found);
    return found;
}

std::optional<std::string> TFileSystem::FindName(const std::string& hostFolder,
                                                 std::string_view name) const {
    if (host_->Examine(JoinHost(hostFolder, name), TLinks::Ignore)) {
        return std::string(name);
    }
    return FindNameOtherCase(hostFolder, name);
}

std::optional<std::string> TFileSystem::FindNameOtherCase(const std::string& hostFolder,
                                                          std::string_view name) const {
    return otherCase_.FindNoCase(*host_, hostFolder, name);
}

std::optional<TSearchRec> TFileSystem::EntryIn(const std::string& hostFolder,
                                               std::string_view name) const {
    const auto actual = FindName(hostFolder, name);
    if (!actual) {
        return std::nullopt;
    }
    // The name was found without following links, but the entry describes the target, so a
    // dangling link yields nothing.
    const auto object = host_->Examine(JoinHost(hostFolder, *actual), TLinks::Follow);
    if (!object) {
        return std::nullopt;
    }
    return MakeEntry(*object, *actual);
}

std::optional<TSearchRec> TFileSystem::Entry(std::string_view path) const {
    if (path.size() < 3 || path[1] != ':' || IsSeparator(path.back())) {
        return std::nullopt;
    }
    const std::string normal = NormalizeDrivePath(path);
    const std::size_t cut = normal.rfind('\\');
    const auto hostFolder = HostPath(normal.substr(0, cut + 1));
    const std::string name = normal.substr(cut + 1);
    // The name is empty when a path such as "C:\." normalises to the drive root.
    if (!hostFolder || name.empty()) {
        return std::nullopt;
    }
    return EntryIn(*hostFolder, name);
}

bool TFileSystem::FileFound(std::string_view path) const {
    const auto entries = Search(path, faAnyFile);
    // The first entry in sorted order decides, so a wildcard whose first match is a folder gives
    // false.
    return !entries.empty() && (entries.front().Attr & faDirectory) == 0;
}

std::int64_t TFileSystem::FindFileSize(std::string_view path) const {
    // Leaving out the directory bit keeps folders from being measured, and -1 sets a missing file
    // apart from an empty one, which gives 0.
    const auto entries = Search(path, faReadOnly | faHidden | faSysFile | faArchive);
    return entries.empty() ? -1 : entries.front().Size;
}

// A path ending in a separator finds nothing here, because the search then has no name to match;
// FolderFound accepts one.
bool TFileSystem::DirectoryFound(std::string_view path) const {
    return !Search(path, faReadOnly | faDirectory | faArchive).empty();
}

std::optional<TFileTime> TFileSystem::FileAge(std::string_view path) const {
    if (!path.empty() && IsSeparator(path.back())) {
        return std::nullopt;  // "." of a folder: a directory
    }
    const auto entries = Search(path, faAnyFile);
    if (entries.empty() || (entries.front().Attr & faDirectory) != 0) {
        return std::nullopt;
    }
    return entries.front().Time;
}

bool TFileSystem::DeleteFile(std::string_view path) const {
    const auto place = HostPlace(path);
    if (!place) {
        return false;
    }
    const auto itself = host_->Examine(place->path, TLinks::Ignore);
    if (!itself || itself->folder) {
        return false;
    }
    // The read-only attribute protects a file from deletion, as it does on the file systems
    // the program was made for; the host would let the owner (and root) unlink it.
    if (const auto target = host_->Examine(place->path, TLinks::Follow);
        target && !target->writable) {
        return false;
    }
    return host_->Unlink(place->path, place->root);
}

bool TFileSystem::RenameFile(std::string_view from, std::string_view to) const {
    const auto hostFrom = HostPlace(from);
    const auto hostTo = HostPlace(to);
    return hostFrom && hostTo &&
           host_->Rename(hostFrom->path, hostTo->path, hostFrom->root, hostTo->root);
}

bool TFileSystem::CreateDir(std::string_view path) const {
    // Resolving first means a folder that exists under another letter case makes this fail instead
    // of gaining a twin.
    const auto host = HostPath(path);
    return host && host_->MakeFolder(*host);
}

bool TFileSystem::RemoveDir(std::string_view path) const {
    const auto place = HostPlace(path);
    return place && host_->RemoveFolder(place->path, place->root);
}

// Hidden folders, drive roots and paths with a trailing backslash all qualify, since this examines
// the resolved path without a search.
bool TFileSystem::FolderFound(std::string_view path) const {
    const auto host = HostPath(path);
    if (!host) {
        return false;
    }
    const auto object = host_->Examine(*host, TLinks::Follow);
    return object && object->folder;
}

std::unique_ptr<TStream> TFileSystem::Open(std::string_view path, TOpenMode mode) const {
    const auto place = HostPlace(path);
    if (!place) {
        throw EFileError(OpenErrorText(path, "The system cannot find the path specified."));
    }
    try {
        return host_->Open(place->path, mode, std::string(path), place->root);
    } catch (const EFileError& e) {
        throw EFileError(OpenErrorText(path, e.what()));
    }
}

std::string TFileSystem::UniqueName(std::string_view folder) {
    std::string base(folder);
    if (base.empty() || base.back() != '\\') {
        base += '\\';
    }
    if (!FolderFound(base)) {
        throw EFileError("The directory name is invalid.");
    }
    // The low 16 bits of the counter run through all 65536 values once before giving up, from
    // wherever the last call stopped. They print as at most four digits, which fit the buffer: 255
    // gives "FTPFF".
    for (int attempt = 0; attempt < 65536; ++attempt) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", (++uniqueCounter_) & 0xFFFFu);
        const std::string candidate = base + "FTP" + hex;
        // Searching with every attribute admitted makes hidden entries and folders count as taken.
        if (Search(candidate, faAnyFile).empty()) {
            return candidate;
        }
    }
    throw EFileError("The file exists.");
}

}  // namespace halvik
