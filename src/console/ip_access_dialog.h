#pragma once

#include "console/entry_list_model.h"

#include <QDialog>

#include <string>
#include <string_view>

class QLineEdit;
class QListView;
class QRadioButton;

namespace halvik {

// The kind letter the hidden choice takes from a selected ban entry: "Access Deny" for an entry
// starting with "D", "Allow Access" for any other.
char KindChoiceOfBanEntry(std::string_view entry);

// "IP Access": edits the ban list of config.ini. The list is a view over TEntryListModel holding
// the entries as stored; "Save" rewrites the list in one atomic replacement. The hidden kind
// choice ("Access Deny" at creation) decides the letter of every entry "Add" and "Modify" make
// and keeps its state between showings.
class TFrmIPAccess : public QDialog {
    Q_OBJECT

public:
    explicit TFrmIPAccess(std::string program_dir, QWidget* parent = nullptr);

    const TEntryListModel& Entries() const { return entries_; }
    // The letter of the hidden choice.
    char Kind() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int Selected() const;
    void FormShow();
    void SelectEntry(int row);
    void Add();
    void Modify();
    void Delete();
    void Save();

    std::string program_dir_;
    std::string config_path_;
    TEntryListModel entries_;
    QListView* list_ = nullptr;
    QLineEdit* address_ = nullptr;
    QRadioButton* deny_ = nullptr;
    QRadioButton* allow_ = nullptr;
};

}  // namespace halvik
