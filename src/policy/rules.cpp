/*
 * Decides from an account's access entries and links whether a command may touch a path, and
 * shapes replies and display texts. A file judgement collapses the path, tries the links in order,
 * then lets the last access entry covering the folder decide, unless an entry hides the object.
 * The main judgements test a grant by name again where the host's links lead it, through
 * GrantedWhereItLies. A TFolderIdentity passed along remembers the keys by which folders are
 * compared. Decisions carry a ground that names the deciding entry or link by list position, so
 * those positions must stay as read.
 */
#include "policy/rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "engine/ftp_text.h"
#include "engine/path_rules.h"
#include "platform/file_system.h"

namespace halvik {

namespace {

// Whether part occurs in text, each character read through fold; no copy of either, as every
// reply and every listed item asks.
template <class Fold>
bool ContainsFolded(std::string_view text, std::string_view part, Fold fold) {
    // An empty part is found in any text, even an empty one, because the loop below runs once with
    // nothing to compare. RewrittenAnswer therefore tests for an empty home before it asks.
    if (part.size() > text.size()) {
        return false;
    }
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && fold(text[at + i]) == fold(part[i])) {
            ++i;
        }
        if (i == part.size()) {
            return true;
        }
    }
    return false;
}

// Without regard to ASCII case.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    return ContainsFolded(text, part, [](char c) { return UpperAscii(c); });
}

// As ContainsNoCase of both texts with their backslashes made slashes (ToSlashes).
bool ContainsPathNoCase(std::string_view text, std::string_view part) {
    return ContainsFolded(text, part, [](char c) { return c == '\\' ? '/' : UpperAscii(c); });
}

// Every occurrence of what in text, matched without regard to ASCII case, replaced by with.
std::string ReplaceAllNoCase(std::string_view text, std::string_view what, std::string_view with) {
    // An empty what would be found again at the same place without end, since from would not move
    // on.
    if (what.empty()) {
        return std::string(text);
    }
    // The search runs on upper-case copies while the pieces are cut from text itself. That works
    // because UpperAscii keeps the length, so a position in the copy is the same position in text.
    // The replacements are not searched again.
    const std::string upperText = UpperAscii(text);
    const std::string upperWhat = UpperAscii(what);
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = upperText.find(upperWhat); at != std::string::npos;
         at = upperText.find(upperWhat, from)) {
        result.append(text.substr(from, at - from));
        result.append(with);
        from = at + what.size();
    }
    result.append(text.substr(from));
    return result;
}

// substr stops at the end of text, so a text shorter than prefix compares unequal. Letter case
// counts: callers pass keys that are already folded, or compare the spelling as it stands, as
// LinkRest does.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Takes out the first "..\" together with the component before it until none is left. In
// "C:\a\b\..\c" the dots stand at 7, the search from 5 finds the backslash at 4, and the five
// characters from 5 go, which leaves "C:\a\c". A closing ".." without a backslash stays in the
// text, so LinkedPath still has to look for one.
std::string CollapseParentRefs(std::string_view path) {
    std::string result(path);
    for (std::size_t at = result.find("..\\"); at != std::string::npos; at = result.find("..\\")) {
        // The search starts two places before the dots, skipping the backslash right before them.
        std::size_t keep = 0;
        if (at >= 2) {
            const std::size_t slash = result.rfind('\\', at - 2);
            if (slash != std::string::npos) {
                keep = slash + 1;
            }
        }
        // At least the three characters of "..\" go in each pass, so the loop ends. Without a
        // backslash far enough to the left keep is 0 and the text before the dots goes entirely:
        // "a\..\b" becomes "b".
        result.erase(keep, at + 3 - keep);
    }
    return result;
}

// Gives what follows the home and the link's name in folder: with home "C:\FTP\" and link "music",
// "C:\FTP\music\new\" gives "new\" and "C:\FTP\music\" gives an empty text. The empty text means
// the link's own folder and nullopt means outside the link, so callers must test the optional, not
// the text.
std::optional<std::string> LinkRest(std::string_view folder, std::string_view home,
                                    std::string_view linkName) {
    // A home written without its trailing backslash is the same folder.
    const std::size_t homeEnd = home.size() + (home.empty() || home.back() != '\\' ? 1 : 0);
    // The size test has to come before the two uses of homeEnd: it keeps the index inside folder
    // and keeps substr from throwing.
    if (linkName.empty() || !StartsWith(folder, home) || folder.size() < homeEnd ||
        folder[homeEnd - 1] != '\\' || !StartsWith(folder.substr(homeEnd), linkName)) {
        return std::nullopt;
    }
    const std::string_view after = folder.substr(homeEnd + linkName.size());
    if (after.empty()) {
        return std::string();
    }
    // The name must end at a separator, so the link "music" does not hold "C:\FTP\musical\".
    if (after.front() != '\\') {
        return std::nullopt;
    }
    return std::string(after.substr(1));
}

// The two texts are joined as they are, so target has to bring its own closing backslash:
// "D:\Music\" and "new\a.mp3" give "D:\Music\new\a.mp3".
std::optional<std::string> LinkedPath(std::string_view target, std::string_view below) {
    // Paths reach here collapsed, so a ".." component can only climb: refusing every one keeps
    // the result inside target whatever the host makes of it.
    std::size_t from = 0;
    while (from <= below.size()) {
        // After the last separator find_first_of gives npos, which min turns into the size; the
        // last component is thus compared too, and from then passes the size and ends the loop.
        // Whole components are compared, so a name like "a..b" is accepted.
        const std::size_t end = std::min(below.find_first_of("\\/", from), below.size());
        if (below.substr(from, end - from) == "..") {
            return std::nullopt;
        }
        from = end + 1;
    }
    return std::string(target) + std::string(below);
}

