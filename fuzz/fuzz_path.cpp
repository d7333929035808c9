// The path rules with a fixed account: the change of folder (resolution, the policy's judgement
// with its link step, and the listing it then shows), file path building, and the rights judge
// of every file and folder command. The input is a script, one step a line, each a letter and
// its argument:
//   C<dir>  CWD       U  CDUP        V  log in afresh as "view" (virtual view)
//   G<name> RETR      P<name> STOR   D<name> DELE   S<name> SIZE
//   R<name> RMD       F<name> RNFR   T<name> RNTO   M<name> MKD
// The session starts logged in as "fuzz" in its home (see site.cpp for its grants). The steps
// reach the policy as a client's lines do when they arrive together: each first as the command
// line (OnClientCommand), then through the events its command raises, and the run ends with
// OnClientLinesHandled.
//
// Confinement, besides the sanitizers: nothing the rules allow touches an object outside the
// folders that grant the right it was judged with, neither as a drive-form text (compared
// upper-cased, as the entries are) nor as the host object the engine would open; after every
// change of folder, allowed or refused, a listing shows a folder that an entry or link lets the
// account into, and a refused one leaves the current directory as it was; SIZE never tells the
// size of a file outside every grant. The engine's file commands (RETR, STOR, DELE) refuse
// directories, so one whose object is an existing folder (a name ending in "." or "..", say)
// touches nothing. Resolution and path building refuse only with the engine's own
// error, and the current directory stays in drive form. Errors the handlers throw are taken as
// the dispatcher takes them: answered, and nothing done.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ctrl_socket.h"
#include "engine/memory_channel.h"
#include "engine/path_rules.h"
#include "finding.h"
#include "platform/file_system.h"
#include "session_test_access.h"
#include "site.h"

namespace {

using namespace halvik;
using namespace halvik::fuzz;

constexpr int kMaxSteps = 24;
// A command line is cut to 255 bytes, keyword and blank included.
constexpr std::size_t kMaxArgument = TFtpString::kMaxLength - 5;

// A directory the engine may make current: drive, colon, backslash, and a backslash at the end.
bool IsDriveFolder(std::string_view path) {
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\' && path.back() == '\\';
}

enum class TObject { File, Any };

struct TValidatedCommand {
    char letter;
    const char* keyword;
    TFtpValidateOperation validate;
    TRight right;  // the right the policy judges the command with
    TObject object;
};

constexpr TValidatedCommand kValidated[] = {
    {'G', "RETR", &TFtpServerOwner::OnValidateGet, TRight::Download, TObject::File},
    {'P', "STOR", &TFtpServerOwner::OnValidatePut, TRight::Upload, TObject::File},
    {'D', "DELE", &TFtpServerOwner::OnValidateDele, TRight::Delete, TObject::File},
    {'R', "RMD", &TFtpServerOwner::OnValidateRmd, TRight::RemoveDir, TObject::Any},
    {'F', "RNFR", &TFtpServerOwner::OnValidateRnFr, TRight::Delete, TObject::Any},
    {'T', "RNTO", &TFtpServerOwner::OnValidateRnTo, TRight::Delete, TObject::Any},
};

class TScript {
public:
    TScript() : site_(TSite::Instance()), server_(site_.Server()) {
        LogIn(site_.Accounts().front());
    }
    ~TScript() { server_.Owner().OnClientLinesHandled(*session_); }
    TScript(const TScript&) = delete;
    TScript& operator=(const TScript&) = delete;

    void Step(char letter, std::string_view argument) {
        const std::string params(argument.substr(0, kMaxArgument));
        trail_ += std::string(1, letter) + Escaped(params) + "\n";
        if (const char* keyword = KeywordOf(letter)) {
            // An answer the owner gives to the line itself is sent instead of the command.
            if (const TFtpString answer = CommandLine(keyword, params); !answer.empty()) {
                if (letter == 'S' && answer == "213 " + std::to_string(TSite::kOutsideSize)) {
                    Report("SIZE tells the size of a file outside every grant", answer.str());
                }
                return;
            }
        }
        switch (letter) {
            case 'V':
                LogIn(site_.Accounts()[1]);
                return;
            case 'C':
                ChangeFolder(params, false);
                return;
            case 'U':
                ChangeFolder("", true);
                return;
            case 'M':
                MakeFolder(params);
                return;
            default:
                break;
        }
        for (const TValidatedCommand& command : kValidated) {
            if (command.letter == letter) {
                Validate(command, params);
                return;
            }
        }
    }

private:
    // The command line a step stands for; V stands for a whole log-in, which is not one line.
    static const char* KeywordOf(char letter) {
        switch (letter) {
            case 'C':
                return "CWD";
            case 'U':
                return "CDUP";
            case 'M':
                return "MKD";
            case 'S':
                return "SIZE";
            default:
                break;
        }
        for (const TValidatedCommand& command : kValidated) {
            if (command.letter == letter) {
                return command.keyword;
            }
        }
        return nullptr;
    }

    // What the engine does first with every line: the owner may answer it (SIZE is answered
    // there) or refuse it; an error is the line's answer.
    TFtpString CommandLine(const char* keywordText, const std::string& params) {
        TFtpString keyword = keywordText;
        TFtpString argument = params;
        TFtpString answer;
        try {
            server_.Owner().OnClientCommand(*session_, keyword, argument, answer);
        } catch (const std::exception& e) {
            answer = std::string("501 ") + e.what();  // as the dispatcher answers
        }
        return answer;
    }

