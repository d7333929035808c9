/*
 * Translates between an account's directory entry, written as directory|rights or
 * directory|link|rights, and the boxes and fields that edit it. BoxesOfEntry reads the rights, the
 * press and release functions adjust them, and RebuildEntry writes the entry back. Apart from the
 * writable Box, the functions return new values and keep no state, so the caller must store each
 * result.
 */
#include "console/user_setup_rules.h"

#include "console/upload_rules.h"

namespace halvik {

namespace {

// Rights count from 1 and elements from 0, so right 10 is element 9. Neither Box checks the index:
// the right must lie between 1 and kRightBoxCount.
constexpr std::size_t IndexOf(TRight right) {
    return static_cast<std::size_t>(right) - 1;
}

}  // namespace

bool& Box(TRightBoxes& boxes, TRight right) {
    return boxes[IndexOf(right)];
}

bool Box(const TRightBoxes& boxes, TRight right) {
    return boxes[IndexOf(right)];
}

TRightBoxes BoxesOfEntry(std::string_view entry) {
    TRightBoxes boxes{};
    // An entry that yields no rights field leaves every box unchecked.
    if (const auto field = TRightsField::OfEntry(entry)) {
        for (std::size_t i = 0; i < kRightBoxCount; ++i) {
            boxes[i] = field->Has(static_cast<TRight>(i + 1));
        }
    }
    return boxes;
}

std::string RightsFieldOfBoxes(const TRightBoxes& boxes) {
    TRightsField field;
    for (std::size_t i = 0; i < kRightBoxCount; ++i) {
        field.Set(static_cast<TRight>(i + 1), boxes[i]);
    }
    return field.Text();
}

TRightBoxes PressRightBox(TRightBoxes boxes) {
    // Cleared even when "No Access" itself is pressed: a checked box goes off here, and the toggle
    // that follows turns it on again.
    Box(boxes, TRight::NoAccess) = false;
    return boxes;
}

TRightBoxes ReleaseRightBox(TRightBoxes boxes, TRight clicked) {
    if (clicked == TRight::NoAccess) {
        boxes.fill(false);
        Box(boxes, TRight::NoAccess) = true;
    }
    return boxes;
}

std::string RebuildEntry(std::string_view directory, std::string_view link_name,
                         const TRightBoxes& boxes) {
    std::string entry(directory);
    entry += '|';
    // An empty link name still gets both bars, so the rights stay behind the last one.
    if (Box(boxes, TRight::VirtualLink)) {
        entry += link_name;
        entry += '|';
    }
    return entry + RightsFieldOfBoxes(boxes);
}

std::string WithTrailingBackslash(std::string_view text) {
    std::string result(text);
    if (result.empty() || result.back() != '\\') {
        result += '\\';
    }
    return result;
}

std::string NewEntry(std::string_view directory_field) {
    return WithTrailingBackslash(directory_field) + "|" + TRightsField().Text();
}

std::string ModifyEntryDirectory(std::string_view entry, std::string_view directory_field) {
    const std::size_t bar = entry.find('|');
    // For a link, this part carries the link name as well as the rights; an entry without a bar
    // adds nothing to the directory.
    const std::string_view rest = bar == std::string_view::npos ? "" : entry.substr(bar);
    return WithTrailingBackslash(directory_field) + std::string(rest);
}

std::string RenameLinkEntry(std::string_view entry, std::string_view name) {
    if (!IsLinkEntry(entry)) {
        return std::string(entry);
    }
    const std::size_t first = entry.find('|');
    const std::size_t last = entry.rfind('|');
    if (first == std::string_view::npos) {
        return std::string(entry);
    }
    // The rights are taken after the last bar, so both d|r and d|old|r become d|name|r.
    return std::string(entry.substr(0, first)) + "|" + std::string(name) + "|" +
           std::string(entry.substr(last + 1));
}

std::string SelectedEntryDirectory(std::string_view entry) {
    // Without a bar, find gives npos and substr returns the whole entry.
    return std::string(entry.substr(0, entry.find('|')));
}

std::string SelectedEntryLinkName(std::string_view entry) {
    const std::size_t first = entry.find('|');
    const std::size_t last = entry.rfind('|');
    // A single bar separates directory from rights, so there is no name; in d|n|r the bars at 1
    // and 3 leave one character.
    if (first == std::string_view::npos || first == last) {
        return {};
    }
    return std::string(entry.substr(first + 1, last - first - 1));
}

std::string PasswordMask(std::string_view stored, const TPasswordCipher& cipher) {
    // This length stands if DecipherString throws, because the assignment below is then never
    // reached.
    std::size_t length = stored.size();
    try {
        length = cipher.DecipherString(stored).size();
    } catch (const std::exception&) {
        // Not a stored cipher text: a plain password.
    }
    return std::string(length, '*');
}

std::optional<std::string> AccountUploadError(const TAccountForm& form) {
    // All four checks run before the loop starts; their order here decides which message is shown
    // when several fields are wrong.
    for (auto error :
         {UploadModeError(form.upload_mode, true), UploadActionError(form.upload_action),
          UploadWebhookError(form.upload_webhook),
          UploadLimitError("Max. file size", form.max_file_size, 0)}) {
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

}  // namespace halvik