namespace {

// make runs when the path is not yet in keys. The reference returned stays good while other paths
// are added, because std::map does not move its elements; LastCovering depends on this when it
// holds the folder's keys while asking for those of the entries.
template <class Make>
const std::string& Remembered(std::map<std::string, std::string, std::less<>>& keys,
                              std::string_view path, Make make) {
    auto found = keys.find(path);
    if (found == keys.end()) {
        found = keys.emplace(std::string(path), make(path)).first;
    }
    return found->second;
}

}  // namespace

// Equal keys mean the same folder, and a key that begins with another folder's key means a place
// inside it. Whatever MakeKey returns must therefore keep the components in order from the drive
// down, separators included.
const std::string& TFolderIdentity::Key(std::string_view path) const {
    return Remembered(keys_, path, [this](std::string_view p) { return MakeKey(p); });
}

const std::string& TFolderIdentity::TextKey(std::string_view path) const {
    return Remembered(textKeys_, path, [this](std::string_view p) { return MakeTextKey(p); });
}

// text must already be a text key. A path that normalizes to itself is compared in place without
// regard to case, which spares making and storing its key; other paths go through TextKey. With
// prefix, text may go on after path; without it the lengths must agree.
bool TFolderIdentity::TextKeyMatches(std::string_view path, std::string_view text,
                                     bool prefix) const {
    if (!NormalizesToItself(path)) {
        const std::string& key = TextKey(path);
        return prefix ? StartsWith(text, key) : text == key;
    }
    return (prefix ? path.size() <= text.size() : path.size() == text.size()) &&
           EqualNoCase(text.substr(0, path.size()), path);
}

std::string TFolderIdentity::MakeKey(std::string_view path) const {
    return UpperAscii(path);
}

std::string TFolderIdentity::MakeTextKey(std::string_view path) const {
    return UpperAscii(path);
}

std::string TFolderIdentity::Spelled(std::string_view path) const {
    return std::string(path);
}

TRealPlace TFolderIdentity::RealPlace(std::string_view, bool) const {
    return {};
}

// The position in a list is the number in the key, which is how AccessText and LinkText name an
// entry. Code that works on these lists must not drop or reorder entries, not even those that do
// not parse.
TAccountRights ReadAccountRights(const TIniFile& users, std::string_view account) {
    return {ReadNumberedList(users, account, users_ini::kAccessPrefix),
            ReadNumberedList(users, account, users_ini::kLinkPrefix)};
}

// A later entry overrides an earlier one. Take Access0 "C:\FTP\" with SubDirs and Access1
// "C:\FTP\PUB\" without: "C:\FTP\PUB\" gets Access1, while "C:\FTP\PUB\NEW\" gets Access0 under
// SubDirRule and Access1 under AlwaysPrefix.
std::optional<TCovering> LastCovering(const std::vector<std::string>& access,
                                      std::string_view folder, TFolderMatch match,
                                      const TFolderIdentity& identity) {
    const std::string& folderText = identity.TextKey(folder);
    const std::string* folderKey = nullptr;
    std::optional<TCovering> last;
    for (std::size_t i = 0; i < access.size(); ++i) {
        const auto entry = ViewAccessEntry(access[i]);
        if (!entry) {
            continue;
        }
        const bool prefix =
            match == TFolderMatch::AlwaysPrefix || entry->rights.Has(TRight::SubDirs);
        // The text keys act as a filter: Key is asked for the folder and the entry once their
        // texts fit, and for the folder a single time in the loop.
        if (!identity.TextKeyMatches(entry->directory, folderText, prefix)) {
            continue;
        }
        if (folderKey == nullptr) {
            folderKey = &identity.Key(folder);
        }
        const std::string& f = identity.Key(entry->directory);
        // The prefix test compares characters, so it is the closing backslash of an entry's folder
        // that keeps "C:\FTP\PUB\" from covering "C:\FTP\PUBLIC\".
        const bool covers = prefix ? StartsWith(*folderKey, f) : *folderKey == f;
        if (covers) {
            last = TCovering{i, entry->rights};
        }
    }
    return last;
}

std::optional<TRightsField> LastCoveringEntry(const std::vector<std::string>& access,
                                              std::string_view folder, TFolderMatch match,
                                              const TFolderIdentity& identity) {
    const auto covering = LastCovering(access, folder, match, identity);
    return covering ? std::optional<TRightsField>(covering->rights) : std::nullopt;
}

namespace {

// The access step of a judgement: covering, the last entry covering the folder, decides by
// right, unless the object it grants is hidden (hiding, asked only then, names the entry that
// hides it).
template <class Hiding>
TDecision DecideByAccess(const std::optional<TCovering>& covering, TRight right, Hiding hiding) {
    TDecision d;
    d.ground.right = right;
    if (!covering) {
        return d;
    }
    // The ground is filled in before the right is tested, so a refusal also names the entry that
    // lacked the right. If the object is hidden, the index is replaced by that of the hiding
    // entry, which can be a different one.
    d.ground.kind = TGroundKind::Access;
    d.ground.index = covering->index;
    if (!covering->rights.Has(right)) {
        return d;
    }
    if (const std::optional<std::size_t> hidden = hiding()) {
        d.ground.kind = TGroundKind::Hidden;
        d.ground.index = *hidden;
        return d;
    }
    d.allowed = true;
    return d;
}

TDecision Refused(std::string_view path, TGroundKind kind) {
    TDecision d;
    d.path = std::string(path);
    d.ground.kind = kind;
    return d;
}

enum class TSpelling { OnDisk, AsJudged };

// JudgeFileRequest of one object, for any letter. What does not depend on the letter (the
// collapsed path, its folder, the access entry covering that folder and the entry hiding the
// object) is worked out once, when first needed: the facts of a listing judge every item for
// three to five letters. Lives for the judgements of one object, with what it was given.
class TFileRequest {
public:
    TFileRequest(const TAccountRights& rights, std::string_view home, std::string_view filePath,
                 const TFolderIdentity& identity)
        : rights_(rights),
          home_(home),
          identity_(identity),
          collapsed_(CollapseParentRefs(filePath)),
          folder_(ParentFolder(collapsed_)) {}

