/*
 * Turns the text of an upload setting into either nothing or one message for the operator. Each
 * check hands the text to the parser or splitter for that kind of value and reports its refusal,
 * so the accepted forms are decided there. The functions share no state and can be called in any
 * order.
 */
#include "console/upload_rules.h"

#include "config/entries.h"
#include "console/upload_actions.h"
#include "engine/upload_placement.h"
#include "platform/str_to_int.h"

namespace halvik {

namespace {

constexpr int kServersMode = -1;  // an account's "UploadMode" that defers to the server's

}  // namespace

std::optional<std::string> UploadModeError(const std::string& text, bool server_choice_allowed) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::optional<int> mode = TryStrToInt(text);
    // The number is read only once the text has parsed; "-1" passes through the second test only
    // where server_choice_allowed is true.
    if (mode && (UploadModeOf(*mode) || (server_choice_allowed && *mode == kServersMode))) {
        return std::nullopt;
    }
    return "Upload mode: '" + text + "' is not 0, 1 or 2";
}

std::optional<std::string> UploadActionError(const std::string& line) {
    // Empty text has no test of its own here, so SplitProgramLine decides on it too.
    if (SplitProgramLine(line)) {
        return std::nullopt;
    }
    return std::string("Upload action: a quote is left open or a backslash ends it");
}

std::optional<std::string> UploadWebhookError(const std::string& text) {
    if (text.empty() || WebhookUrl(text)) {
        return std::nullopt;
    }
    return "Upload webhook: '" + text + "' is not an http or https address";
}

std::optional<std::string> UploadLimitError(const char* caption, const std::string& text,
                                            int least) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::optional<int> value = TryStrToInt(text);
    // With least 0, "0" passes while "-1" and unparsable text both get the message.
    if (value && *value >= least) {
        return std::nullopt;
    }
    return std::string(caption) + ": '" + text + "' is not a number of " + std::to_string(least) +
           " or more";
}

}  // namespace halvik
