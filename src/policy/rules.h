#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/entries.h"
#include "engine/path_rules.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

// The account policy's algorithms on texts alone: paths, rights entries, answers, log values and
// registry entries. Nothing here touches a socket, a file or a clock.
namespace halvik {

// Drive-form path operations. Paths are the engine's full paths (C:\FTP\PUB\FILE.TXT).

// Removes every "..\" together with the folder name before it; when no backslash stands before
// that name the whole text before the sequence goes, leaving a relative path that no access
// entry matches. A ".." at the very end stays.
std::string CollapseParentRefs(std::string_view path);
// What follows home, the link's name and a backslash in folder (empty for the link's own
// folder); nothing when folder is not the link's folder or below it. A link is a whole folder
// name right below the home: "public" is no link named "pub", "C:\FTP\PUB\music\" is no link
// named "music" of the home C:\FTP\, and names are compared case-sensitively.
std::optional<std::string> LinkRest(std::string_view folder, std::string_view home,
                                    std::string_view linkName);
// target followed by below (the rest of a path inside a link); nothing when a ".." component of
// below would climb out of target.
std::optional<std::string> LinkedPath(std::string_view target, std::string_view below);

// An account's rights entries as stored, each list up to its first missing or empty key.
struct TAccountRights {
    std::vector<std::string> access;
    std::vector<std::string> links;
};
TAccountRights ReadAccountRights(const TIniFile& users, std::string_view account);

// How rights compare folders. As texts, a folder is its upper-cased text, so an entry's letter
// case does not matter. The policy compares the host objects the texts name instead, so that
// two folders whose names differ only in letter case stay two (TFileSystem::ObjectKey).
// An identity serves one decision, listing or report, made while the host holds still: it works
// out each key once, since the facts of a listing ask for the keys of the same access entries
// and folders for every item. A key it gives stays valid as long as the identity.
class TFolderIdentity {
public:
    TFolderIdentity() = default;
    TFolderIdentity(const TFolderIdentity&) = delete;
    TFolderIdentity& operator=(const TFolderIdentity&) = delete;
    virtual ~TFolderIdentity() = default;

