// LIST, NLST and MLSD: the listing is built in memory, then sent like a file. MLST answers
// with the facts of one object on the control connection.
#include <ctime>

#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::CommandLIST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    BuildListing(client, params, true, answer);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    BuildListing(client, params, false, answer);
}

void TFtpServer::CommandMLSD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    BuildListing(client, params, true, answer, TListingStyle::Facts);
}

void TFtpServer::BuildListing(TFtpCtrlSocket& client, TFtpString& params, bool detailed,
                              TFtpString& answer, TListingStyle style) {
    client.transfer_.ListingStyle = style;
    try {
        EndRunningActiveTransfer(client);
        // A stream left from an earlier listing goes, whoever supplied it.
        DropLeftoverStream(client);
        TFtpString directory = ToBackslashes(params);
        owner_->OnBuildDirectory(client, directory, detailed);
        if (client.transfer_.Stream() == nullptr) {
            auto made = std::make_unique<TMemoryStream>();
            TMemoryStream* listing = made.get();
            client.transfer_.SetStream(std::move(made), TStreamLife::DataConnection);
            FillDirectoryListing(client, directory.str(), detailed, *listing);
            owner_->OnAlterDirectory(client, directory, detailed);
            // The owner may have put a stream of its own in place of this one, which then went.
            if (client.transfer_.Stream() == listing) {
                listing->Seek(0);
            }
        }
        client.transfer_.Path.clear();
        answer = reply::kListOpening;
        OpenSendConnection(client);
    } catch (const FtpRefusedListing& e) {
        answer = e.what();
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kListFailed, {e.what()});
    }
}

// MLSD names a folder, never a pattern, and lists what is in it; nothing found is an empty
// listing, not a line of text a program would take for an entry.
void TFtpServer::FillFactsListing(TFtpCtrlSocket& client, const std::string& directory,
                                  TMemoryStream& stream) {
    std::string folder = directory.empty()
                             ? client.login_.CurrentDirectory
                             : BuildFilePath(client.login_.CurrentDirectory, directory);
    if (folder.back() != '\\') {
        folder += '\\';
    }
    if (!FileSystem.FolderFound(folder)) {
        throw FtpServerException("'" + ToSlashes(folder) + "': not a directory");
    }
    for (const TSearchRec& entry : FileSystem.Search(folder + "*.*", faAnyFile)) {
        stream.WriteText(FormatFactsLine(entry, PlainPermFact(entry), client.transfer_.MlstFacts));
    }
}

void TFtpServer::FillDirectoryListing(TFtpCtrlSocket& client, const std::string& directory,
                                      bool /*detailed*/, TMemoryStream& stream) {
    if (client.transfer_.ListingStyle == TListingStyle::Facts) {
        FillFactsListing(client, directory, stream);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int currentYear = local.tm_year + 1900;
    std::string pattern = directory.empty()
                              ? client.login_.CurrentDirectory + "*.*"
                              : BuildFilePath(client.login_.CurrentDirectory, directory);
    if (!pattern.empty() && pattern.back() == '\\') {
        pattern += "*.*";
    }
    for (const TSearchRec& entry : FileSystem.Search(pattern, faAnyFile)) {
        stream.WriteText(FormatListingLine(entry, currentYear));
    }
    if (stream.Size() == 0) {
        stream.WriteText(pattern + " not found\r\n");
    }
}

// The current folder as PWD shows it to this client (the owner may rewrite that reply).
std::string TFtpServer::ShownFolderName(TFtpCtrlSocket& client) {
    TFtpString pwd = FormatReply(reply::kPwd, {ToSlashes(client.login_.CurrentDirectory)});
    owner_->OnAnswerToClient(client, pwd);
    const std::string& text = pwd.str();
    const auto open = text.find('"');
    const auto close = text.rfind('"');
    if (open == std::string::npos || close <= open) {
        return ToSlashes(client.login_.CurrentDirectory);
    }
    return text.substr(open + 1, close - open - 1);
}

// The facts of one object, as the owner answers them (OnObjectFacts). The reply holds the object's
// name as the client gave it (the current folder when none, named as PWD shows it); the header and
// entry lines go ahead of the closing answer.
void TFtpServer::CommandMLST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string given = TrimFtp(params);
    std::string path;
    try {
        path = given.empty() ? client.login_.CurrentDirectory
                             : BuildFilePath(client.login_.CurrentDirectory, ToBackslashes(given));
    } catch (const std::exception&) {
        answer = FormatReply(reply::kNoSuchFile, {given});
        return;
    }
    std::string facts;
    bool found = false;
    owner_->OnObjectFacts(*this, client, path, facts, found);
    if (!found) {
        answer = FormatReply(reply::kNoSuchFile, {given});
        return;
    }
    const std::string name = given.empty() ? ShownFolderName(client) : given;
    // Sent as they are: the name is already as the client sees it, and a rewrite of the
    // answer would change the folder's name in one line and not in the other.
    client.SendLine(FormatReply(reply::kMlstHeader, {name}));
    client.SendLine(" " + facts + " " + name);
    answer = reply::kMlstEnd;
}

}  // namespace halvik
