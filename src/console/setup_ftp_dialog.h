#pragma once

#include "console/setup_ftp_rules.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace halvik {

class TPathField;

// "Setup FTP": the "Setup" keys of config.ini and the start at log-in. "Save" checks the NAT,
// FTPS, bandwidth and upload fields, then writes the ten keys and the extensions' ones in one
// atomic replacement, then the autostart entry; it is enabled by any change after the dialog was
// filled. Shown modally, again and again; when it closes, however it closes,
// apply_settings runs (the window's ApplySettings).
class TFrmSetupFTP : public QDialog {
    Q_OBJECT

public:
    // program_dir: the folder of config.ini, ending in '/'; program_file: the path the
    // autostart entry runs.
    TFrmSetupFTP(std::string program_dir, std::function<void()> apply_settings,
                 std::string program_file, QWidget* parent = nullptr);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void Show(const TFtpDialogState& state);
    TFtpDialogState Shown() const;
    void Save();

    std::string program_dir_;
    std::string config_path_;
    std::function<void()> apply_settings_;
    std::string program_file_;

    QLineEdit* port_ = nullptr;
    QLineEdit* max_user_ = nullptr;
    QCheckBox* disable_noop_ = nullptr;
    QCheckBox* exit_message_ = nullptr;
    QCheckBox* start_ = nullptr;
    QCheckBox* tray_ = nullptr;
    QCheckBox* log_ = nullptr;
    QCheckBox* date_ = nullptr;
    QRadioButton* none_ = nullptr;
    QRadioButton* build_in_ = nullptr;
    TPathField* enter_message_ = nullptr;
    TPathField* exit_message_file_ = nullptr;
    QLineEdit* passive_ports_ = nullptr;
    QLineEdit* passive_address_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QLineEdit* tls_certificate_ = nullptr;
    QLineEdit* tls_key_ = nullptr;
    QLineEdit* implicit_tls_port_ = nullptr;
    QLineEdit* download_limit_ = nullptr;
    QLineEdit* upload_limit_ = nullptr;
    QCheckBox* require_tls_ = nullptr;
    QComboBox* upload_mode_ = nullptr;
    // UploadMode's text as stored, until the operator chooses a mode: an absent key stays absent.
    std::string upload_mode_text_;
    QLineEdit* upload_action_ = nullptr;
    QLineEdit* upload_webhook_ = nullptr;
    QLineEdit* upload_actions_at_once_ = nullptr;
    QLineEdit* upload_action_time_out_ = nullptr;
    QLineEdit* min_free_space_ = nullptr;
    QLineEdit* hash_max_size_ = nullptr;
    QCheckBox* notify_uploads_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace halvik
