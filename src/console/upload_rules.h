#pragma once

#include <array>
#include <optional>
#include <string>

namespace halvik {

// The captions of the upload modes, in the order of their numbers.
inline constexpr std::array kUploadModeCaptions = {"In place", "Atomic (renamed when complete)",
                                                   "Atomic, resumable (cut upload kept)"};

// The checks of the upload fields of the setup dialogs, by the rules the server's start applies
// to the keys; each gives what is wrong for the operator, nothing when the text is usable. An
// empty text is always usable: the key is absent and the default (or the server's) holds.

// UploadMode: a number UploadModeOf names, or, where an account's may say "the server's", -1.
std::optional<std::string> UploadModeError(const std::string& text, bool server_choice_allowed);
// UploadAction: a program line SplitProgramLine splits.
std::optional<std::string> UploadActionError(const std::string& line);
// UploadWebhook: an http or https address (WebhookUrl).
std::optional<std::string> UploadWebhookError(const std::string& text);
// A whole number of least or more, named by caption.
std::optional<std::string> UploadLimitError(const char* caption, const std::string& text,
                                            int least);

}  // namespace halvik
