#pragma once

#include "config/accounts.h"
#include "config/entries.h"
#include "config/password_cipher.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// The rules of the user setup dialog, on texts only; the dialog's widgets call them.

// The right boxes in RightsField order: element p - 1 is the box of right p (TRight).
inline constexpr std::size_t kRightBoxCount = 10;
using TRightBoxes = std::array<bool, kRightBoxCount>;

bool& Box(TRightBoxes& boxes, TRight right);
bool Box(const TRightBoxes& boxes, TRight right);

// Each box checked when its position of the entry's RightsField holds its letter in either case.
TRightBoxes BoxesOfEntry(std::string_view entry);
// The letter of each checked box, "_" for the others, and the final "_".
std::string RightsFieldOfBoxes(const TRightBoxes& boxes);

// What a mouse click on a right box does to the boxes. The press unchecks "No Access"; the box
// then changes state; the release of "No Access" unchecks every other box. So "No Access" and
// the other rights exclude each other, and a click on "No Access" always leaves it checked.
TRightBoxes PressRightBox(TRightBoxes boxes);
TRightBoxes ReleaseRightBox(TRightBoxes boxes, TRight clicked);

// The entry rebuilt from the boxes: directory "|", the link name and "|" when "Virtual Link" is
// checked, then the RightsField.
std::string RebuildEntry(std::string_view directory, std::string_view link_name,
                         const TRightBoxes& boxes);

// The text with a backslash appended when it does not end with one ("" gives "\").
std::string WithTrailingBackslash(std::string_view text);
// "Add": the directory with its backslash and no right.
std::string NewEntry(std::string_view directory_field);
// "Modify": the field's directory followed by the old entry from its first "|" on.
std::string ModifyEntryDirectory(std::string_view entry, std::string_view directory_field);
// Typing a link's name: a link entry becomes directory "|" name "|" its old RightsField; any
// other entry is returned unchanged.
std::string RenameLinkEntry(std::string_view entry, std::string_view name);

// What selecting an entry puts into the directory field (the text before its first "|") and,
// for a link, into the link-name field (the text between its first and last "|").
std::string SelectedEntryDirectory(std::string_view entry);
std::string SelectedEntryLinkName(std::string_view entry);

// The password field of a loaded account: a run of "*" as long as the deciphered stored text,
// so the field never holds the password. A stored text the cipher cannot read (a plain password
// with characters outside base64) counts with its own length.
std::string PasswordMask(std::string_view stored, const TPasswordCipher& cipher);

// What is wrong with the account's upload fields as typed, by the checks the server applies
// when it loads the account: the mode -1 (the server's), 0, 1 or 2, the action a program line,
// the webhook an http or https address, the file size limit 0 or more; nothing when all are
// usable or empty.
std::optional<std::string> AccountUploadError(const TAccountForm& form);

}  // namespace halvik