    // With AsJudged, a path granted by an access entry stays as it was judged, for callers that
    // ask only whether a request would be allowed (spelling it looks at the host).
    TDecision Judge(TRight letter, TSpelling spelling) {
        // The first link that holds the folder and grants the letter decides. A link that holds it
        // without the right, or without SubDirs for a folder deeper than its own, is passed over,
        // and the search goes on to later links and then to the access entries. The first link
        // passed over is kept for the ground.
        std::optional<std::size_t> passed;
        for (std::size_t i = 0; i < rights_.links.size(); ++i) {
            const auto link = ViewLinkEntry(rights_.links[i]);
            const auto rest = link ? LinkRest(folder_, home_, link->name) : std::nullopt;
            if (!rest) {
                continue;
            }
            if (!link->rights.Has(letter) ||
                (!link->rights.Has(TRight::SubDirs) && !rest->empty())) {
                passed = passed.value_or(i);
                continue;
            }
            // With home "C:\FTP\" and the link "music" to "D:\Music\", the path
            // "C:\FTP\music\new\a.mp3" has the rest "new\" and becomes "D:\Music\new\a.mp3". Once
            // a link decides, this step looks at no access entry, not even one that hides.
            const auto real = LinkedPath(link->target, *rest + FileNamePart(collapsed_));
            const TGround ground{real ? TGroundKind::Link : TGroundKind::LinkClimbsOut, i, letter,
                                 std::nullopt};
            return real ? TDecision{true, *real, ground} : TDecision{false, collapsed_, ground};
        }
        if (!covering_) {
            covering_ = LastCovering(rights_.access, folder_, TFolderMatch::SubDirRule, identity_);
        }
        TDecision d = DecideByAccess(*covering_, letter, [this] { return Hiding(); });
        // The path is set for a refusal as well: ExplainRights asks whether a folder exists there
        // to choose between the folder's and the file's judgement.
        d.path = spelling == TSpelling::OnDisk ? identity_.Spelled(collapsed_) : collapsed_;
        d.ground.passedLink = passed;
        return d;
    }

    // The "No Access" entry that hides the object, if any (HidingEntryOfObject).
    std::optional<std::size_t> Hiding() {
        if (!hiding_) {
            hiding_ = HidingEntryOfObject(rights_.access, collapsed_);
        }
        return *hiding_;
    }

private:
    const TAccountRights& rights_;
    std::string_view home_;
    const TFolderIdentity& identity_;
    // Must stay declared before folder_, which is computed from it: members are initialized in the
    // order of their declaration, whatever the constructor's list says.
    const std::string collapsed_;
    const std::string folder_;
    // The outer optional tells whether the search has run, the inner one what it found. "No entry
    // covers it" is thus remembered too and not searched for again at the next letter.
    std::optional<std::optional<TCovering>> covering_;  // once looked for
    std::optional<std::optional<std::size_t>> hiding_;  // once looked for
};

}  // namespace

namespace {

// The access entries with each folder where the host's links lead it, in their places (one
// that leads out of every drive covers nothing).
std::vector<std::string> AccessWhereItLies(const std::vector<std::string>& access,
                                           const TFolderIdentity& identity) {
    // The order is kept because both the last-match rule and the index in a ground depend on it;
    // an entry that moves takes its rights along to the real folder.
    std::vector<std::string> real;
    real.reserve(access.size());
    for (const std::string& text : access) {
        const auto entry = ViewAccessEntry(text);
        const TRealPlace place = entry ? identity.RealPlace(entry->directory, true) : TRealPlace{};
        switch (place.kind) {
            case TPlaceKind::Named:
                real.push_back(text);
                break;
            case TPlaceKind::Elsewhere:
                real.push_back(MakeAccessEntry(place.path, entry->rights));
                break;
            case TPlaceKind::Nowhere:
                real.emplace_back();
                break;
        }
    }
    return real;
}

// Whether real lies in the host folder the link's target leads to: directly inside it, or
// anywhere below with S.
bool InsideLink(std::string_view linkText, const std::string& real,
                const TFolderIdentity& identity) {
    const auto link = ViewLinkEntry(linkText);
    if (!link) {
        return false;
    }
    std::string target(link->target);
    if (target.empty() || target.back() != '\\') {
        target += '\\';
    }
    // The target may itself lie behind a link of the host. real has been followed to its end, so
    // the target has to be followed too before their keys can be compared.
    const TRealPlace led = identity.RealPlace(target, true);
    if (led.kind == TPlaceKind::Nowhere) {
        return false;
    }
    const std::string& folder = identity.Key(led.kind == TPlaceKind::Named ? target : led.path);
    const std::string& key = identity.Key(real);
    if (!StartsWith(key, folder)) {
        return false;
    }
    // For the target "D:\Music\", a file directly inside leaves no backslash in below, and a
    // folder such as "new\" leaves one at its very end; both pass without SubDirs. "new\a.mp3" has
    // its backslash in the middle and needs SubDirs.
    const std::string_view below = std::string_view(key).substr(folder.size());
    const std::size_t inner = below.find('\\');
    return link->rights.Has(TRight::SubDirs) || inner == std::string_view::npos ||
           inner + 1 == below.size();
}

// Opening a file for a transfer goes through a link in the last component, so the place behind it
// is what counts. For the other letters the link itself is the object removed or renamed.
bool FollowsLastLink(TRight letter) {
    return letter == TRight::Download || letter == TRight::Upload;
}

// What the engine is handed of a judgement that links lead elsewhere: the path as named (it
// touches that path, as CWD and MKD do), or the place where it lies, which the engine opens,
// removes or renames without following a link below the drive's root: a link swapped in before
// (the data connection of a transfer and the RNTO after an RNFR come when the client chooses)
// makes the command fail, where following it would have touched what it names then.
enum class TTouches { Name, Place };

// named, when it was allowed, as GrantedWhereItLies finds the place links lead its path to:
// refused there by a LinkLeadsOut ground.
TDecision WhereItLies(const TAccountRights& rights, TDecision named, bool followLast,
                      TTouches touches, const TFolderIdentity& identity,
                      const std::function<bool(const TAccountRights&, std::string_view)>& judge) {
    // This second judgement can turn a grant into a refusal but not the reverse: what was refused
    // by name is returned untouched.
    if (!named.allowed) {
        return named;
    }
    const TRealPlace real = identity.RealPlace(named.path, followLast);
    if (real.kind == TPlaceKind::Named) {
        return named;
    }
    // The index goes along when a link granted the path, so that GrantedWhereItLies can measure
    // the real place against that link's target.
    const std::optional<std::size_t> link =
        named.ground.kind == TGroundKind::Link ? std::optional(named.ground.index) : std::nullopt;
    if (GrantedWhereItLies(rights, link, real, identity, judge)) {
        if (touches == TTouches::Place && real.kind == TPlaceKind::Elsewhere) {
            named.path = real.path;
        }
        return named;
    }
    // The right asked for stays in the ground, while the index is 0 because no single entry is to
    // blame. The path remains the one that was named.
    named.allowed = false;
    named.ground = {TGroundKind::LinkLeadsOut, 0, named.ground.right, std::nullopt};
    return named;
}

}  // namespace

