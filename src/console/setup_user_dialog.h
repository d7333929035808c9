#pragma once

#include "config/password_cipher.h"
#include "console/entry_list_model.h"
#include "console/user_setup_rules.h"

#include <QDialog>

#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;

namespace halvik {

class TFrmRightsCheck;
class TMouseCheckBox;
class TPathField;

// "Setup User": creates, edits and deletes the accounts of users.ini. Edits live in the
// controls until "Save"; only "Save" and "Delete" write the file, each in one atomic
// replacement. Shown modally, again and again; each showing starts with no account selected.
// The account list and the rights list are views over TEntryListModel: the models hold the
// names and the entry texts, the rules of user_setup_rules.h change them.
class TFrmSetupUser : public QDialog {
    Q_OBJECT

public:
    // program_dir: the folder of users.ini and config.ini, ending in '/'.
    explicit TFrmSetupUser(std::string program_dir, QWidget* parent = nullptr);
    ~TFrmSetupUser() override;

    const TEntryListModel& Accounts() const { return accounts_; }
    const TEntryListModel& Rights() const { return rights_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildRightsGroup();
    void BuildUploadGroup();
    void EnableUploadFields(bool enabled);
    void BuildRatioGroup();

    void FormShow();
    void ClearAccountFields();
    void LoadUserList();
    void SelectAccount(int row);
    void NewAccount();
    void DeleteAccount();
    void SaveAccount();
    void WhyRefused();

    int SelectedEntry() const;
    void SelectEntry(int row);
    void ClearEntrySelection();
    void AddEntry();
    void ModifyEntry();
    void DeleteEntry();
    bool PressRightBox(TRight right);
    void ReleaseRightBox(TRight right);
    void RebuildSelectedEntry();
    void RenameSelectedLink(const QString& name);
    void ShowLinkName(bool shown);

    TRightBoxes CheckedBoxes() const;
    void CheckBoxes(const TRightBoxes& boxes);
    void EnableRightBoxes(bool enabled);
    void EnableRatioFields(bool enabled);

    std::string program_dir_;
    std::string users_path_;
    std::string config_path_;
    TPasswordCipher cipher_;
    std::optional<std::string> selected_account_;
    // The run of "*" the password field got when the account was loaded.
    QString loaded_password_mask_;

    TEntryListModel accounts_;
    TEntryListModel rights_;  // DroitBox; the directory list shows each entry's directory

    QListView* user_box_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    // "Why refused?": the rights of the selected account on a path, as saved.
    QPushButton* why_button_ = nullptr;
    TFrmRightsCheck* rights_check_ = nullptr;
    QLineEdit* password_ = nullptr;
    TPathField* home_path_ = nullptr;
    QCheckBox* disable_ = nullptr;
    QCheckBox* virtual_ = nullptr;
    QLabel* virtual_note_ = nullptr;
    TMouseCheckBox* max_user_box_ = nullptr;
    QLabel* max_user_label_ = nullptr;
    QLineEdit* max_user_ = nullptr;
    QLineEdit* time_out_ = nullptr;
    QLineEdit* download_limit_ = nullptr;
    QLineEdit* upload_limit_ = nullptr;
    QComboBox* upload_mode_ = nullptr;
    // UploadMode's text as stored, until the operator chooses: an absent key stays absent.
    std::string upload_mode_text_;
    QLineEdit* max_file_size_ = nullptr;
    QLineEdit* upload_action_ = nullptr;
    QLineEdit* upload_webhook_ = nullptr;

    QGroupBox* rights_group_ = nullptr;
    QListView* dir_box_ = nullptr;
    TPathField* dir_field_ = nullptr;
    std::array<TMouseCheckBox*, kRightBoxCount> right_boxes_{};
    QLabel* link_name_label_ = nullptr;
    QLineEdit* link_name_ = nullptr;

    QGroupBox* ratio_group_ = nullptr;
    TMouseCheckBox* ratio_box_ = nullptr;
    QSpinBox* spin_up_ = nullptr;
    QSpinBox* spin_down_ = nullptr;
    QComboBox* count_on_ = nullptr;
    QLineEdit* credit_ = nullptr;
};

}  // namespace halvik
