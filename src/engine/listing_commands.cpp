// LIST and NLST: the listing is built in memory, then sent like a file.
#include <ctime>

#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::CommandLIST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    client.CurrentCommand = ccLIST;
    BuildListing(client, params, true, answer);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    client.CurrentCommand = ccNLST;
    BuildListing(client, params, false, answer);
}

void TFtpServer::BuildListing(TFtpCtrlSocket& client, TFtpString& params, bool detailed,
                              TFtpString& answer) {
    try {
        EndRunningActiveTransfer(client);
        // A stream left from an earlier listing goes, whoever supplied it.
        DropLeftoverStream(client);
        TFtpString directory = ToBackslashes(params);
        TriggerBuildDirectory(client, directory, detailed);
        if (client.TransferStream == nullptr) {
            auto* listing = new TMemoryStream;
            client.TransferStream = listing;
            client.OwnsStream = true;
            FillDirectoryListing(client, directory.str(), detailed, *listing);
            TriggerAlterDirectory(client, directory, detailed);
            listing->Seek(0);
        }
        client.TransferPath.clear();
        answer = reply::kListOpening;
        OpenSendConnection(client);
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kListFailed, {e.what()});
    }
}

void TFtpServer::FillDirectoryListing(TFtpCtrlSocket& client, const std::string& directory,
                                      bool /*detailed*/, TMemoryStream& stream) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int currentYear = local.tm_year + 1900;
    std::string pattern = directory.empty() ? client.CurrentDirectory + "*.*"
                                            : BuildFilePath(client.CurrentDirectory, directory);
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

}  // namespace halvik
