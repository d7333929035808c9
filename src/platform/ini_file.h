#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_lock.h"

namespace halvik {

// Raised when the system refuses a write; what() is "Unable to write to <path>".
class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file at path by text in one atomic step, as every write of TIniFile does: the same
// refusals (raised as EIniFileError "Unable to write to <path>", the file left as it was), a new
// file readable and writable by its owner only, a replaced one keeping its mode and owner, and
// the text on disk before the call returns. For files whose whole text the caller makes, where a
// write per key would cost the square of their size.
void ReplaceWholeFile(const std::string& path, std::string_view text);

// One INI text file: "[section]" header lines and "key=value" entry lines; any other line
// (comments, blank lines, text before the first header) is kept as it is through every write.
//
// Contract:
// - The constructor opens and parses the file once; the object then answers reads from that
//   parse. Refresh() reads the file again when it may have changed, so an object kept across
//   events (or one made per event) sees a hand edit at the next event.
// - A missing file, section or key reads as the caller's default. Section and key names are
//   matched without regard to ASCII letter case and without their surrounding blanks; a value
//   is read without its surrounding blanks and at most kMaxValueLength characters of it are seen.
//   Where a name occurs twice, the first occurrence counts.
// - Every write (WriteString and the typed writes, DeleteKey, EraseSection) that changes the
//   file replaces it atomically: the new text goes to a temporary file in the same folder, is
//   flushed to disk and renamed over the old one, so a crash leaves either the old or the new
//   file, never a part of one. A write that would change nothing touches nothing.
// - Before a write the file is parsed again if it changed on disk since it was last read, so a
//   hand edit made meanwhile is not overwritten; the write itself is the unit of change.
// - A file created by a write is readable and writable by its owner only (it holds passwords or
//   the key that protects them); a replaced file keeps its permissions.
// - Every write holds the file's lock (TFileLock, "<path>.lock") from before it reads the file
//   again until the file is replaced, so writers in other processes that change other parts of
//   the file do not lose each other's changes. Hold() keeps the lock across several reads and
//   writes, for a caller whose change depends on what it read (an account that must not exist
//   yet, the next free list key). The lock is waited for LockWait() (by default not at all: the
//   program's own writers run on its event loop); a lock another writer holds past that refuses
//   the write with EIniFileError "Unable to write to <path>: another program is changing it".
//   A lock file that cannot be opened at all (a folder this process may not write) does not
//   stop a write that changes nothing; one that would change the file is refused.
// - A write that cannot be done raises EIniFileError and leaves the file as it was; earlier
//   writes through the same object stay done. Refused are: a file or folder without owner write
//   permission (the read-only mark, honoured even for the superuser), a folder that does not
//   exist or cannot be written, a file that exists but could not be read (writing would lose its
//   contents), and names or values that could not be read back as written (an empty name, a
//   line break or NUL anywhere, "=" in a key or a key starting with "[", ";" or "#", "]" in a
//   section name).
class TIniFile {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    // Whether writes take the lock file beside the file (see the contract). A file only this
    // program writes, in a folder of the user's that others read (the desktop's autostart
    // entry), goes without, so that no lock file is left there.
    enum class TLocking { LockFileBeside, None };

    explicit TIniFile(std::string path, TLocking locking = TLocking::LockFileBeside);

    const std::string& FileName() const { return path_; }

    // What the last reading of the file found: no file (it reads as empty and a write creates
    // it), a file that could not be read (it reads as empty and every write is refused), or its
    // text. A text holding a NUL byte is no INI text (no writer puts one there); IsText() says
    // whether the text read is free of them.
    enum class TFileState { Missing, Unreadable, Read };
    TFileState State() const {
        return unreadable_ ? TFileState::Unreadable
                           : (stamp_.exists ? TFileState::Read : TFileState::Missing);
    }
    bool IsText() const { return text_.find('\0') == std::string::npos; }
    // Whether the text read holds nothing but blanks and line ends (an empty file included).
    bool HoldsNoText() const;

    // The numbers (from 1) of the lines no reader sees, in file order: neither a section header,
    // an entry, a comment (";" or "#") nor blank, and entries before the first header.
    std::vector<std::size_t> UnreadLines() const;

    // How long a write waits for another writer's lock; see the contract.
    void SetLockWait(TFileLock::TWait wait) { lock_wait_ = wait; }
    TFileLock::TWait LockWait() const { return lock_wait_; }

    // Holds the write lock while it lives (nested holds share it) and reads the file again once
    // the lock is taken, so what is read under it stays true until the last hold ends. Raises
    // EIniFileError when another writer holds the lock for all of LockWait().
    class THold {
    public:
        THold(THold&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
        THold& operator=(THold&&) = delete;
        ~THold();

    private:
        friend class TIniFile;
        explicit THold(TIniFile& file) : file_(&file) {}
        TIniFile* file_;
    };
    [[nodiscard]] THold Hold();

