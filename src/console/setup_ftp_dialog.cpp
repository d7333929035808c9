#include "console/setup_ftp_dialog.h"

#include "config/ini_keys.h"
#include "console/dialog_widgets.h"
#include "console/upload_rules.h"
#include "engine/upload_placement.h"
#include "platform/autostart.h"
#include "platform/str_to_int.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <array>
#include <optional>

namespace halvik {

namespace {

constexpr int kClientWidth = 381;
// The designed 313 pixels, and below them the groups of the NAT, FTPS, bandwidth and upload
// settings.
constexpr int kUploadRows = 8;
constexpr int kRowHeight = 28;
constexpr int kUploadGroupHeight = 20 + kUploadRows * kRowHeight;
constexpr int kClientHeight = 313 + 84 + 134 + 84 + kUploadGroupHeight + 6;
constexpr int kFieldHeight = 21;
constexpr int kPortLength = 5;
constexpr int kMaxUserLength = 10;
constexpr int kPassivePortsLength = 11;
constexpr int kImplicitTlsPortLength = 5;
constexpr int kBandwidthLength = 9;  // KiB/s: up to some 950 GiB/s
constexpr int kUploadNumberLength = 9;

// A cancelled file dialog returns an empty string; it becomes nullopt so that the caller can tell
// "nothing chosen" from a path.
std::optional<QString> BrowseTextFile(QWidget* parent, const QString& current) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), current,
                                                        QStringLiteral("Text File (*.txt)"));
    return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

}  // namespace