// A path that lies elsewhere is granted in one of two ways: it lies within the target of the link
// that granted the name, or judge allows it by the access entries moved to their real folders.
// judge gets no links, since those hold folders by names under the home, and real is a place on
// the host.
bool GrantedWhereItLies(const TAccountRights& rights, std::optional<std::size_t> link,
                        const TRealPlace& real, const TFolderIdentity& identity,
                        const std::function<bool(const TAccountRights&, std::string_view)>& judge) {
    switch (real.kind) {
        case TPlaceKind::Named:
            return true;
        case TPlaceKind::Nowhere:
            return false;
        case TPlaceKind::Elsewhere:
            break;
    }
    if (link && *link < rights.links.size() &&
        InsideLink(rights.links[*link], real.path, identity)) {
        return true;
    }
    return judge(TAccountRights{AccessWhereItLies(rights.access, identity), {}}, real.path);
}

// A path that lies where it is named gives true without a further test, so the caller still has to
// judge the name itself. Elsewhere, the folder holding the object must be open to the account and
// the object must not be hidden.
bool SeenWhereItLies(const TAccountRights& rights, std::string_view home, std::string_view path,
                     std::optional<std::size_t> link, const TFolderIdentity& identity) {
    return GrantedWhereItLies(rights, link, identity.RealPlace(path, true), identity,
                              [&](const TAccountRights& real, std::string_view place) {
                                  std::string object(place);
                                  // Stops at three characters so that a root such as "C:\" keeps
                                  // its backslash. The others go so that ParentFolder works from
                                  // the object's own name.
                                  while (object.size() > 3 && object.back() == '\\') {
                                      object.pop_back();
                                  }
                                  return MayEnter(real, home, ParentFolder(object), identity) &&
                                         !HiddenObject(real.access, object);
                              });
}

TDecision JudgeFileRequest(const TAccountRights& rights, std::string_view home,
                           std::string_view filePath, TRight letter,
                           const TFolderIdentity& identity) {
    // The place found needs a TFileRequest of its own, because the collapsed path, the folder and
    // the covering entry it remembers belong to one path. It is asked with AsJudged, as just its
    // allowed flag is read.
    return WhereItLies(
        rights, TFileRequest(rights, home, filePath, identity).Judge(letter, TSpelling::OnDisk),
        FollowsLastLink(letter), TTouches::Place, identity,
        [&](const TAccountRights& real, std::string_view place) {
            return TFileRequest(real, home, place, identity)
                .Judge(letter, TSpelling::AsJudged)
                .allowed;
        });
}

// Parent references are collapsed first, by the same function TFileRequest uses, and the result is
// normalized after that. Callers judge this text in place of the one they were given.
std::string TouchedPath(std::string_view filePath) {
    return NormalizeDrivePath(CollapseParentRefs(filePath));
}

// A link that holds the folder lets the account in whatever rights it carries, before the access
// entries are looked at. Otherwise the last covering entry decides, with or without SubDirs, and
// in the opposite sense to DecideByAccess: the right in question is NoAccess, so having it
// refuses.
TDecision JudgeEntry(const TAccountRights& rights, std::string_view home, std::string_view folder,
                     const TFolderIdentity& identity) {
    for (std::size_t i = 0; i < rights.links.size(); ++i) {
        const auto link = ViewLinkEntry(rights.links[i]);
        if (link && LinkRest(folder, home, link->name)) {
            // The path stays the name under the home; it is not replaced by the link's target as
            // in a file judgement.
            return {true, std::string(folder), {TGroundKind::Link, i, TRight::NoAccess, {}}};
        }
    }
    // Kept apart from a folder that no entry covers, so the reason can tell the user that the list
    // itself is empty.
    if (rights.access.empty()) {
        return Refused(folder, TGroundKind::NoEntries);
    }
    TDecision d;
    d.path = std::string(folder);
    d.ground.right = TRight::NoAccess;
    if (const auto covering =
            LastCovering(rights.access, folder, TFolderMatch::AlwaysPrefix, identity)) {
        d.ground.kind = TGroundKind::Access;
        d.ground.index = covering->index;
        d.allowed = !covering->rights.Has(TRight::NoAccess);
    }
    return d;
}