    // Reads and parses the file again when it may have changed since it was read: another file
    // at the path, another size, modification or change time, or a file changed so shortly
    // before it was read that a later change could carry the same stamp (file systems keep
    // times to a clock tick, some to two seconds). Otherwise it costs one stat. Inside Update, the
    // pending edits stay the truth and nothing is read.
    void Refresh();

    // Names the text this object answers from: it changes whenever the text does (a reading of
    // the file that Refresh made, a write), and no two texts of any two objects share one. A
    // reader that keeps what it parsed from the file keeps this with it and parses again when it
    // differs.
    std::uint64_t Version() const { return version_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal with optional sign, "$" hexadecimal, or "0x"/"0X" hexadecimal when the value is
    // longer than two characters; anything else, empty text included, reads as def.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // True when the integer read (default 1 for true, 0 for false) is not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Every section name in file order, each name once (the spelling of its first header).
    std::vector<std::string> ReadSections() const;

    // Replaces the value of the first key of that name in the section, or adds the key after the
    // section's last entry; a missing section is added at the end of the file, a missing file is
    // created.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // Removes the first line of that key; a missing key is not an error and writes nothing.
    void DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name: its header and its lines up to its last entry (blank
    // and comment lines after the last entry belong to what follows and stay).
    void EraseSection(std::string_view section);

    // Runs edits (writes, deletes and erases through this object) and puts all their changes
    // into the file in one atomic replacement, or none of them: when a write is refused or
    // edits throws, the file and this object are left as they were and the error propagates.
    // Reads inside edits see the edits made so far. A hand edit made meanwhile by another
    // program is read before edits runs, so it survives. Not re-entrant.
    template <class Edits>
    void Update(Edits&& edits) {
        const THold hold = Hold();
        BeginUpdate();
        try {
            edits();
        } catch (...) {
            AbandonUpdate();
            throw;
        }
        FinishUpdate();
    }

private:
    struct Section {
        std::size_t header_begin;
        std::size_t name_begin;
        std::size_t name_length;
        std::size_t body_begin;
        std::size_t end;  // start of the next header, or the end of the text
    };
    struct Entry {
        std::size_t line_begin;
        std::size_t next_line;
        std::size_t value_begin;
        std::size_t value_end;
    };
    // What identifies the file's contents on disk, to notice a change by another program. The
    // change time is there because the modification time can be set back by anyone who can
    // write the file (a same-size edit with its old time restored would go unseen).
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{};
        std::timespec changed{};
        static Stamp Of(const struct stat& info);
        bool operator==(const Stamp& other) const;
    };

    void Load();
    void Index();
    void BeginUpdate();
    void AbandonUpdate();
    void FinishUpdate();
    std::optional<std::size_t> FindSection(std::string_view name) const;
    std::optional<Entry> FindEntry(const Section& section, std::string_view key) const;
    std::string_view SectionName(const Section& section) const;
    // Writes text as the new contents of the file and adopts it (inside Update: adopts it only);
    // raises EIniFileError.
    void Commit(std::string text);
    void Replace(std::string text);
    [[noreturn]] void Refuse() const;

    void Release();

    std::string path_;
    TLocking locking_;
    TFileLock::TWait lock_wait_ = TFileLock::kNoWait;
    std::size_t holds_ = 0;
    // While held: the lock, or nothing when its file could not be opened (lock_refusal_ says why;
    // a write that changes the file is then refused).
    std::optional<TFileLock> lock_;
    std::string lock_refusal_;
    std::string text_;
    std::string eol_ = "\n";
    bool unreadable_ = false;
    // Inside Update: the text as it was before, to go back to.
    std::optional<std::string> before_update_;
    Stamp stamp_;
    // The stamp read was taken long enough after the file's last change that any later change
    // shows in it.
    bool settled_ = false;
    std::vector<Section> sections_;
    std::uint64_t version_ = 0;
    // Sections by lower-cased name (the first of each name), made at the second lookup of a file
    // with many sections: a kept users.ini of thousands of accounts is asked about many of them
    // (the idle check walks every logged-in user each second), and a walk per lookup made that
    // the square of their number. Dropped whenever the text is parsed again.
    static constexpr std::size_t kSectionsWalked = 32;
    mutable std::optional<std::unordered_map<std::string, std::size_t>> section_index_;
    // A log-in reads many keys of one section; remembering the last lookup keeps that linear.
    mutable std::string last_lookup_;
    mutable std::optional<std::size_t> last_found_;
    mutable bool has_last_lookup_ = false;
};

}  // namespace halvik