TFrmSetupFTP::TFrmSetupFTP(std::string program_dir, std::function<void()> apply_settings,
                           std::string program_file, QWidget* parent)
    : QDialog(parent),
      program_dir_(std::move(program_dir)),
      apply_settings_(std::move(apply_settings)),
      program_file_(std::move(program_file)) {
    setObjectName(QStringLiteral("frmSetupFTP"));
    setWindowTitle(QStringLiteral("Setup FTP"));
    SetDesignedLook(this, kClientWidth, kClientHeight);
    setModal(true);

    port_ = new QLineEdit(this);
    Name(port_, "txtPort", QStringLiteral("FTP Port :"));
    AcceptOnlyDigits(port_, "-", kPortLength);
    AddLabel(this, QStringLiteral("FTP Port :"), 12, 12, port_);
    Place(port_, 116, 8, 37, kFieldHeight);

    max_user_ = new QLineEdit(this);
    Name(max_user_, "txtMaxUser", QStringLiteral("Max. no. of User"));
    AcceptOnlyDigits(max_user_, "", kMaxUserLength);
    AddLabel(this, QStringLiteral("Max. no. of User"), 12, 40, max_user_);
    Place(max_user_, 116, 36, 37, kFieldHeight);
    AddLabel(this, QStringLiteral("0 = No User Limit"), 168, 40);

    const auto box = [this](const char* name, const char* caption, int y) {
        auto* check = new QCheckBox(QString::fromLatin1(caption), this);
        Name(check, name, check->text());
        Place(check, 12, y);
        connect(check, &QCheckBox::clicked, this, [this] { save_->setEnabled(true); });
        return check;
    };
    disable_noop_ = box("chkDisableNOOP", "Disable NOOP", 64);
    disable_noop_->setVisible(false);
    exit_message_ = box("chkExitMessage", "Disable Message on Exit", 84);
    // The caption says what the box does on this host: an autostart entry of the desktop.
    start_ = box("chkStart", "Launch FTP Server at log-in.", 104);
    tray_ = box("chkTray", "Start in Systray.", 124);
    log_ = box("chkLog", "Automatic Save Log.", 144);
    date_ = box("chkDate", "Add Date to Log.", 164);

    none_ = new QRadioButton(QStringLiteral("None"), this);
    build_in_ = new QRadioButton(QStringLiteral("Build in"), this);
    Name(none_, "rbNone", none_->text());
    Name(build_in_, "rbBuild", build_in_->text());
    AddLabel(this, QStringLiteral("Encryption Method"), 12, 188);
    Place(none_, 148, 186);
    Place(build_in_, 212, 186);
    for (QRadioButton* choice : {none_, build_in_}) {
        connect(choice, &QRadioButton::clicked, this, [this] { save_->setEnabled(true); });
    }

    const auto file_field = [this](const char* name, const char* caption, int y) {
        auto* field = new TPathField(
            this, QString::fromLatin1(caption),
            [this](const QString& current) { return BrowseTextFile(this, current); }, true);
        field->Edit()->setObjectName(QString::fromLatin1(name));
        AddLabel(this, QString::fromLatin1(caption), 12, y, field->Edit());
        Place(field, 12, y + 16, 281, kFieldHeight);
        connect(field->Edit(), &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
        return field;
    };
    enter_message_ = file_field("txtEnterMessage", "File for Welcome Message", 208);
    exit_message_file_ = file_field("txtExitMessage", "File for Goodbye Message", 248);

    auto* note =
        new QLabel(QStringLiteral("To apply change, you must Stop and Start the server."), this);
    note->setObjectName(QStringLiteral("lblnote"));
    note->setWordWrap(true);
    Place(note, 12, 292, 357, 13);

    // Extensions, in a group of their own below the base controls.
    auto* nat = new QGroupBox(QStringLiteral("NAT (passive mode)"), this);
    nat->setObjectName(QStringLiteral("grpNat"));
    Place(nat, 12, 312, 357, 78);
    // The example shows inside the empty field; the note beside it says what empty means and
    // fits the group's width.
    const auto nat_field = [this, nat](const char* name, const char* caption, int y,
                                       const char* example, const char* hint) {
        auto* field = new QLineEdit(nat);
        Name(field, name, QString::fromLatin1(caption));
        field->setPlaceholderText(QString::fromLatin1(example));
        AddLabel(nat, QString::fromLatin1(caption), 8, y + 4, field);
        Place(field, 104, y, 150, kFieldHeight);
        AddLabel(nat, QString::fromLatin1(hint), 262, y + 4);
        connect(field, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
        return field;
    };
    passive_ports_ =
        nat_field("txtPassivePorts", "Passive ports :", 20, "50000-50100", "empty = any");
    passive_ports_->setMaxLength(kPassivePortsLength);
    passive_address_ = nat_field("txtPassiveAddress", "Passive address :", 48,
                                 "address or host name", "empty = local");

    auto* tls = new QGroupBox(QStringLiteral("TLS (FTPS)"), this);
    tls->setObjectName(QStringLiteral("grpTls"));
    Place(tls, 12, 396, 357, 128);
    const auto tls_box = [this, tls](const char* name, const char* caption, int x) {
        auto* check = new QCheckBox(QString::fromLatin1(caption), tls);
        Name(check, name, check->text());
        Place(check, x, 20);
        connect(check, &QCheckBox::clicked, this, [this] { save_->setEnabled(true); });
        return check;
    };
    tls_ = tls_box("chkTls", "Offer TLS (AUTH TLS)", 8);
    require_tls_ = tls_box("chkRequireTls", "Require TLS for log-in", 180);
    // The files are not opened here: the server's start loads them and logs what fails.
    const auto tls_field = [this, tls](const char* name, const char* caption, int y, int width,
                                       const char* example) {
        auto* field = new QLineEdit(tls);
        Name(field, name, QString::fromLatin1(caption));
        field->setPlaceholderText(QString::fromLatin1(example));
        AddLabel(tls, QString::fromLatin1(caption), 8, y + 4, field);
        Place(field, 104, y, width, kFieldHeight);
        connect(field, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
        return field;
    };
    tls_certificate_ =
        tls_field("txtTlsCertificate", "Certificate :", 44, 245, "empty = made by the server");
    tls_key_ = tls_field("txtTlsKey", "Key :", 72, 245, "empty = made by the server");
    implicit_tls_port_ =
        tls_field("txtImplicitTlsPort", "Implicit TLS port :", 100, 150, "empty = none");
    AcceptOnlyDigits(implicit_tls_port_, "", kImplicitTlsPortLength);

    auto* bandwidth =
        new QGroupBox(QStringLiteral("Bandwidth (KiB/s, all sessions together)"), this);
    bandwidth->setObjectName(QStringLiteral("grpBandwidth"));
    Place(bandwidth, 12, 530, 357, 78);
    const auto limit_field = [this, bandwidth](const char* name, const char* caption, int y) {
        auto* field = new QLineEdit(bandwidth);
        Name(field, name, QString::fromLatin1(caption));
        field->setPlaceholderText(QStringLiteral("empty = none"));
        AcceptOnlyDigits(field, "", kBandwidthLength);
        AddLabel(bandwidth, QString::fromLatin1(caption), 8, y + 4, field);
        Place(field, 104, y, 150, kFieldHeight);
        connect(field, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
        return field;
    };
    download_limit_ = limit_field("txtDownloadLimit", "Download limit :", 20);
    upload_limit_ = limit_field("txtUploadLimit", "Upload limit :", 48);

    auto* uploads = new QGroupBox(QStringLiteral("Uploads"), this);
    uploads->setObjectName(QStringLiteral("grpUploads"));
    Place(uploads, 12, 614, 357, kUploadGroupHeight);
    constexpr int kUploadFieldX = 136;
    const auto upload_row = [uploads](int row) { return 20 + row * kRowHeight; };
    upload_mode_ = new QComboBox(uploads);
    Name(upload_mode_, "cboUploadMode", QStringLiteral("Upload mode :"));
    for (const char* caption : kUploadModeCaptions) {
        upload_mode_->addItem(QString::fromLatin1(caption));
    }
    AddLabel(uploads, QStringLiteral("Upload mode :"), 8, upload_row(0) + 4, upload_mode_);
    Place(upload_mode_, kUploadFieldX, upload_row(0), 213, kFieldHeight);
    connect(upload_mode_, &QComboBox::activated, this, [this](int index) {
        upload_mode_text_ = std::to_string(index);
        save_->setEnabled(true);
    });
    const auto upload_field = [this, uploads, upload_row](const char* name, const char* caption,
                                                          int row, int width, const char* hint) {
        auto* field = new QLineEdit(uploads);
        Name(field, name, QString::fromLatin1(caption));
        field->setPlaceholderText(QString::fromLatin1(hint));
        AddLabel(uploads, QString::fromLatin1(caption), 8, upload_row(row) + 4, field);
        Place(field, kUploadFieldX, upload_row(row), width, kFieldHeight);
        connect(field, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
        return field;
    };
    upload_action_ = upload_field("txtUploadAction", "Run after upload :", 1, 213,
                                  "program and arguments; empty = none");
    upload_webhook_ = upload_field("txtUploadWebhook", "Webhook URL :", 2, 213,
                                   "http or https address; empty = none");
    const auto number_field = [&](const char* name, const char* caption, int row,
                                  const char* hint) {
        auto* field = upload_field(name, caption, row, 80, hint);
        AcceptOnlyDigits(field, "", kUploadNumberLength);
        return field;
    };
    upload_actions_at_once_ =
        number_field("txtUploadActionsAtOnce", "Actions at once :", 3, "empty = 4");
    upload_action_time_out_ =
        number_field("txtUploadActionTimeOut", "Action time-out (s) :", 4, "empty = 60");
    min_free_space_ = number_field("txtMinFreeSpace", "Min. free space (MiB) :", 5, "empty = none");
    hash_max_size_ = number_field("txtHashMaxSize", "Hash size limit (MiB) :", 6, "empty = none");
    notify_uploads_ = new QCheckBox(QStringLiteral("Notify when an upload arrives"), uploads);
    Name(notify_uploads_, "chkNotifyUploads", notify_uploads_->text());
    Place(notify_uploads_, 8, upload_row(7));
    connect(notify_uploads_, &QCheckBox::clicked, this, [this] { save_->setEnabled(true); });

    save_ = AddButton(this, "cmdSave", QStringLiteral("Save"), 308, 224, 57, 21);
    auto* close = AddButton(this, "cmdClose", QStringLiteral("Close"), 308, 264, 57, 21);
    connect(save_, &QPushButton::clicked, this, [this] { Save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* field : {port_, max_user_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
    }
}

void TFrmSetupFTP::showEvent(QShowEvent* event) {
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored. Reloading then would throw away what the operator has typed.
    if (!event->spontaneous()) {
        FormShow();
    }
    QDialog::showEvent(event);
}

void TFrmSetupFTP::FormShow() {
    config_path_ = program_dir_ + std::string(config_ini::kFileName);
    const TIniFile config(config_path_);
    // The present contents of the controls go in as the starting state, because the load rules
    // leave some of them untouched. The lambda borrows config by reference, which holds since it
    // is needed only during this call.
    Show(LoadFtpDialogState(
        Shown(), config, AutostartRegistered(AutostartFolder()),
        [&config](const std::string& name) { return MessageFileExists(config, name); }));
    // Filling the fields is no change.
    save_->setEnabled(false);
}

void TFrmSetupFTP::Show(const TFtpDialogState& state) {
    const TFtpSettings& s = state.settings;
    port_->setText(FromBytes(s.port));
    max_user_->setText(FromBytes(s.max_user));
    disable_noop_->setChecked(s.disable_noop);
    exit_message_->setChecked(s.disable_exit_message);
    start_->setChecked(state.start_at_login);
    tray_->setChecked(s.tray_icon);
    log_->setChecked(s.log);
    date_->setChecked(s.add_date);
    (s.encryption != 0 ? build_in_ : none_)->setChecked(true);
    enter_message_->Edit()->setText(FromBytes(s.enter_message));
    exit_message_file_->Edit()->setText(FromBytes(s.exit_message));
    passive_ports_->setText(FromBytes(s.passive_ports));
    passive_address_->setText(FromBytes(s.passive_address));
    tls_->setChecked(s.tls);
    tls_certificate_->setText(FromBytes(s.tls_certificate));
    tls_key_->setText(FromBytes(s.tls_key));
    implicit_tls_port_->setText(FromBytes(s.implicit_tls_port));
    require_tls_->setChecked(s.require_tls);
    download_limit_->setText(FromBytes(s.download_limit));
    upload_limit_->setText(FromBytes(s.upload_limit));
    upload_mode_text_ = s.upload_mode;
    // An absent key shows the server's default; a stored text that names no mode shows none.
    const std::optional<int> mode = s.upload_mode.empty()
                                        ? std::optional<int>(config_ini::kUploadMode.def)
                                        : TryStrToInt(s.upload_mode);
    upload_mode_->setCurrentIndex(mode && UploadModeOf(*mode) ? *mode : -1);
    upload_action_->setText(FromBytes(s.upload_action));
    upload_webhook_->setText(FromBytes(s.upload_webhook));
    upload_actions_at_once_->setText(FromBytes(s.upload_actions_at_once));
    upload_action_time_out_->setText(FromBytes(s.upload_action_time_out));
    min_free_space_->setText(FromBytes(s.min_free_space));
    hash_max_size_->setText(FromBytes(s.hash_max_size));
    notify_uploads_->setChecked(s.notify_uploads);
}

TFtpDialogState TFrmSetupFTP::Shown() const {
    TFtpDialogState state;
    TFtpSettings& s = state.settings;
    s.port = ToBytes(port_->text());
    s.max_user = ToBytes(max_user_->text());
    s.disable_noop = disable_noop_->isChecked();
    s.disable_exit_message = exit_message_->isChecked();
    s.tray_icon = tray_->isChecked();
    s.log = log_->isChecked();
    s.add_date = date_->isChecked();
    s.encryption = none_->isChecked() ? 0 : 1;
    s.enter_message = ToBytes(enter_message_->Edit()->text());
    s.exit_message = ToBytes(exit_message_file_->Edit()->text());
    s.passive_ports = ToBytes(passive_ports_->text().trimmed());
    s.passive_address = ToBytes(passive_address_->text().trimmed());
    s.tls = tls_->isChecked();
    s.tls_certificate = ToBytes(tls_certificate_->text().trimmed());
    s.tls_key = ToBytes(tls_key_->text().trimmed());
    s.implicit_tls_port = ToBytes(implicit_tls_port_->text().trimmed());
    s.require_tls = require_tls_->isChecked();
    s.download_limit = ToBytes(download_limit_->text().trimmed());
    s.upload_limit = ToBytes(upload_limit_->text().trimmed());
    s.upload_mode = upload_mode_text_;
    // The program line keeps its blanks: a backslash may quote a trailing one.
    s.upload_action = ToBytes(upload_action_->text());
    s.upload_webhook = ToBytes(upload_webhook_->text().trimmed());
    s.upload_actions_at_once = ToBytes(upload_actions_at_once_->text().trimmed());
    s.upload_action_time_out = ToBytes(upload_action_time_out_->text().trimmed());
    s.min_free_space = ToBytes(min_free_space_->text().trimmed());
    s.hash_max_size = ToBytes(hash_max_size_->text().trimmed());
    s.notify_uploads = notify_uploads_->isChecked();
    state.start_at_login = start_->isChecked();
    return state;
}

// Order matters: check, write the ini file, then change the autostart entry. Either early return
// leaves Save enabled, so the operator can correct the input and try again.
void TFrmSetupFTP::Save() {
    const TFtpDialogState state = Shown();
    // Every field is checked before anything is written.
    if (const auto error = ExtensionSettingsError(state.settings)) {
        ShowMessage(this, FromBytes(*error));
        return;
    }
    try {
        TIniFile config(config_path_);
        SaveFtpSettings(config, state.settings);
    } catch (const EIniFileError& error) {
        // Nothing was written; the autostart entry stays as it was too.
        ShowError(this, error);
        return;
    }
    // A folder that cannot be written is skipped silently, as an unopenable registry key was.
    if (state.start_at_login) {
        RegisterAutostart(AutostartFolder(), program_file_);
    } else {
        // Runs on each Save with the box unchecked, whether or not an entry was registered before.
        UnregisterAutostart(AutostartFolder());
    }
    save_->setEnabled(false);
}

// Overridden because accept and reject both pass through here. The base call comes first, so the
// dialog is already hidden when the callback runs.
void TFrmSetupFTP::done(int result) {
    QDialog::done(result);
    // Calling an empty std::function would throw, so a dialog made without a callback skips it.
    if (apply_settings_) {
        apply_settings_();
    }
}

}  // namespace halvik