bool MayEnter(const TAccountRights& rights, std::string_view home, std::string_view folder,
              const TFolderIdentity& identity) {
    return JudgeEntry(rights, home, folder, identity).allowed;
}

namespace {

// A change of folder or a listing allowed by the folder's name, judged again where the host's
// links lead it. A link of the account's holds a folder by its name alone (the engine reads
// it through the link, whatever the host has under that name).
TDecision EntryWhereItLies(const TAccountRights& rights, std::string_view home, TDecision named,
                           const TFolderIdentity& identity) {
    if (named.ground.kind == TGroundKind::Link) {
        return named;
    }
    return WhereItLies(rights, std::move(named), true, TTouches::Name, identity,
                       [&](const TAccountRights& real, std::string_view place) {
                           return MayEnter(real, home, place, identity);
                       });
}

}  // namespace

TDecision JudgeChangeDirectory(const TAccountRights& rights, std::string_view home,
                               std::string_view folder, const TFolderProbe& exists,
                               const TFolderIdentity& identity) {
    // "\FTP\PUB\.." passes the prefix test of PUB but is its parent on the host.
    if (NormalizeDrivePath(folder) != folder) {
        return Refused(folder, TGroundKind::NotNormal);
    }
    TDecision d = JudgeEntry(rights, home, folder, identity);
    // The rights are judged first, so a folder they refuse is reported on that ground and exists
    // is not asked. A folder held by a link is not looked for either, since its name under the
    // home need not exist on the host.
    if (d.allowed && d.ground.kind != TGroundKind::Link && !exists(folder)) {
        return Refused(folder, TGroundKind::NoFolder);
    }
    return EntryWhereItLies(rights, home, std::move(d), identity);
}

// The account's links take no part here. The new folder's own path is matched with AlwaysPrefix,
// so an entry on "C:\FTP\PUB\" decides for "C:\FTP\PUB\A\B" whether it has SubDirs or not.
TDecision JudgeMakeDirectory(const TAccountRights& rights, std::string_view path,
                             const TFolderProbe& exists, const TFolderIdentity& identity) {
    const std::string judged = TouchedPath(path);
    if (NormalizeDrivePath(path) != judged) {
        return Refused(judged, TGroundKind::NotNormal);  // the host would make another folder
    }
    if (exists(judged)) {
        return Refused(judged, TGroundKind::Exists);
    }
    // Serves both passes: held is the account's rights as read when the name is judged, and the
    // entries moved to their real folders when the place is.
    const auto byAccess = [&](const TAccountRights& held, const std::string& folder) {
        TDecision d = DecideByAccess(
            LastCovering(held.access, folder, TFolderMatch::AlwaysPrefix, identity),
            TRight::MakeDir, [&] { return HidingEntryOfObject(held.access, folder); });
        d.path = folder;
        return d;
    };
    return WhereItLies(rights, byAccess(rights, judged), false, TTouches::Name, identity,
                       [&](const TAccountRights& real, std::string_view place) {
                           return byAccess(real, std::string(place)).allowed;
                       });
}

TDecision JudgeRemoveDirectory(const TAccountRights& rights, std::string_view home,
                               std::string_view path, const TFolderProbe& exists,
                               const TFolderIdentity& identity) {
    TDecision d = JudgeFileRequest(rights, home, TouchedPath(path), TRight::RemoveDir, identity);
    // d.path is already the path behind links, so the folder looked for is the one that really
    // holds the object. This comes after the rights, so a missing folder replaces the ground of a
    // grant and not that of a refusal.
    if (d.allowed && !exists(ParentFolder(d.path))) {
        d.allowed = false;
        d.ground = {TGroundKind::NoFolder, 0, TRight::RemoveDir, std::nullopt};
    }
    return d;
}

// The old and the new name of a file are both judged here; each needs the Delete right where it
// stands.
TDecision JudgeRename(const TAccountRights& rights, std::string_view home, std::string_view path,
                      const TFolderIdentity& identity) {
    return JudgeFileRequest(rights, home, TouchedPath(path), TRight::Delete, identity);
}

namespace {

// The limit of three characters keeps a root whole: "C:\" stays as it is, while "C:\FTP\\" becomes
// "C:\FTP".
std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

// The folder's key with its separator: the key every object inside it begins with.
const std::string& InsideKey(std::string_view folder, const TFolderIdentity& identity) {
    // The closing backslash makes prefix tests end at whole names: "C:\FTP" would also begin
    // "C:\FTPOLD\", but "C:\FTP\" does not.
    std::string inside(folder);
    if (inside.empty() || inside.back() != '\\') {
        inside += '\\';
    }
    return identity.Key(inside);
}

// The first access entry whose folder is folder or lies inside it.
std::optional<std::size_t> EntryInside(const std::vector<std::string>& access,
                                       std::string_view folder, const TFolderIdentity& identity) {
    // A key begins with itself, so an entry on exactly this folder counts as inside it too.
    const std::string key = InsideKey(folder, identity);
    for (std::size_t i = 0; i < access.size(); ++i) {
        const auto entry = ViewAccessEntry(access[i]);
        if (entry && StartsWith(InsideKey(entry->directory, identity), key)) {
            return i;
        }
    }
    return std::nullopt;
}

// The link whose folder holds the host object at path, if any.
std::optional<std::size_t> LinkHolding(const TAccountRights& rights, std::string_view path,
                                       const TFolderIdentity& identity) {
    // The test runs the other way round from EntryInside: here the object's key has to begin with
    // the key of the link's target. path must therefore be a place on the host, not a name under
    // the home.
    const std::string key = InsideKey(path, identity);
    for (std::size_t i = 0; i < rights.links.size(); ++i) {
        const auto link = ViewLinkEntry(rights.links[i]);
        if (link && StartsWith(key, InsideKey(link->target, identity))) {
            return i;
        }
    }
    return std::nullopt;
}

TDecision RefusedFolder(TDecision d, TGroundKind kind, std::size_t index = 0) {
    d.allowed = false;
    d.ground = {kind, index, TRight::RenameDirs, std::nullopt};
    return d;
}

}  // namespace

