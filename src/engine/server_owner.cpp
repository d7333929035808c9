#include "engine/server_owner.h"

#include "engine/ftp_server.h"
#include "engine/listing_format.h"

namespace halvik {

// Nobody judges what the client may see: any object the search finds that is neither hidden nor
// a volume label, as the object itself (never "." or "..").
void TFtpServerOwner::OnObjectFacts(TFtpServer& sender, TFtpCtrlSocket& client,
                                    const std::string& path, std::string& facts, bool& found) {
    std::string object = path;
    while (object.size() > 3 && object.back() == '\\') {
        object.pop_back();
    }
    for (const TSearchRec& entry : sender.FileSystem.Search(object, faAnyFile)) {
        if ((entry.Attr & (faHidden | faVolumeID)) == 0) {
            TSearchRec self = entry;
            self.Name.clear();
            facts = FormatFacts(self, PlainPermFact(entry), client.Transfer().MlstFacts);
            found = true;
        }
        break;
    }
}

}  // namespace halvik