    // Equal keys name one folder; a folder's key (ending in a backslash) begins the key of
    // everything inside it. A key may cost a look at the host.
    const std::string& Key(std::string_view path) const;
    // The key as the text alone gives it, upper-cased, without a look at the host. Where one
    // key begins (or equals) another, their text keys do too, so a rule need not ask for the
    // keys of entries whose text keys already tell them apart.
    const std::string& TextKey(std::string_view path) const;
    // Whether the text key of path begins (prefix) or equals text, a text key itself. Asked for
    // every access entry at every judgement: a path that normalizing leaves as it is (as stored
    // entries are) is compared as it stands, without a key made and kept.
    bool TextKeyMatches(std::string_view path, std::string_view text, bool prefix) const;
    // The path a granted request touches, given back to the engine.
    virtual std::string Spelled(std::string_view path) const;
    // Where the object path names lies once the host's links on the way are followed, the last
    // name's too when followLast (TFileSystem::RealPlace). Texts alone meet no link.
    virtual TRealPlace RealPlace(std::string_view path, bool followLast) const;

protected:
    // How Key and TextKey are worked out, once per path. The text key of a path that
    // NormalizesToItself is its upper-cased text.
    virtual std::string MakeKey(std::string_view path) const;
    virtual std::string MakeTextKey(std::string_view path) const;

private:
    using TKeys = std::map<std::string, std::string, std::less<>>;  // by path as asked
    mutable TKeys keys_;
    mutable TKeys textKeys_;
};

enum class TFolderMatch {
    SubDirRule,    // an entry with S covers its folder and below, one without S that folder only
    AlwaysPrefix,  // every entry covers its folder and below (folder creation, change of folder)
};

// The last access entry that covers folder (compared by identity): its place in the list and
// its rights; nothing when none does. Entries without the access form cover nothing.
struct TCovering {
    std::size_t index = 0;
    TRightsField rights;
};
std::optional<TCovering> LastCovering(const std::vector<std::string>& access,
                                      std::string_view folder, TFolderMatch match,
                                      const TFolderIdentity& identity = TFolderIdentity());
// The rights of LastCovering.
std::optional<TRightsField> LastCoveringEntry(const std::vector<std::string>& access,
                                              std::string_view folder, TFolderMatch match,
                                              const TFolderIdentity& identity = TFolderIdentity());

// What decided a judgement, kept so that an operator can be told why an account was allowed or
// refused; the server itself reads only allowed and path. index points into the account's
// links (Link, LinkClimbsOut) or access entries (Access, Hidden).
enum class TGroundKind {
    Link,           // a link holding the object decided; for a file, granting right
    LinkClimbsOut,  // the path would climb out of the link's folder
    Access,         // the last access entry covering the folder decided by right
    Hidden,         // a "No Access" entry hides the object
    NoEntry,        // no access entry covers the folder
    NoEntries,      // the account has no access entry at all
    Home,           // "~" leads home, always
    NotNormal,      // "." or ".." would make the host touch another object than the one judged
    Exists,         // the folder to create exists already
    NoFolder,       // the folder does not exist (CWD), or the one holding the object (RMD)
    Guarded,        // an access entry names the folder to rename or something inside it
    OtherPlace,     // a folder would move into or out of a link
    IntoItself,     // a folder would move into itself or below it
    HoldsHome,      // an account's home folder is the folder to rename or lies inside it
    LinkLeadsOut,   // a link on the host leads the path where the rights do not reach
};
struct TGround {
    TGroundKind kind = TGroundKind::NoEntry;
    std::size_t index = 0;
    TRight right = TRight::Download;
    // A link that holds the object's folder but did not decide: it lacks right, or S for a
    // folder below it.
    std::optional<std::size_t> passedLink;
};

struct TDecision {
    bool allowed = false;
    std::string path;  // the path the engine works on: collapsed, and translated inside a link
    TGround ground;
};

// Tells the command judgements whether a drive-form folder exists on the host.
using TFolderProbe = std::function<bool(std::string_view folder)>;

// The common validation of a file request: the named object's folder P is judged with right
// letter, first by the links (a link that holds P and grants the letter translates the path
// into its real folder; without S only directly inside the link; a path that would climb out
// of the link's folder is refused), then, when no link granted, by the access entries, which
// refuse an object they hide (HiddenObject) and give back the path as identity spells it.
// A request so granted is judged again where the host's links lead it (GrantedWhereItLies):
// Download and Upload read and write the object, through a link that is its last name; the
// other letters touch the name itself (DELE and RNFR of a link remove or move the link). The
// path given back is where it lies when links lead elsewhere.
TDecision JudgeFileRequest(const TAccountRights& rights, std::string_view home,
                           std::string_view filePath, TRight letter,
                           const TFolderIdentity& identity = TFolderIdentity());

// Whether the place a host link leads a path to (real, from identity.RealPlace) is granted
// as well: inside the host folder where the account's link (when one granted the path) leads,
// directly inside it unless the link has S, or granted by the access entries for the places
// where their folders lie, judged as judge judges a path with such rights (no links). A place
// that no drive holds never is. With what the host's links reach judged as what they lead to,
// a link inside the grant to another granted place works, and one to a No Access item or out
// of the grant is refused.
bool GrantedWhereItLies(const TAccountRights& rights, std::optional<std::size_t> link,
                        const TRealPlace& real, const TFolderIdentity& identity,
                        const std::function<bool(const TAccountRights&, std::string_view)>& judge);
// MLST's question of the object at path as links lead it: may the account enter the folder
// holding where it lies, and is that not hidden (both as GrantedWhereItLies judges).
bool SeenWhereItLies(const TAccountRights& rights, std::string_view home, std::string_view path,
                     std::optional<std::size_t> link, const TFolderIdentity& identity);

// The host-safe form of a request that must touch exactly what was judged: collapsed, then with
// "." and ".." segments applied as the file-system layer applies them.
std::string TouchedPath(std::string_view filePath);

// Whether the account may make folder (ending in a backslash) its current folder, as CWD judges
// it: a link's folder or one below it, or a folder whose last covering access entry (any entry
// covers its folder and below here) does not say "No Access". Whether the folder exists is not
// asked.
TDecision JudgeEntry(const TAccountRights& rights, std::string_view home, std::string_view folder,
                     const TFolderIdentity& identity = TFolderIdentity());
bool MayEnter(const TAccountRights& rights, std::string_view home, std::string_view folder,
              const TFolderIdentity& identity = TFolderIdentity());

// The command judgements, each as the server runs it for a client; path is the one the engine
// built from the command's argument (for CWD the folder it made current, after "~" and the
// virtual view's rebase, see RebasedIntoHome).
// CWD: JudgeEntry of a folder written without "." and ".." that exists, unless a link holds it.
TDecision JudgeChangeDirectory(const TAccountRights& rights, std::string_view home,
                               std::string_view folder, const TFolderProbe& exists,
                               const TFolderIdentity& identity = TFolderIdentity());
// MKD: exactly the folder the host would make, which must not exist, below a covering entry
// (any entry covers its folder and below here) granting Create, and not hidden.
TDecision JudgeMakeDirectory(const TAccountRights& rights, std::string_view path,
                             const TFolderProbe& exists,
                             const TFolderIdentity& identity = TFolderIdentity());
// RMD: the folder touched, judged for Remove by the folder holding it, which must exist.
TDecision JudgeRemoveDirectory(const TAccountRights& rights, std::string_view home,
                               std::string_view path, const TFolderProbe& exists,
                               const TFolderIdentity& identity = TFolderIdentity());
// RNFR and RNTO of a file: the object touched, judged for Delete.
TDecision JudgeRename(const TAccountRights& rights, std::string_view home, std::string_view path,
                      const TFolderIdentity& identity = TFolderIdentity());
// RNFR of a folder: the folder touched (without a trailing backslash), judged for Rename
// Directories by the folder holding it, as RMD judges Remove. Refused when an access entry names
// the folder or anything inside it: renamed, the folder would leave the entry behind, and what
// the entry guards (a "No Access" item, a folder of its own rights) would show under the new name
// with the rights of another place.
TDecision JudgeFolderRename(const TAccountRights& rights, std::string_view home,
                            std::string_view path,
                            const TFolderIdentity& identity = TFolderIdentity());
// RNTO of the folder source (the path RNFR gave the engine) to path: JudgeFolderRename of the
// place it would take, which must lie where the source lies (inside the one link that holds
// both, or outside every link), and not inside the source itself.
TDecision JudgeFolderMove(const TAccountRights& rights, std::string_view home,
                          std::string_view source, std::string_view path,
                          const TFolderIdentity& identity = TFolderIdentity());
// The home folders of users.ini's accounts ("HomePath" of every section that has one).
std::vector<std::string> AccountHomes(const TIniFile& users);
// The first of homes that is the folder at path or lies inside it: a folder renamed would take
// that account's home from under it, so no folder holding one is renamed.
std::optional<std::string> HomeInside(const std::vector<std::string>& homes, std::string_view path,
                                      const TFolderIdentity& identity = TFolderIdentity());
// The folder a listing that names it shows (MLSD's argument): read inside the home under the
// virtual view, written without "." and "..", and one the account may enter.
TDecision JudgeListing(const TAccountRights& rights, std::string_view home, std::string_view folder,
                       bool virtualView, const TFolderIdentity& identity = TFolderIdentity());

// CWD to a folder whose text holds "~" anywhere (~, ~bob, a~b) leads home, allowed.
bool LeadsHome(std::string_view directory);
// A folder outside the home as the virtual view reads it: the home followed by the folder
// without its drive part; nothing when the home occurs in the folder (letter case counts
// unless ignoreCase).
std::optional<std::string> RebasedIntoHome(std::string_view folder, std::string_view home,
                                           bool ignoreCase);

// The perm fact of a machine listing (RFC 3659) for the object at path, from the account's
// rights, so a client sees what the server will let it do. A file: "a" and "w" (APPE, STOR) with
// Upload, "d" and "f" (DELE, RNFR) with Delete, "r" (RETR) with Download, each judged as that
// command judges the file. A folder (path without its trailing backslash): "c" (STOR into it),
// "d" (RMD), "e" and "l" (CWD, and a listing there), "f" (RNFR of a folder), "m" (MKD in it),
// "p" (DELE in it), each as its command judges it.
std::string FactsPerm(const TAccountRights& rights, std::string_view home, std::string_view path,
                      bool directory, const TFolderIdentity& identity = TFolderIdentity());

// The first access entry granting "A" (No Access) that hides an item of a listing.
std::optional<std::size_t> HidingEntry(const std::vector<std::string>& access,
                                       std::string_view itemPath);
// Whether an item of a listing is hidden by an access entry granting "A" (No Access).
bool HiddenByAccess(const std::vector<std::string>& access, std::string_view itemPath);
// HidingEntry for the object a request names, spelled as HiddenObject takes it.
std::optional<std::size_t> HidingEntryOfObject(const std::vector<std::string>& access,
                                               std::string_view path);
// HiddenByAccess for the object a request names, however the request spells it: letter case,
// "." and ".." segments, doubled or trailing separators. What a listing hides, no command may
// reach by name: hiding alone would leave it to be guessed.
bool HiddenObject(const std::vector<std::string>& access, std::string_view path);

// The fixed listing line of a link: a folder of size 0 with always the same date.
std::string LinkListingLine(std::string_view linkName);

// Answers.

// The reply as a client of the account sees it: with the virtual view the home folder reads as
// "/"; without it a drive letter in a 250/257 reply gets "/" in front. Nothing when the reply
// stays as it is (most do: every reply asks).
std::optional<std::string> RewrittenAnswer(std::string_view answer, std::string_view home,
                                           bool virtualView);
// "221-Goodbye!" and one "221-" line per file line, the last with "221 ".
std::string GoodbyeAnswer(const std::vector<std::string>& lines);
// "230-" and one "230-" line per file line, joined by CR LF.
std::string WelcomeBlock(const std::vector<std::string>& lines);

// Log values.

// Seconds since midnight of the time of day of value (the date and the sign are ignored).
int ClockSeconds(TDateTime value);
// Whole seconds from earlier to later, dates included (rounded to the nearest second).
std::int64_t SecondsBetween(TDateTime earlier, TDateTime later);
// size per elapsed second in KiB, formatted; the same second counts as one.
std::string TransferSpeed(std::int64_t size, TDateTime start, TDateTime end);
// Two decimals, thousands separators, after rounding to 5 significant digits; anything that is
// not a finite number reads as 0.00.
std::string FormatSpeed(double kibPerSecond);
// "hh:mm:ss" of a span of days, hours counted modulo 24.
std::string FormatSpan(TDateTime span);

// Registry entries: "<number> - <USER> - <address>".
std::string UserBoxEntry(int sessionId, std::string_view userName, std::string_view peer);
// The text before the first "-" less the blank in front of it, as a decimal number.
std::optional<int> EntryNumber(std::string_view entry);
// The text between the first " - " and the next one, without surrounding blanks.
std::string EntryUserName(std::string_view entry);

}  // namespace halvik