TDecision JudgeFolderRename(const TAccountRights& rights, std::string_view home,
                            std::string_view path, const TFolderIdentity& identity) {
    // Without its closing backslash the folder is judged like a file: its last component is the
    // name, and RenameDirs is looked up for the folder that holds it.
    TDecision d = JudgeFileRequest(rights, home, WithoutTrailingSeparators(TouchedPath(path)),
                                   TRight::RenameDirs, identity);
    if (!d.allowed) {
        return d;
    }
    if (d.ground.passedLink) {
        // The view's name of a folder inside a link that lacks the right: the access entries
        // that granted it are not the link's.
        TGround ground{TGroundKind::OtherPlace, 0, TRight::RenameDirs, d.ground.passedLink};
        d.allowed = false;
        d.ground = ground;
        return d;
    }
    // If "C:\FTP\A" were renamed while an entry names "C:\FTP\A\B\", that entry would go on naming
    // the old place and no longer cover B. d.path is tested, as it is the place that would really
    // be renamed.
    if (const auto inside = EntryInside(rights.access, d.path, identity)) {
        return RefusedFolder(std::move(d), TGroundKind::Guarded, *inside);
    }
    return d;
}

std::vector<std::string> AccountHomes(const TIniFile& users) {
    std::vector<std::string> homes;
    for (const std::string& account : users.ReadSections()) {
        std::string home = Read(users, account, users_ini::kHomePath);
        // InsideKey would turn an empty home into "\", which stands for no folder, so accounts
        // without a home are left out.
        if (!home.empty()) {
            homes.push_back(std::move(home));
        }
    }
    return homes;
}

std::optional<std::string> HomeInside(const std::vector<std::string>& homes, std::string_view path,
                                      const TFolderIdentity& identity) {
    // The path is prepared as in JudgeFolderRename, so both speak of the same folder. A home equal
    // to the folder counts as inside, and the first match in the list is returned.
    const std::string key = InsideKey(WithoutTrailingSeparators(TouchedPath(path)), identity);
    for (const std::string& home : homes) {
        if (StartsWith(InsideKey(home, identity), key)) {
            return home;
        }
    }
    return std::nullopt;
}

// source must be the host path of the folder being moved, since it is compared with link targets
// below. The new name passes the whole of JudgeFolderRename first; the checks after it concern the
// two ends together.
TDecision JudgeFolderMove(const TAccountRights& rights, std::string_view home,
                          std::string_view source, std::string_view path,
                          const TFolderIdentity& identity) {
    TDecision d = JudgeFolderRename(rights, home, path, identity);
    if (!d.allowed) {
        return d;
    }
    // The entries may have changed since RNFR judged the source.
    if (const auto inside = EntryInside(rights.access, source, identity)) {
        return RefusedFolder(std::move(d), TGroundKind::Guarded, *inside);
    }
    const bool intoLink = d.ground.kind == TGroundKind::Link;
    const std::optional<std::size_t> sourceLink = LinkHolding(rights, source, identity);
    // Both ends must belong to the same link or both to none. A source under the target of link 1
    // may move within link 1, but not into link 0 and not to a place granted by the access
    // entries.
    const bool samePlace = intoLink ? sourceLink && *sourceLink == d.ground.index : !sourceLink;
    if (!samePlace) {
        return RefusedFolder(std::move(d), TGroundKind::OtherPlace);
    }
    // Moving "C:\FTP\A" to "C:\FTP\A\B" is refused, while "C:\FTP\AB" passes, because both keys
    // carry a closing backslash.
    if (StartsWith(InsideKey(d.path, identity), InsideKey(source, identity))) {
        return RefusedFolder(std::move(d), TGroundKind::IntoItself);
    }
    return d;
}

TDecision JudgeListing(const TAccountRights& rights, std::string_view home, std::string_view folder,
                       bool virtualView, const TFolderIdentity& identity) {
    std::string listed(folder);
    if (virtualView) {
        // When the home already occurs in folder, RebasedIntoHome returns nullopt and listed stays
        // as it was.
        listed = RebasedIntoHome(folder, home, true).value_or(listed);
    }
    if (NormalizeDrivePath(listed) != listed) {
        return Refused(listed, TGroundKind::NotNormal);
    }
    // No folder probe is passed in, so a grant here says nothing about whether the folder exists.
    return EntryWhereItLies(rights, home, JudgeEntry(rights, home, listed, identity), identity);
}

// The sign counts wherever it stands in the path, not just at its start.
bool LeadsHome(std::string_view directory) {
    return directory.find('~') != std::string_view::npos;
}

