#include "platform/ini_file.h"

#include "platform/ascii.h"
#include "platform/str_to_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

namespace halvik {

namespace {

// config.ini carries the cipher key and users.ini the passwords: nobody but the owner needs them.
constexpr mode_t kNewFileMode = 0600;

// How long after a file's last change its stamp is trusted to show any further change: file
// systems keep modification times to a clock tick, some (FAT) to two seconds.
constexpr std::time_t kStampGranularitySeconds = 2;

// Compares whole seconds and drops the nanoseconds. A file changed at second 100 and read at
// second 102 is not settled (102 - 100 is not above 2); at second 103 it is. The gap of three
// whole seconds guarantees that more than two real seconds have passed.
bool SettledAt(const std::timespec& modified) {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time in the future (a clock set back) never settles: such a file is read every time.
    return now.tv_sec - modified.tv_sec > kStampGranularitySeconds;
}

// Strict: equal times give false, in which case LastChange picks the change time.
bool Later(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// When the file last changed in any way: the change time, which no user can set back, unless the
// modification time was set ahead of it.
const std::timespec& LastChange(const struct stat& info) {
    return Later(info.st_mtim, info.st_ctim) ? info.st_mtim : info.st_ctim;
}

// Gives the key form used by the section index and by the duplicate check in ReadSections. Both
// sides of a comparison must pass through here.
std::string LowerCopy(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

// Narrows the view without copying, so the result lives as long as the caller's text. A text of
// blanks alone becomes empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The explicit length 3 is needed because the set contains a NUL, at which a view built from the
// bare literal would stop.
bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The parser ends a name at the first "]", so a section written as "a]b" would come back as "a".
// Expects a name already trimmed.
bool IsWritableSectionName(std::string_view name) {
    return !name.empty() && !HasLineBreakOrNul(name) && name.find(']') == std::string_view::npos;
}

// Rejects keys the parser would read differently: "a=b" would come back as key "a", and a leading
// "[", ";" or "#" would keep the line from being an entry. The empty test comes first because
// front() needs a character. Expects a trimmed key, since a blank could otherwise hide the leading
// mark.
bool IsWritableKey(std::string_view key) {
    return !key.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
           key.front() != '[' && key.front() != ';' && key.front() != '#';
}

// The line starting at begin: where its text ends (before any CR LF) and where the next starts.
struct LineBounds {
    std::size_t content_end;
    std::size_t next;
};

// For "a=1\r\nb=2" from 0, content_end is 3 and next is 5. A last line without a newline ends at
// the end of the text, so next still moves forward and the callers' loops finish.
LineBounds BoundsOfLine(std::string_view text, std::size_t begin) {
    std::size_t newline = text.find('\n', begin);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    // On an empty line end equals begin, and the character before it belongs to the previous line,
    // or lies before the text.
    if (end > begin && text[end - 1] == '\r') {
        --end;
    }
    return {end, next};
}

// Key and value ranges of an entry line; nothing for headers, comments and other lines.
struct EntryParts {
    std::size_t key_begin;
    std::size_t key_end;
    std::size_t value_begin;
    std::size_t value_end;
};

// Returns positions in the whole text, not in the line, so callers can cut or replace with them
// directly. For " name = x " from 0, the key is 1 to 5 and the value 8 to 9. An empty value gives
// a zero-length range, which still marks where a new value goes.
std::optional<EntryParts> ParseEntryLine(std::string_view text, std::size_t begin,
                                         std::size_t end) {
    std::size_t key_begin = begin;
    while (key_begin < end && IsBlank(text[key_begin])) {
        ++key_begin;
    }
    if (key_begin == end || text[key_begin] == '[' || text[key_begin] == ';' ||
        text[key_begin] == '#') {
        return std::nullopt;
    }
    // Cutting the view at end keeps the search inside this line while positions stay absolute. The
    // first "=" splits, so "a=b=c" has the value "b=c".
    const std::size_t equals = text.substr(0, end).find('=', key_begin);
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t key_end = equals;
    while (key_end > key_begin && IsBlank(text[key_end - 1])) {
        --key_end;
    }
    // A line such as "=x" has no key and counts as an ordinary line, kept but not found by
    // lookups.
    if (key_end == key_begin) {
        return std::nullopt;
    }
    std::size_t value_begin = equals + 1;
    while (value_begin < end && IsBlank(text[value_begin])) {
        ++value_begin;
    }
    std::size_t value_end = end;
    while (value_end > value_begin && IsBlank(text[value_end - 1])) {
        --value_end;
    }
    return EntryParts{key_begin, key_end, value_begin, value_end};
}

// "/etc/a.ini" gives "/etc", "/a.ini" gives "/" and a bare "a.ini" gives ".", so the result can be
// passed to stat and open as it is.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take just part of the data, so the rest is offered again until none is left. A call
// interrupted by a signal is repeated; any other error ends with false, possibly after some bytes
// were written.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// Two stamps of a missing file are equal whatever their other fields hold. Otherwise every field
// must match, down to the nanoseconds.
bool TIniFile::Stamp::operator==(const Stamp& other) const {
    if (exists != other.exists) {
        return false;
    }
    const auto same = [](const std::timespec& a, const std::timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return !exists || (device == other.device && inode == other.inode && size == other.size &&
                       same(modified, other.modified) && same(changed, other.changed));
}

TIniFile::Stamp TIniFile::Stamp::Of(const struct stat& info) {
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

TIniFile::TIniFile(std::string path, TLocking locking) : path_(std::move(path)), locking_(locking) {
    Load();
}

TIniFile::THold TIniFile::Hold() {
    if (holds_ == 0) {
        if (locking_ == TLocking::LockFileBeside) {
            TFileLock::TResult taken = TFileLock::Acquire(path_, lock_wait_);
            if (!taken.lock && taken.refusal == TFileLock::TRefusal::Held) {
                throw EIniFileError("Unable to write to " + path_ +
                                    ": another program is changing it (" + taken.detail + ")");
            }
            lock_ = std::move(taken.lock);
            lock_refusal_ = lock_ ? std::string() : taken.detail;
        }
        // What was read before the lock may be older than what the last writer put there.
        Refresh();
    }
    ++holds_;
    return THold(*this);
}

TIniFile::THold::~THold() {
    if (file_ != nullptr) {
        file_->Release();
    }
}

void TIniFile::Release() {
    if (--holds_ == 0) {
        lock_.reset();
        lock_refusal_.clear();
    }
}

void TIniFile::Load() {
    text_.clear();
    unreadable_ = false;
    stamp_ = Stamp{};
    settled_ = true;  // a missing file's appearance always shows
    // O_NONBLOCK: a FIFO in the file's place must not hold the program at the open.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a file that is not there reads as empty and may be created; anything else that
        // stops the read must also stop a write, or the write would lose the file's contents.
        unreadable_ = errno != ENOENT && errno != ENOTDIR;
        Index();
        return;
    }
    struct stat info {};
    bool regular = false;
    std::size_t expected = 0;
    if (::fstat(fd, &info) == 0) {
        stamp_ = Stamp::Of(info);
        settled_ = SettledAt(LastChange(info));
        regular = S_ISREG(info.st_mode);
        expected = regular ? static_cast<std::size_t>(info.st_size) : 0;
    }
    // Only a regular file holds settings; anything else (a FIFO, a device, a folder) reads as
    // empty and refuses every write, as a file that cannot be read does.
    if (!regular) {
        unreadable_ = true;
        ::close(fd);
        Index();
        return;
    }
    // Read straight into the text, asking for one byte more than the file holds: once all the
    // bytes fstat promised are in, a short read is the end of the file, so the usual case is
    // one read and no copy. A short read before that (a network file system may give one)
    // reads on.
    std::size_t used = 0;
    for (;;) {
        if (text_.size() - used < 4096) {
            text_.resize(std::max(used + 4096, expected + 1));
        }
        const ssize_t got = ::read(fd, text_.data() + used, text_.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            unreadable_ = true;
            used = 0;
            break;
        }
        const std::size_t asked = text_.size() - used;
        used += static_cast<std::size_t>(got);
        if (got == 0 || (regular && used >= expected && static_cast<std::size_t>(got) < asked)) {
            break;
        }
    }
    text_.resize(used);
    ::close(fd);
    Index();
}

// Must run after every change of text_: it renews the version and drops the section list, the name
// index and the remembered lookup, all of which refer to the old text. For "[a]\nx=1\n[b]\n" it
// records a with its header at 0, body at 4 and end at 8, and b with its header at 8 and both body
// and end at 12.
void TIniFile::Index() {
    // Shared by every object and thread, so that a version names one text of one object.
    static std::atomic<std::uint64_t> lastVersion{0};
    version_ = ++lastVersion;
    sections_.clear();
    section_index_.reset();
    has_last_lookup_ = false;
    const std::size_t first_newline = text_.find('\n');
    // The first line decides the line end for added lines; existing lines keep their own, even in
    // a mixed file.
    eol_ = (first_newline != std::string::npos && first_newline > 0 &&
            text_[first_newline - 1] == '\r')
               ? "\r\n"
               : "\n";
    // A last line without its line end would glue an appended line onto it.
    if (!text_.empty() && text_.back() != '\n') {
        text_ += eol_;
    }
    // Taken after the line end was appended, since appending may move the string's storage.
    const std::string_view text(text_);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const LineBounds line = BoundsOfLine(text, begin);
        std::size_t open = begin;
        while (open < line.content_end && IsBlank(text[open])) {
            ++open;
        }
        if (open < line.content_end && text[open] == '[') {
            const std::size_t close = text.substr(0, line.content_end).find(']', open + 1);
            // A "[" without a "]" on its line is no header, so the line stays part of the section
            // around it.
            if (close != std::string_view::npos) {
                if (!sections_.empty()) {
                    sections_.back().end = begin;
                }
                std::size_t name_begin = open + 1;
                std::size_t name_end = close;
                while (name_begin < name_end && IsBlank(text[name_begin])) {
                    ++name_begin;
                }
                while (name_end > name_begin && IsBlank(text[name_end - 1])) {
                    --name_end;
                }
                // The end is set to the end of the text for now; the next header, if one follows,
                // moves it back to its own start.
                sections_.push_back(
                    {begin, name_begin, name_end - name_begin, line.next, text.size()});
            }
        }
        begin = line.next;
    }
}

std::string_view TIniFile::SectionName(const Section& section) const {
    return std::string_view(text_).substr(section.name_begin, section.name_length);
}

// Tries the remembered lookup, then the index, then a walk; each gives the first section of that
// name. Although const, it updates the mutable cache members, so threads sharing one object must
// take turns even for reads.
std::optional<std::size_t> TIniFile::FindSection(std::string_view name) const {
    name = TrimBlanks(name);
    if (has_last_lookup_ && EqualNoCase(name, last_lookup_)) {
        return last_found_;
    }
    // A remembered lookup here means this is at least the second search since parsing. With 33
    // sections the first name is found by walking and a different second name builds the index;
    // with 32 every search walks.
    if (!section_index_ && has_last_lookup_ && sections_.size() > kSectionsWalked) {
        section_index_.emplace();
        section_index_->reserve(sections_.size());
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            // try_emplace leaves an existing entry alone, so the first of several sections with
            // one name wins, as in the walk.
            section_index_->try_emplace(LowerCopy(SectionName(sections_[i])), i);
        }
    }
    std::optional<std::size_t> found;
    if (section_index_) {
        if (const auto at = section_index_->find(LowerCopy(name)); at != section_index_->end()) {
            found = at->second;
        }
    } else {
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            if (EqualNoCase(SectionName(sections_[i]), name)) {
                found = i;
                break;
            }
        }
    }
    // A miss is remembered too, so repeated questions about an absent section cost one comparison.
    last_lookup_.assign(name);
    last_found_ = found;
    has_last_lookup_ = true;
    return found;
}

std::optional<TIniFile::Entry> TIniFile::FindEntry(const Section& section,
                                                   std::string_view key) const {
    key = TrimBlanks(key);
    const std::string_view text(text_);
    std::size_t begin = section.body_begin;
    while (begin < section.end) {
        const LineBounds line = BoundsOfLine(text, begin);
        if (const auto parts = ParseEntryLine(text, begin, line.content_end)) {
            if (EqualNoCase(text.substr(parts->key_begin, parts->key_end - parts->key_begin),
                            key)) {
                return Entry{begin, line.next, parts->value_begin, parts->value_end};
            }
        }
        begin = line.next;
    }
    return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    std::string_view value = def;
    if (const auto index = FindSection(section)) {
        if (const auto entry = FindEntry(sections_[*index], key)) {
            value = std::string_view(text_).substr(entry->value_begin,
                                                   entry->value_end - entry->value_begin);
        }
    }
    // The view may point into text_ or at the caller's default; the copy frees the result from
    // both. The length limit cuts the default as well.
    return std::string(value.substr(0, kMaxValueLength));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const std::string value = ReadString(section, key, "");
    std::optional<int> number;
    // "0x1F" is passed on as "$1F" and gives 31. A bare "0x" has no digits and goes to the
    // conversion unchanged.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        number = TryStrToInt("$" + value.substr(2));
    } else {
        number = TryStrToInt(value);
    }
    return number.value_or(def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::HoldsNoText() const {
    return std::all_of(text_.begin(), text_.end(),
                       [](char c) { return halvik::IsBlank(c) || c == '\r' || c == '\n'; });
}

std::vector<std::size_t> TIniFile::UnreadLines() const {
    std::vector<std::size_t> unread;
    const std::string_view text(text_);
    bool inSection = false;
    std::size_t number = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const LineBounds line = BoundsOfLine(text, begin);
        ++number;
        std::size_t first = begin;
        while (first < line.content_end && halvik::IsBlank(text[first])) {
            ++first;
        }
        const std::string_view content = text.substr(first, line.content_end - first);
        const bool header =
            !content.empty() && content.front() == '[' && content.find(']') != std::string::npos;
        inSection = inSection || header;
        const bool seen = content.empty() || header || content.front() == ';' ||
                          content.front() == '#' ||
                          (inSection && ParseEntryLine(text, begin, line.content_end));
        if (!seen || content.find('\0') != std::string_view::npos) {
            unread.push_back(number);
        }
        begin = line.next;
    }
    return unread;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section).has_value();
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const auto index = FindSection(section);
    return index && FindEntry(sections_[*index], key).has_value();
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    names.reserve(sections_.size());
    for (const Section& section : sections_) {
        const std::string_view name = SectionName(section);
        // insert reports whether the lower-cased name is new, so "[Bob]" followed by "[bob]"
        // yields just "Bob".
        if (seen.insert(LowerCopy(name)).second) {
            names.emplace_back(name);
        }
    }
    return names;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    if (!IsWritableSectionName(section) || !IsWritableKey(key) || HasLineBreakOrNul(value)) {
        Refuse();
    }
    const THold hold = Hold();
    std::string text = text_;
    if (const auto index = FindSection(section)) {
        const Section& found = sections_[*index];
        if (const auto entry = FindEntry(found, key)) {
            if (std::string_view(text_).substr(entry->value_begin,
                                               entry->value_end - entry->value_begin) == value) {
                return;
            }
            text.replace(entry->value_begin, entry->value_end - entry->value_begin, value);
        } else {
            // After the last entry, so comments and blank lines that lead into the next
            // section stay in front of it.
            std::size_t insert_at = found.body_begin;
            const std::string_view view(text_);
            for (std::size_t begin = found.body_begin; begin < found.end;) {
                const LineBounds line = BoundsOfLine(view, begin);
                if (ParseEntryLine(view, begin, line.content_end)) {
                    insert_at = line.next;
                }
                begin = line.next;
            }
            text.insert(insert_at, std::string(key) + "=" + std::string(value) + eol_);
        }
    } else {
        text += "[" + std::string(section) + "]" + eol_ + std::string(key) + "=" +
                std::string(value) + eol_;
    }
    Commit(std::move(text));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    const THold hold = Hold();
    const auto index = FindSection(section);
    if (!index) {
        return;
    }
    const auto entry = FindEntry(sections_[*index], key);
    if (!entry) {
        return;
    }
    std::string text = text_;
    text.erase(entry->line_begin, entry->next_line - entry->line_begin);
    Commit(std::move(text));
}

void TIniFile::EraseSection(std::string_view section) {
    const THold hold = Hold();
    section = TrimBlanks(section);
    std::string text = text_;
    bool changed = false;
    const std::string_view view(text_);
    // From the back, so the offsets of the sections still to erase stay valid.
    for (std::size_t i = sections_.size(); i-- > 0;) {
        const Section& found = sections_[i];
        if (!EqualNoCase(SectionName(found), section)) {
            continue;
        }
        std::size_t erase_end = found.body_begin;
        for (std::size_t begin = found.body_begin; begin < found.end;) {
            const LineBounds line = BoundsOfLine(view, begin);
            if (ParseEntryLine(view, begin, line.content_end)) {
                erase_end = line.next;
            }
            begin = line.next;
        }
        text.erase(found.header_begin, erase_end - found.header_begin);
        changed = true;
    }
    if (changed) {
        Commit(std::move(text));
    }
}

// Refresh has to come before before_update_ is set, because it does nothing once that is set. A
// refusal leaves no batch open, which matters because Update calls this outside its try block.
void TIniFile::BeginUpdate() {
    Refresh();
    if (unreadable_) {
        Refuse();
    }
    before_update_ = text_;
}

// The stamp stays as it is, since the edits did not reach the file. Indexing gives the restored
// text a new version, so readers that parsed a pending edit parse again.
void TIniFile::AbandonUpdate() {
    text_ = std::move(*before_update_);
    before_update_.reset();
    Index();
}

void TIniFile::FinishUpdate() {
    std::string before = std::move(*before_update_);
    before_update_.reset();
    // Edits that cancel each other out leave the file untouched.
    if (text_ == before) {
        return;
    }
    try {
        Replace(text_);
    } catch (...) {
        text_ = std::move(before);
        Index();
        throw;
    }
}

// A failed stat leaves now as the stamp of a missing file. A file that exists but could not be
// opened also has that stamp stored, so it differs from now and is tried again at each call, until
// opening works.
void TIniFile::Refresh() {
    // Inside Update the pending edits are the truth; the file was refreshed when it began.
    if (before_update_) {
        return;
    }
    Stamp now;
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        now = Stamp::Of(info);
    }
    if (!(now == stamp_) || !settled_) {
        Load();
    }
}