    // As a log-in leaves the session (the log-in itself is the command fuzzer's).
    void LogIn(const TSiteAccount& account) {
        session_ = std::make_unique<TFtpCtrlSocket>(std::make_unique<TMemoryChannel>());
        TSessionTestAccess::Login(*session_).UserName = account.name;
        session_->SetHome(account.home);
        if (account.virtualView) {
            session_->UseVirtualView();
        }
        TSessionTestAccess::Login(*session_).State = ftpcReady;
        TFtpServer::SetDirectory(*session_, account.home);
    }

    void ChangeFolder(const std::string& params, bool up) {
        if (!up) {
            try {
                const std::string next = ResolveDirectory(session_->Login().CurrentDirectory,
                                                          TrimFtp(ToBackslashes(params)));
                if (!IsDriveFolder(next)) {
                    Report("resolution leaves drive form", "it gives " + Escaped(next));
                }
            } catch (const FtpServerException&) {
                // The engine's refusal, answered to the client.
            } catch (const std::exception& e) {
                Report("resolution fails with another error than its refusal", e.what());
            }
        }
        const std::string before = session_->Login().CurrentDirectory;
        TFtpString keyword = up ? "CDUP" : "CWD";
        TFtpString argument = params;
        TFtpString answer;
        try {
            if (up) {
                server_.CommandCDUP(*session_, keyword, argument, answer);
            } else {
                server_.CommandCWD(*session_, keyword, argument, answer);
            }
        } catch (const std::exception& e) {
            answer = std::string("501 ") + e.what();  // as the dispatcher answers
        }
        const std::string& after = session_->Login().CurrentDirectory;
        if (!IsDriveFolder(after)) {
            Report("the current directory leaves drive form", "it is " + Escaped(after));
        }
        if (answer.str().rfind("250", 0) != 0 && after != before) {
            Report("a refused change of folder leaves another folder current",
                   "reply " + Escaped(answer.str()) + "; before " + Escaped(before) + ", after " +
                       Escaped(after));
        }
        CheckListing();
    }

    // What LIST would send now, whatever the last change of folder answered.
    void CheckListing() {
        TFtpString directory;
        try {
            server_.Owner().OnBuildDirectory(*session_, directory, true);
        } catch (const std::exception&) {
            return;  // LIST answers the error; nothing is listed
        }
        const auto* listing = dynamic_cast<const TMemoryStream*>(session_->Transfer().Stream());
        if (listing == nullptr) {
            return;
        }
        const std::string& text = listing->Data();
        std::size_t from = 0;
        for (std::size_t end = text.find("\r\n"); end != std::string::npos;
             end = text.find("\r\n", from)) {
            const std::string_view line = std::string_view(text).substr(from, end - from);
            from = end + 2;
            const std::string_view name = line.substr(line.rfind(' ') + 1);
            if (const auto why = site_.MarkedOutside(name, site_.ListingGrants())) {
                Report("a listing shows a folder outside the grants",
                       "current directory " + Escaped(session_->Login().CurrentDirectory) + ": " +
                           *why);
            }
        }
    }

    // The full path a command builds for its argument, or nothing when the engine refuses it:
    // a relative name on another drive, or a path too long to be judged whole.
    std::optional<std::string> Built(const std::string& params) const {
        try {
            std::string path = BuildFilePath(session_->Login().CurrentDirectory, params);
            if (!TFtpServer::JudgedWhole(path)) {
                return std::nullopt;
            }
            return path;
        } catch (const FtpServerException&) {
            return std::nullopt;  // a relative name on another drive: the engine answers it
        } catch (const std::exception& e) {
            Report("building a file path fails with another error than its refusal", e.what());
        }
    }

    void Validate(const TValidatedCommand& command, const std::string& params) {
        const auto path = Built(params);
        if (!path) {
            return;
        }
        TFtpString judged = *path;
        bool allowed = false;
        try {
            (server_.Owner().*command.validate)(*session_, judged, allowed);
        } catch (const std::exception&) {
            return;  // the dispatcher answers the error; the command touches nothing
        }
        if (!allowed) {
            return;
        }
        const std::string touched = NormalizeDrivePath(judged.str());
        if (command.object == TObject::File && site_.IsHostFolder(touched)) {
            return;
        }
        if (const auto why = site_.Outside(touched, site_.Grants(command.right))) {
            Report(std::string("an allowed ") + command.keyword +
                       " touches an object outside the folders that grant it",
                   "built " + Escaped(*path) + ", judged " + Escaped(judged.str()) + ", touched " +
                       Escaped(touched) + ": " + *why);
        }
    }

    void MakeFolder(const std::string& params) {
        const auto path = Built(params);
        if (!path) {
            return;
        }
        bool allowed = false;
        try {
            server_.Owner().OnMakeDirectory(*session_, *path, allowed);
        } catch (const std::exception&) {
            return;
        }
        if (!allowed) {
            return;
        }
        const std::string made = NormalizeDrivePath(*path);
        if (const auto why = site_.Outside(made, site_.Grants(TRight::MakeDir))) {
            Report("an allowed MKD makes a folder outside the folders that grant it",
                   "built " + Escaped(*path) + ", made " + Escaped(made) + ": " + *why);
        }
    }

    [[noreturn]] void Report(std::string_view property, std::string_view detail) const {
        Finding(property, "account " + session_->Login().UserName + ", steps:\n" + trail_ +
                              std::string(detail));
    }

    TSite& site_;
    TFuzzServer& server_;
    std::unique_ptr<TFtpCtrlSocket> session_;
    std::string trail_;  // the steps so far, escaped, for a report
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TScript script;
    int steps = 0;
    std::size_t from = 0;
    while (from < input.size() && steps < kMaxSteps) {
        std::size_t end = input.find('\n', from);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view line = input.substr(from, end - from);
        from = end + 1;
        if (!line.empty()) {
            ++steps;
            script.Step(line.front(), line.substr(1));
        }
    }
    return 0;
}