// nullopt means there is nothing to rebase because the home already occurs in folder, at whatever
// position. An empty home occurs in any text, so it leads to nullopt too.
std::optional<std::string> RebasedIntoHome(std::string_view folder, std::string_view home,
                                           bool ignoreCase) {
    const bool inside =
        ignoreCase ? ContainsNoCase(folder, home) : folder.find(home) != std::string_view::npos;
    if (inside) {
        return std::nullopt;
    }
    // The first three characters, drive and backslash, make way for the home: "C:\PUB\" with home
    // "C:\FTP\" becomes "C:\FTP\PUB\". The home must end in a backslash for the join to hold, and
    // min keeps substr from throwing on a shorter folder.
    return std::string(home) + std::string(folder.substr(std::min<std::size_t>(3, folder.size())));
}

std::string FactsPerm(const TAccountRights& rights, std::string_view home, std::string_view path,
                      bool directory, const TFolderIdentity& identity) {
    // Three to five judgements for every item of a listing: the allowed paths are not used.
    const auto allowed = [](TFileRequest& object, TRight letter) {
        return object.Judge(letter, TSpelling::AsJudged).allowed;
    };
    std::string perm;
    TFileRequest self(rights, home, path, identity);
    if (!directory) {
        // These are the letters of the perm fact of RFC 3659, put out in alphabetical order.
        // Upload gives both "a" and "w", so its result is kept and not judged twice.
        const bool upload = allowed(self, TRight::Upload);
        const bool remove = allowed(self, TRight::Delete);
        perm += upload ? "a" : "";
        perm += remove ? "df" : "";
        perm += allowed(self, TRight::Download) ? "r" : "";
        perm += upload ? "w" : "";
        return perm;
    }
    const std::string inside = std::string(path) + "\\";
    const std::string child = inside + "x";  // any name inside the folder
    // Creating and deleting inside a folder are rights over the files in it, so "c" and "p" are
    // judged on a child, while "d" is judged on the folder's own path.
    TFileRequest inner(rights, home, child, identity);
    const bool enter = MayEnter(rights, home, inside, identity);
    // MKD matches the new folder's path with AlwaysPrefix, as JudgeMakeDirectory does. Judging
    // inner would apply SubDirRule to the parent instead and could give another answer.
    const auto makeEntry =
        LastCoveringEntry(rights.access, child, TFolderMatch::AlwaysPrefix, identity);
    perm += allowed(inner, TRight::Upload) ? "c" : "";
    perm += allowed(self, TRight::RemoveDir) ? "d" : "";
    perm += enter ? "e" : "";
    // The right alone is not enough for "f": a link passed over or an access entry inside the
    // folder also prevents the rename, so the full judgement is asked.
    perm += JudgeFolderRename(rights, home, path, identity).allowed ? "f" : "";
    perm += enter ? "l" : "";
    perm += makeEntry && makeEntry->Has(TRight::MakeDir) && !inner.Hiding() ? "m" : "";
    perm += allowed(inner, TRight::Delete) ? "p" : "";
    return perm;
}

// Returns the first entry that hides the item, not the last as LastCovering does. A later entry
// without NoAccess therefore does not bring the item back into view.
std::optional<std::size_t> HidingEntry(const std::vector<std::string>& access,
                                       std::string_view itemPath) {
    // A listing asks this for every item it shows: nothing is copied.
    for (std::size_t i = 0; i < access.size(); ++i) {
        const auto entry = ViewAccessEntry(access[i]);
        if (!entry || !entry->rights.Has(TRight::NoAccess)) {
            continue;
        }
        // With SubDirs the entry's folder may occur anywhere in the path, which takes in what lies
        // below it; without SubDirs the path has to equal it.
        const bool hidden = entry->rights.Has(TRight::SubDirs)
                                ? ContainsNoCase(itemPath, entry->directory)
                                : EqualNoCase(itemPath, entry->directory);
        if (hidden) {
            return i;
        }
    }
    return std::nullopt;
}

bool HiddenByAccess(const std::vector<std::string>& access, std::string_view itemPath) {
    return HidingEntry(access, itemPath).has_value();
}

// HidingEntry compares the text as it gets it. The path is therefore collapsed, normalized and
// freed of closing backslashes here, since another spelling of the same object would not match.
std::optional<std::size_t> HidingEntryOfObject(const std::vector<std::string>& access,
                                               std::string_view path) {
    std::string object = TouchedPath(path);
    while (object.size() > 3 && object.back() == '\\') {
        object.pop_back();
    }
    return HidingEntry(access, object);
}

bool HiddenObject(const std::vector<std::string>& access, std::string_view path) {
    return HidingEntryOfObject(access, path).has_value();
}

// Imitates a directory line in the long format of ls, with fixed rights, size and date, so the
// link's target is not looked at. The line brings its own line end.
std::string LinkListingLine(std::string_view linkName) {
    return "drw-rw-rw-   1 ftp      ftp            0 Apr 30 19:00 " + std::string(linkName) +
           "\r\n";
}