void TIniFile::Refuse() const {
    throw EIniFileError("Unable to write to " + path_);
}

// The common end of every edit. Takes the complete new text, and callers must drop offsets and
// views into the old one afterwards.
void TIniFile::Commit(std::string text) {
    if (unreadable_) {
        Refuse();
    }
    if (before_update_) {
        text_ = std::move(text);
        Index();
        return;
    }
    Replace(std::move(text));
}

void ReplaceWholeFile(const std::string& path, std::string_view text) {
    const auto refuse = [&path] { throw EIniFileError("Unable to write to " + path); };
    // Only a regular file is replaced. A symbolic link is refused, not followed: the file it
    // names may be anywhere the program can write. The rename below replaces a name, never
    // writes through one, so a link put in place after this check is replaced itself.
    const std::string& target = path;
    const std::string folder = FolderOf(target);
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) ||
        (folder_info.st_mode & S_IWUSR) == 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        refuse();
    }
    struct stat old_info {};
    const bool exists = ::lstat(target.c_str(), &old_info) == 0;
    if (exists && (!S_ISREG(old_info.st_mode) || (old_info.st_mode & S_IWUSR) == 0 ||
                   ::access(target.c_str(), W_OK) != 0)) {
        refuse();
    }

    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                       "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        refuse();
    }
    bool ok = ::fchmod(fd, exists ? (old_info.st_mode & 07777) : kNewFileMode) == 0;
    struct stat temp_info {};
    if (ok && exists && ::fstat(fd, &temp_info) == 0 &&
        (temp_info.st_uid != old_info.st_uid || temp_info.st_gid != old_info.st_gid)) {
        // Keeps the owner when the superuser rewrites another user's file; not possible (and
        // not needed) otherwise. Only called when the owner differs: a service's system call
        // filter refuses chown, and the program's own files never need it.
        (void)!::fchown(fd, old_info.st_uid, old_info.st_gid);
    }
    ok = ok && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        refuse();
    }
    // The rename is durable only once the folder's entry is on disk too.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void TIniFile::Replace(std::string text) {
    if (!lock_ && locking_ == TLocking::LockFileBeside) {
        // A folder this process may not write is refused as it always was; any other lock file
        // that does not open (a link or FIFO in its place) stops the write with its reason.
        if (::access(FolderOf(path_).c_str(), W_OK | X_OK) != 0) {
            Refuse();
        }
        throw EIniFileError("Unable to write to " + path_ + ": cannot lock " + lock_refusal_);
    }
    ReplaceWholeFile(path_, text);
    text_ = std::move(text);
    Index();
    struct stat info {};
    stamp_ = ::stat(path_.c_str(), &info) == 0 ? Stamp::Of(info) : Stamp{};
    settled_ = false;  // written just now
}

}  // namespace halvik