// nullopt tells the caller that the answer stands unchanged. In the virtual view the home is
// replaced in replies of any code, but a remaining drive letter is treated in 250 and 257 alone.
std::optional<std::string> RewrittenAnswer(std::string_view answer, std::string_view home,
                                           bool virtualView) {
    const bool pathReply = StartsWith(answer, "250") || StartsWith(answer, "257");
    if (virtualView) {
        std::optional<std::string> result;
        if (!home.empty() && ContainsPathNoCase(answer, home)) {
            // With home "C:\FTP\", the reply 257 "C:/FTP/PUB/" turns into 257 "/PUB/". The home is
            // brought to slashes as well, and backslashes elsewhere in the answer become slashes
            // along with it.
            result = ReplaceAllNoCase(ToSlashes(answer), ToSlashes(home), "/");
        }
        const std::string_view text = result ? std::string_view(*result) : answer;
        const std::size_t colon = text.find(":/");
        if (pathReply && colon != std::string_view::npos) {
            // Drops the drive letter, the colon and its slash, leaving one "/".
            const std::size_t keep = colon >= 1 ? colon - 1 : 0;
            // In 257 "D:/x" the colon stands at 6, so keep is 5 and the result is 257 "/x". text
            // may be a view into result; the new string is complete before it is assigned, so the
            // view is not read afterwards.
            result = std::string(text.substr(0, keep)) + "/" + std::string(text.substr(colon + 2));
        }
        return result;
    }
    const std::size_t colon = answer.find(":/");
    if (!pathReply || colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t keep = colon >= 1 ? colon - 1 : 0;
    // Outside the virtual view the drive stays and gets a slash in front: 257 "C:/PUB" becomes 257
    // "/C:/PUB".
    return std::string(answer.substr(0, keep)) + "/" + std::string(answer.substr(keep));
}

std::string GoodbyeAnswer(const std::vector<std::string>& lines) {
    // In a reply of several lines the code is followed by "-" on all but the last, where a blank
    // ends the reply. No lines give "221 Goodbye!"; one line gives "221-Goodbye!" and then "221 "
    // with that line. The closing line end is left to the caller.
    std::string text = std::string("221") + (lines.empty() ? " " : "-") + "Goodbye!";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += "\r\n221";
        text += i + 1 < lines.size() ? "-" : " ";
        text += lines[i];
    }
    return text;
}

// Each line carries "230-", so the reply is still open after this block; it takes a line beginning
// "230 " to end it. No line end follows the last line here.
std::string WelcomeBlock(const std::vector<std::string>& lines) {
    std::string text = "230-";
    for (const std::string& line : lines) {
        text += "\r\n230-" + line;
    }
    return text;
}

// The time of day in whole seconds: the days before the point are dropped, so 2.5 gives 43200. A
// value that is not finite gives 0.
int ClockSeconds(TDateTime value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double fraction = std::fabs(value - std::trunc(value));
    const long long ms = std::llround(fraction * 86400000.0);
    // Rounding can bring a fraction just under one day up to 86400000 ms; the remainder turns the
    // resulting 86400 into 0. Milliseconds short of a second are cut off.
    return static_cast<int>((ms / 1000) % 86400);
}

// Counts whole days too, unlike ClockSeconds, and is negative when later comes before earlier.
// Halves round away from zero, and a difference that is not finite gives 0.
std::int64_t SecondsBetween(TDateTime earlier, TDateTime later) {
    constexpr double kSecondsPerDay = 86400.0;
    const double seconds = (later - earlier) * kSecondsPerDay;
    return std::isfinite(seconds) ? std::llround(seconds) : 0;
}

std::string TransferSpeed(std::int64_t size, TDateTime start, TDateTime end) {
    const int elapsed = ClockSeconds(end) - ClockSeconds(start);
    const double bytes = static_cast<double>(size);
    // A transfer that starts and ends in the same second is counted as lasting one, which avoids
    // dividing by zero. 1048576 bytes in 4 seconds give 256.00.
    return FormatSpeed(elapsed == 0 ? bytes / 1024.0 : bytes / elapsed / 1024.0);
}

std::string FormatSpeed(double kibPerSecond) {
    if (!std::isfinite(kibPerSecond)) {
        kibPerSecond = 0;
    }
    char text[64];
    // The value goes through text twice: 1234567 becomes "1.2346e+06", is read back as 1234600 and
    // printed as "1234600.00".
    std::snprintf(text, sizeof text, "%.4e", kibPerSecond);  // five significant digits
    std::snprintf(text, sizeof text, "%.2f", std::strtod(text, nullptr));
    std::string digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) {
        digits.erase(0, 1);
    }
    const std::size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    // Commas go in from the right, so the positions still to come do not shift: "1234600" becomes
    // "1234,600" with at 7 and "1,234,600" with at 4.
    for (std::size_t at = whole.size(); at > 3; at -= 3) {
        whole.insert(at - 3, ",");
    }
    // A small negative value that rounds to "0.00" loses its sign.
    std::string result = (negative && digits != "0.00" ? "-" : "") + whole + digits.substr(point);
    return result;
}

// Whole days are lost through ClockSeconds: a span of 1.5 is shown as "12:00:00".
std::string FormatSpan(TDateTime span) {
    const int seconds = ClockSeconds(span);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// EntryNumber and EntryUserName take this text apart again, so the " - " between the fields must
// stay the same in all three.
std::string UserBoxEntry(int sessionId, std::string_view userName, std::string_view peer) {
    return std::to_string(sessionId) + " - " + UpperAscii(userName) + " - " + std::string(peer);
}

std::optional<int> EntryNumber(std::string_view entry) {
    // Reads up to the first "-" and drops one blank before it: "7 - GUEST" leaves "7". An entry
    // without "-" is taken whole and must then be digits alone.
    std::string_view number = entry.substr(0, entry.find('-'));
    if (!number.empty() && number.back() == ' ') {
        number.remove_suffix(1);
    }
    // Nine digits at most keep the number within a 32-bit int, so atoi cannot overflow.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::atoi(std::string(number).c_str());
}

// Takes the text between the first two separators, or up to the end when there is no second one;
// without a separator the result is empty. The name comes back in upper case, as UserBoxEntry
// wrote it, and ends early if it holds " - " itself.
std::string EntryUserName(std::string_view entry) {
    const std::size_t first = entry.find(" - ");
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view name = entry.substr(first + 3);
    name = name.substr(0, name.find(" - "));
    return TrimFtp(name);
}

}  // namespace halvik
