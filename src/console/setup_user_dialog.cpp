/*
 * Builds and runs the dialog that edits one account at a time. The constructor creates the widgets
 * once, and each non-spontaneous showing resets them, rereads the account list and sets the cipher
 * key. Picking a name runs SelectAccount(), which empties the controls, fills them from the stored
 * account and only then enables them; SaveAccount() goes the other way and gathers them into a
 * TAccountForm. The rights entries live as texts in the rights_ model, and clicks on the right
 * boxes rewrite the selected text at once, so saving just takes the model's entries. Selection
 * signals drive the loading, so code that changes a list itself blocks them first.
 */
#include "console/setup_user_dialog.h"

#include "config/accounts.h"
#include "config/ini_keys.h"
#include "config/settings.h"
#include "console/captions.h"
#include "console/dialog_widgets.h"
#include "console/rights_check_dialog.h"
#include "console/upload_rules.h"
#include "console/user_setup_rules.h"
#include "engine/upload_placement.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/str_to_int.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <QToolButton>
#include <optional>

#include <utility>

namespace halvik {

namespace {

// The width is also the measure for the upload group: placed at x = 8 and 637 - 16 = 621 wide, it
// ends at 629 and leaves the same 8 pixels on the right.
constexpr int kClientWidth = 637;
// The designed 365 pixels, and below them the group of the upload settings.
constexpr int kUploadGroupTop = 365;
constexpr int kUploadGroupHeight = 104;
// 365 + 104 + 6 = 475: the six pixels are the margin below the upload group. A taller group needs
// only kUploadGroupHeight changed, since the window height follows from it.
constexpr int kClientHeight = kUploadGroupTop + kUploadGroupHeight + 6;
// Nine digits stop at 999999999, which still fits a signed 32-bit number; a tenth digit could pass
// 2147483647.
constexpr int kFileSizeLength = 9;  // MiB
// The mode combo's first entry; the others are the modes 0, 1 and 2.
constexpr char kServersModeCaption[] = "As the server";
constexpr int kFieldHeight = 21;
// QSpinBox clamps setValue() to its range, so loading 300 would show 255, and a later save would
// hand on 255.
constexpr int kSpinMaximum = 255;
constexpr int kTimeOutLength = 3;
constexpr int kLimitLength = 10;     // the limit field, as wide as any 32-bit number
constexpr int kBandwidthLength = 9;  // KiB/s: up to some 950 GiB/s
constexpr int kCreditLength = 10;

// The captions of the right boxes in RightsField order, with their form names.
struct RightBoxDesign {
    TRight right;
    const char* name;
    const char* caption;
    int x;
    int y;
    bool shown;
};
// The rows may stand in any order, because BuildRightsGroup() files each box by its right and not
// by its row. Each right needs its row, though: a right left out would keep a null pointer in
// right_boxes_, and CheckBoxes(), CheckedBoxes() and EnableRightBoxes() use every slot without a
// test.
constexpr std::array<RightBoxDesign, kRightBoxCount> kRightBoxDesigns = {{
    {TRight::Download, "chkRead", "Download", 8, 208, true},
    {TRight::Upload, "chkWrite", "Upload", 8, 224, true},
    {TRight::NoAccess, "chkAccess", "No Access", 112, 224, true},
    {TRight::Delete, "chkDel", "Delete", 112, 208, true},
    {TRight::MakeDir, "chkMake", "Create", 8, 258, true},
    {TRight::RemoveDir, "chkRemove", "Remove", 112, 258, true},
    // Files are renamed under "Delete"; this letter is only carried through.
    {TRight::RenameFiles, "chkRenFile", "Rename Files", 8, 241, false},
    {TRight::RenameDirs, "chkRenDir", "Rename Directories", 8, 275, true},
    {TRight::SubDirs, "chkSubDir", "Sub Directory Include", 112, 292, true},
    {TRight::VirtualLink, "chkLink", "Virtual Link", 8, 292, true},
}};

// The position is the value: the combo index goes to and from form.type_ratio, so "Count bytes on
// all Sessions" is 3. Reordering the captions would change what stored numbers mean.
const char* const kCountModes[] = {"Count files per Session", "Count bytes per Session",
                                   "Count files on all Sessions", "Count bytes on all Sessions"};

// A list that answers the Delete key.
class TDeleteKeyFilter : public QObject {
public:
    // The parent owns the filter. Both callers pass the watched list itself, so filter and list go
    // together, and installEventFilter() takes no ownership of its own.
    TDeleteKeyFilter(QObject* parent, std::function<void()> on_delete)
        : QObject(parent), on_delete_(std::move(on_delete)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type is tested first because the cast to QKeyEvent is valid only for key events.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            on_delete_();
            // Returning true consumes the key, so the list does not handle the same Delete press
            // again after the callback may have changed its rows.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_delete_;
};

// Sets up a single-selection list that cannot be edited in place; texts change only through the
// dialog's own code. The view does not own the model, which is a member of the dialog. setModel()
// also gives the view a new selection model, so handlers must be connected to selectionModel()
// after this call and would be lost if another model were set later.
QListView* MakeList(QWidget* parent, TEntryListModel* model) {
    auto* view = new QListView(parent);
    view->setModel(model);
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    return view;
}

// The folder dialog starts at the root of drive C; the chosen host folder comes back in drive
// form through the longest matching drive root.
std::optional<QString> BrowseFolder(QWidget* parent, const std::string& config_path) {
    TFileSystem files;
    // The drive map is read on each call, so a change to the drives in the configuration takes
    // effect at the next browse.
    files.SetDrives(ReadDriveMap(TIniFile(config_path)));
    // When C: has no host folder, the dialog opens at "/" instead.
    const std::string start = files.HostPath("C:\\").value_or("/");
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), FromBytes(start));
    // Qt returns an empty string when the operator cancels; nullopt passes that on, distinct from
    // a chosen folder.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    const std::string host = ToBytes(chosen);
    // A folder below no mapped drive has no drive form and is returned as the host path it is.
    return FromBytes(files.DrivePath(host).value_or(host));
}

}  // namespace

// program_dir has to end in a slash, since FormShow() appends the file names directly to it. The
// function given to rights_ sets what the list displays: At() yields the whole entry with its
// rights, while the operator sees the directory alone.
TFrmSetupUser::TFrmSetupUser(std::string program_dir, QWidget* parent)
    : QDialog(parent),
      program_dir_(std::move(program_dir)),
      rights_([](std::string_view entry) { return EntryDirectory(entry); }) {
    setObjectName(QStringLiteral("frmSetupUser"));
    SetDesignedLook(this, kClientWidth, kClientHeight);
    setModal(true);
    BuildControls();
}

// The widgets need no deletion here: they are children of the dialog or of its groups, and Qt
// frees them with their parent.
TFrmSetupUser::~TFrmSetupUser() = default;

// Runs once, from the constructor, when users_path_ and config_path_ are still empty. The handlers
// therefore capture this and read the paths when they run, after FormShow() has filled them in.
void TFrmSetupUser::BuildControls() {
    setWindowTitle(QStringLiteral("Setup User"));

    user_box_ = MakeList(this, &accounts_);
    Name(user_box_, "SUserBox", QStringLiteral("List of Users"));
    AddLabel(this, QStringLiteral("List of Users"), 8, 4, user_box_);
    Place(user_box_, 8, 20, 105, 233);
    // Reacts to the current row, so the arrow keys load an account just as a click does. An
    // invalid index means that no row is current any more, and there is nothing to load.
    connect(user_box_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    SelectAccount(current.row());
                }
            });
    user_box_->installEventFilter(new TDeleteKeyFilter(user_box_, [this] { DeleteAccount(); }));

    new_button_ = AddButton(this, "cmdNew", QStringLiteral("New"), 32, 264, 57, 21);
    delete_button_ = AddButton(this, "cmdDelete", QStringLiteral("Delete"), 32, 288, 57, 21);
    save_button_ = AddButton(this, "cmdApply", QStringLiteral("Save"), 32, 312, 57, 21);
    close_button_ = AddButton(this, "cmdClose", QStringLiteral("Close"), 32, 336, 57, 21);
    connect(new_button_, &QPushButton::clicked, this, [this] { NewAccount(); });
    connect(delete_button_, &QPushButton::clicked, this, [this] { DeleteAccount(); });
    connect(save_button_, &QPushButton::clicked, this, [this] { SaveAccount(); });
    // Escape reaches reject() as well: unsaved changes are dropped.
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    Name(password_, "txtPass", QStringLiteral("Password"));
    AddLabel(this, QStringLiteral("Password"), 124, 4, password_);
    Place(password_, 124, 20, 245, kFieldHeight);

    home_path_ = new TPathField(this, QStringLiteral("Root Directory"), [this](const QString&) {
        auto chosen = BrowseFolder(this, config_path_);
        // A cancelled browse is empty and must not be dereferenced. The root directory gets its
        // trailing backslash here, while the directory field of the rights group takes the chosen
        // folder as it comes.
        if (chosen) {
            *chosen = FromBytes(WithTrailingBackslash(ToBytes(*chosen)));
        }
        return chosen;
    });
    home_path_->setObjectName(QStringLiteral("txtHomepathBox"));
    home_path_->Edit()->setObjectName(QStringLiteral("txtHomepath"));
    AddLabel(this, QStringLiteral("Root Directory"), 124, 44, home_path_->Edit());
    Place(home_path_, 124, 60, 245, kFieldHeight);

    disable_ = new QCheckBox(QStringLiteral("Disable User Account"), this);
    Name(disable_, "chkDisable", disable_->text());
    Place(disable_, 124, 88);
    virtual_ = new QCheckBox(QStringLiteral("Virtual Directory Showing"), this);
    Name(virtual_, "chkVirtual", virtual_->text());
    Place(virtual_, 124, 108);
    virtual_note_ = AddLabel(this, QStringLiteral("\"/C:/Directory/\" = \"/\""), 141, 128);

    max_user_box_ = new TMouseCheckBox(QStringLiteral("Max of simutaneous user"), this);
    Name(max_user_box_, "chkMaxUser", max_user_box_->text());
    Place(max_user_box_, 124, 144);
    max_user_ = new QLineEdit(this);
    Name(max_user_, "txtMaxUser", QStringLiteral("Max of simutaneous user on the same IP :"));
    AcceptOnlyDigits(max_user_, "", kLimitLength);
    Place(max_user_, 332, 144, 33, kFieldHeight);
    max_user_label_ = AddLabel(this, QStringLiteral("on the same IP :"), 141, 164, max_user_);
    max_user_box_->on_mouse_press = [this] {
        // The press arrives before the box flips, so the negated state is the one it is about to
        // take: pressing a checked box gives setEnabled(false).
        max_user_->setEnabled(!max_user_box_->isChecked());
        return true;
    };

    time_out_ = new QLineEdit(this);
    Name(time_out_, "txtTime", QStringLiteral("Time-Out: (Min)"));
    AcceptOnlyDigits(time_out_, "", kTimeOutLength);
    AddLabel(this, QStringLiteral("Time-Out: (Min)"), 124, 184, time_out_);
    AddLabel(this, QStringLiteral("0 = No Time Limit"), 126, 196);
    AddLabel(this, QStringLiteral("Max: 600 min."), 126, 208);
    Place(time_out_, 332, 180, 33, kFieldHeight);

    // Below the time-out, where the never shown ratio group lies.
    why_button_ = AddButton(this, "cmdWhy", QStringLiteral("Why refused?"), 124, 236, 96, 21);
    connect(why_button_, &QPushButton::clicked, this, [this] { WhyRefused(); });
    // Created once and reused: WhyRefused() names the account anew at each opening.
    rights_check_ = new TFrmRightsCheck(program_dir_, this);

    // What the account's sessions may move together each second.
    const auto limit_field = [this](const char* name, const char* caption, int y) {
        auto* field = new QLineEdit(this);
        Name(field, name, QString::fromLatin1(caption));
        AcceptOnlyDigits(field, "", kBandwidthLength);
        // The label sits 4 pixels below the top of its field to line up with the text inside: for
        // y = 264 it is placed at 268.
        AddLabel(this, QString::fromLatin1(caption), 124, y + 4, field);
        Place(field, 292, y, 73, kFieldHeight);
        return field;
    };
    download_limit_ = limit_field("txtDownloadLimit", "Download Limit: (KiB/s)", 264);
    upload_limit_ = limit_field("txtUploadLimit", "Upload Limit: (KiB/s)", 288);
    AddLabel(this, QStringLiteral("0 = No Limit (all its sessions together)"), 126, 312);

    BuildRatioGroup();
    BuildRightsGroup();
    BuildUploadGroup();
}

void TFrmSetupUser::BuildUploadGroup() {
    auto* uploads = new QGroupBox(QStringLiteral("Uploads"), this);
    uploads->setObjectName(QStringLiteral("grpUploads"));
    Place(uploads, 8, kUploadGroupTop, kClientWidth - 16, kUploadGroupHeight);
    upload_mode_ = new QComboBox(uploads);
    Name(upload_mode_, "cboUploadMode", QStringLiteral("Upload mode :"));
    upload_mode_->addItem(QString::fromLatin1(kServersModeCaption));
    for (const char* caption : kUploadModeCaptions) {
        upload_mode_->addItem(QString::fromLatin1(caption));
    }
    AddLabel(uploads, QStringLiteral("Upload mode :"), 8, 24, upload_mode_);
    Place(upload_mode_, 120, 20, 213, kFieldHeight);
    // "As the server" removes the key; a mode is stored as its number.
    connect(upload_mode_, &QComboBox::activated, this, [this](int index) {
        upload_mode_text_ = index == 0 ? std::string() : std::to_string(index - 1);
    });
    max_file_size_ = new QLineEdit(uploads);
    Name(max_file_size_, "txtMaxFileSize", QStringLiteral("Max. file size (MiB) :"));
    max_file_size_->setPlaceholderText(QStringLiteral("empty = none"));
    AcceptOnlyDigits(max_file_size_, "", kFileSizeLength);
    AddLabel(uploads, QStringLiteral("Max. file size (MiB) :"), 348, 24, max_file_size_);
    Place(max_file_size_, 488, 20, 113, kFieldHeight);
    const auto text_field = [uploads](const char* name, const char* caption, int y,
                                      const char* hint) {
        auto* field = new QLineEdit(uploads);
        Name(field, name, QString::fromLatin1(caption));
        field->setPlaceholderText(QString::fromLatin1(hint));
        AddLabel(uploads, QString::fromLatin1(caption), 8, y + 4, field);
        Place(field, 120, y, 481, kFieldHeight);
        return field;
    };
    upload_action_ = text_field("txtUploadAction", "Run after upload :", 48,
                                "program and arguments; empty = the server's");
    upload_webhook_ = text_field("txtUploadWebhook", "Webhook URL :", 76,
                                 "http or https address; empty = the server's");
}

// Builds the rights list and the controls that act on its selected entry. The list shows rights_;
// the directory field changes an entry only through Add and Modify, whereas the right boxes and
// the link name write to the selected entry immediately.
void TFrmSetupUser::BuildRightsGroup() {
    rights_group_ = new QGroupBox(QStringLiteral("Directory Access"), this);
    Name(rights_group_, "GroupBox1", rights_group_->title());
    Place(rights_group_, 380, 4, 245, 353);

    dir_box_ = MakeList(rights_group_, &rights_);
    Name(dir_box_, "ListDirBox", QStringLiteral("Directory Access"));
    Place(dir_box_, 8, 16, 229, 117);
    connect(dir_box_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    SelectEntry(current.row());
                }
            });
    dir_box_->installEventFilter(new TDeleteKeyFilter(dir_box_, [this] { DeleteEntry(); }));

    dir_field_ = new TPathField(rights_group_, QStringLiteral("Directory"), [this](const QString&) {
        return BrowseFolder(this, config_path_);
    });
    dir_field_->setObjectName(QStringLiteral("txtDirBox"));
    dir_field_->Edit()->setObjectName(QStringLiteral("txtDir"));
    Place(dir_field_, 8, 140, 229, kFieldHeight);

    auto* add = AddButton(rights_group_, "cmdAdd", QStringLiteral("Add"), 8, 168, 53, 21);
    auto* modify = AddButton(rights_group_, "cmdModify", QStringLiteral("Modify"), 96, 168, 53, 21);
    auto* remove = AddButton(rights_group_, "cmdDel", QStringLiteral("Delete"), 184, 168, 53, 21);
    connect(add, &QPushButton::clicked, this, [this] { AddEntry(); });
    connect(modify, &QPushButton::clicked, this, [this] { ModifyEntry(); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteEntry(); });

    AddLabel(rights_group_, QStringLiteral("Files"), 8, 196);
    AddLabel(rights_group_, QStringLiteral("Directory"), 8, 244);
    for (const RightBoxDesign& design : kRightBoxDesigns) {
        auto* box = new TMouseCheckBox(QString::fromLatin1(design.caption), rights_group_);
        Name(box, design.name, box->text());
        Place(box, design.x, design.y);
        // A hidden box is still checked, read and written like the others. That is how a right
        // without a visible box survives: SelectEntry() checks it, and RebuildSelectedEntry()
        // reads it back into the entry.
        box->setVisible(design.shown);
        // The right is captured by value, so each handler keeps its own. Press and release are
        // separate steps: the press adjusts the other boxes before this one flips, the release
        // builds the entry from the result.
        box->on_mouse_press = [this, right = design.right] { return PressRightBox(right); };
        box->on_mouse_release = [this, right = design.right] { ReleaseRightBox(right); };
        // Slots count from 0 and rights from 1, so the right with value 1 lies in slot 0.
        // PressRightBox() uses the same offset to find its box.
        right_boxes_[static_cast<std::size_t>(design.right) - 1] = box;
    }

    link_name_ = new QLineEdit(rights_group_);
    Name(link_name_, "txtNameLnk", QStringLiteral("Name of the Link in Directory."));
    link_name_label_ = AddLabel(rights_group_, QStringLiteral("Name of the Link in Directory."), 8,
                                308, link_name_);
    link_name_label_->setObjectName(QStringLiteral("lblNameLnk"));
    Place(link_name_, 8, 324, 229, kFieldHeight);
    // textEdited() reports typing only. With textChanged(), the setText() in SelectEntry() and the
    // clear() in PressRightBox() would rewrite the entry as well.
    connect(link_name_, &QLineEdit::textEdited, this,
            [this](const QString& name) { RenameSelectedLink(name); });
}

void TFrmSetupUser::BuildRatioGroup() {
    // Never shown; its keys are loaded and saved with the account all the same.
    ratio_group_ = new QGroupBox(QStringLiteral("Ratio"), this);
    Name(ratio_group_, "GroupBox2", ratio_group_->title());
    // This area spans y 228 to 357 and x 120 to 365, where the "Why refused?" button and the two
    // bandwidth limits now stand. Showing the group again would need a new place for it.
    Place(ratio_group_, 120, 228, 245, 129);
    ratio_group_->setVisible(false);

    ratio_box_ = new TMouseCheckBox(QStringLiteral("Enable Ratio"), ratio_group_);
    Name(ratio_box_, "chkRatio", ratio_box_->text());
    Place(ratio_box_, 8, 16);
    ratio_box_->on_mouse_press = [this] {
        // As with the box for simultaneous users, the handler sees the state before the flip and
        // sets the fields for the state to come.
        EnableRatioFields(!ratio_box_->isChecked());
        return true;
    };
    spin_up_ = new QSpinBox(ratio_group_);
    spin_down_ = new QSpinBox(ratio_group_);
    AddLabel(ratio_group_, QStringLiteral("Upload"), 8, 40, spin_up_);
    AddLabel(ratio_group_, QStringLiteral("/"), 110, 56);
    AddLabel(ratio_group_, QStringLiteral("Download"), 124, 40, spin_down_);
    for (QSpinBox* spin : {spin_up_, spin_down_}) {
        spin->setRange(0, kSpinMaximum);
    }
    spin_up_->setObjectName(QStringLiteral("SpinUP"));
    spin_down_->setObjectName(QStringLiteral("SpinDown"));
    Place(spin_up_, 8, 56, 97, kFieldHeight);
    Place(spin_down_, 124, 56, 97, kFieldHeight);
    count_on_ = new QComboBox(ratio_group_);
    count_on_->setObjectName(QStringLiteral("cmbCount"));
    for (const char* mode : kCountModes) {
        count_on_->addItem(QString::fromLatin1(mode));
    }
    AddLabel(ratio_group_, QStringLiteral("Count On"), 8, 80, count_on_);
    Place(count_on_, 60, 80, 177, kFieldHeight);
    credit_ = new QLineEdit(ratio_group_);
    credit_->setObjectName(QStringLiteral("txtCredit"));
    AcceptOnlyDigits(credit_, "", kCreditLength);
    AddLabel(ratio_group_, QStringLiteral("Credit"), 8, 104, credit_);
    Place(credit_, 60, 104, 177, kFieldHeight);
}

void TFrmSetupUser::showEvent(QShowEvent* event) {
    // A spontaneous show event comes from the window system, for instance when a minimized window
    // is restored. Resetting the form then would drop the edits in progress; only a showing made
    // by the program starts afresh.
    if (!event->spontaneous()) {
        FormShow();
    }
    QDialog::showEvent(event);
}

// Brings the form to its state without an account: paths set, account controls disabled, fields
// empty, list reread. Save and Delete stay enabled, which is harmless because both return at once
// while selected_account_ is empty.
void TFrmSetupUser::FormShow() {
    users_path_ = program_dir_ + std::string(users_ini::kFileName);
    config_path_ = program_dir_ + std::string(config_ini::kFileName);

    password_->setEnabled(false);
    home_path_->setEnabled(false);
    max_user_->setEnabled(false);
    time_out_->setEnabled(false);
    download_limit_->setEnabled(false);
    upload_limit_->setEnabled(false);
    EnableUploadFields(false);
    rights_group_->setEnabled(false);
    ShowLinkName(false);
    EnableRightBoxes(false);
    for (QWidget* control : std::initializer_list<QWidget*>{
             disable_, virtual_, virtual_note_, max_user_box_, max_user_label_, why_button_}) {
        control->setEnabled(false);
    }
    ratio_box_->setEnabled(false);
    EnableRatioFields(false);

    selected_account_.reset();
    ClearAccountFields();
    LoadUserList();
    // The key is read again at each showing and must be in place before an account is picked:
    // SelectAccount() needs the cipher for the password mask and SaveAccount() for storing.
    cipher_.InitKey(ReadCipherKey(TIniFile(config_path_)));
}

void TFrmSetupUser::EnableUploadFields(bool enabled) {
    // The element type is spelled out because the list mixes combo box and line edit pointers,
    // from which no common type would be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{upload_mode_, max_file_size_,
                                                            upload_action_, upload_webhook_}) {
        control->setEnabled(enabled);
    }
}

// Empties every control that SaveAccount() reads, so that nothing of one account can be saved into
// the next. A new account field belongs in here too. Enabled states are left alone; the callers
// set them.
void TFrmSetupUser::ClearAccountFields() {
    {
        const QSignalBlocker blocker(dir_box_->selectionModel());
        rights_.Reset({});
    }
    CheckBoxes(TRightBoxes{});
    for (QLineEdit* field :
         {home_path_->Edit(), password_, max_user_, time_out_, download_limit_, upload_limit_,
          dir_field_->Edit(), credit_, max_file_size_, upload_action_, upload_webhook_}) {
        field->clear();
    }
    upload_mode_text_.clear();
    // Index -1 shows a blank combo, so that with no account loaded it does not claim "As the
    // server".
    upload_mode_->setCurrentIndex(-1);
    // A box left checked by the previous account would show that account's flag.
    for (QCheckBox* box : {disable_, virtual_, static_cast<QCheckBox*>(max_user_box_)}) {
        box->setChecked(false);
    }
    loaded_password_mask_.clear();
    ShowLinkName(false);
    ratio_box_->setChecked(false);
    spin_up_->setValue(0);
    spin_down_->setValue(0);
    count_on_->setCurrentIndex(-1);
}

// Replaces the list with the accounts in the file. Names added by NewAccount() but never saved are
// not in the file and disappear here.
void TFrmSetupUser::LoadUserList() {
    const QSignalBlocker blocker(user_box_->selectionModel());
    accounts_.Reset(ListAccounts(TIniFile(users_path_)));
    user_box_->setCurrentIndex(QModelIndex());
}

// Loads the account in three steps: clear, fill, enable. The name is remembered in
// selected_account_ because the later save, deletion and rights check go by it and not by the row.
// A name that is new has nothing in the file yet and is loaded the same way.
void TFrmSetupUser::SelectAccount(int row) {
    ClearAccountFields();
    const std::string account = accounts_.At(row);
    selected_account_ = account;

    // The account's fields as every editor of the file loads them; only the password shows as
    // this dialog shows it, a run of "*" as long as the stored one.
    const TIniFile users(users_path_);
    const TAccountForm form = LoadAccountForm(users, account);
    // The mask is kept as well as shown, so that SaveAccount() can tell an unchanged field from
    // typed asterisks.
    loaded_password_mask_ =
        FromBytes(PasswordMask(Read(users, account, users_ini::kPassword), cipher_));
    password_->setText(loaded_password_mask_);
    home_path_->Edit()->setText(FromBytes(form.home_path));
    time_out_->setText(FromBytes(form.time_out));
    virtual_->setChecked(form.virtual_dir);
    disable_->setChecked(form.user_disable);
    max_user_box_->setChecked(form.max_user_ip_checked);
    max_user_->setText(FromBytes(form.max_user_ip));
    download_limit_->setText(FromBytes(form.download_limit));
    upload_limit_->setText(FromBytes(form.upload_limit));
    upload_mode_text_ = form.upload_mode;
    // Absent or -1 is the server's; a stored text that names no mode shows no entry.
    const std::optional<int> mode =
        form.upload_mode.empty() ? std::optional<int>(-1) : TryStrToInt(form.upload_mode);
    // Entries are one ahead of the modes: -1 selects entry 0, mode 1 selects entry 2. A text that
    // is no number, or a number without a mode, gives -1 and a blank combo, while
    // upload_mode_text_ still holds the stored text, so a save without a new choice passes it on
    // unchanged.
    upload_mode_->setCurrentIndex(mode && (*mode == -1 || UploadModeOf(*mode)) ? *mode + 1 : -1);
    max_file_size_->setText(FromBytes(form.max_file_size));
    upload_action_->setText(FromBytes(form.upload_action));
    upload_webhook_->setText(FromBytes(form.upload_webhook));
    {
        const QSignalBlocker blocker(dir_box_->selectionModel());
        rights_.Reset(form.rights);  // access entries first, then links
    }
    ratio_box_->setChecked(form.ratio);
    // Without the ratio flag the fields keep what ClearAccountFields() gave them: 0, 0, no count
    // mode and no credit.
    if (form.ratio) {
        spin_up_->setValue(form.up);
        spin_down_->setValue(form.down);
        count_on_->setCurrentIndex(form.type_ratio);
        credit_->setText(FromBytes(form.credit));
    }

    password_->setEnabled(!IsAnonymousAccount(account));
    home_path_->setEnabled(true);
    rights_group_->setEnabled(true);
    for (QWidget* control : std::initializer_list<QWidget*>{
             disable_, virtual_, virtual_note_, max_user_box_, max_user_label_, time_out_,
             download_limit_, upload_limit_, ratio_box_, why_button_}) {
        control->setEnabled(true);
    }
    EnableUploadFields(true);
    EnableRatioFields(ratio_box_->isChecked());
    // Loading sets the box without a mouse press, so its handler has not run and the field's state
    // is derived from the box here.
    max_user_->setEnabled(max_user_box_->isChecked());
    // The right boxes stay off until SelectEntry() enables them, as no directory entry is selected
    // yet.
    EnableRightBoxes(false);
}

void TFrmSetupUser::NewAccount() {
    bool confirmed = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New User"),
                                               QStringLiteral("What the new login?"),
                                               QLineEdit::Normal, QString(), &confirmed);
    if (confirmed) {
        // No check: the name becomes an account when it is selected and saved.
        accounts_.Append(ToBytes(name));
    }
}

void TFrmSetupUser::DeleteAccount() {
    if (!selected_account_) {
        return;
    }
    try {
        TIniFile users(users_path_);
        // The qualifier picks the free function; inside the class the bare name would mean this
        // method.
        halvik::DeleteAccount(users, *selected_account_);
    } catch (const EIniFileError& error) {
        ShowError(this, error);
    }
    // Reached after a failed write too. The form is emptied in either case, and the reread list
    // shows what the file holds, so an account that could not be deleted is listed again.
    password_->setEnabled(false);
    home_path_->setEnabled(false);
    rights_group_->setEnabled(false);
    why_button_->setEnabled(false);
    download_limit_->setEnabled(false);
    upload_limit_->setEnabled(false);
    EnableUploadFields(false);
    selected_account_.reset();
    ClearAccountFields();
    LoadUserList();
}

// Gathers the controls into a form, checks the upload settings, then writes. An error at either
// stage returns with the controls untouched, so the operator can correct the value and save again.
// The account stays selected afterwards.
void TFrmSetupUser::SaveAccount() {
    if (!selected_account_) {
        return;
    }
    TAccountForm form;
    form.password = ToBytes(password_->text());
    form.max_user_ip_checked = max_user_box_->isChecked();
    form.max_user_ip = ToBytes(max_user_->text());
    form.user_disable = disable_->isChecked();
    form.virtual_dir = virtual_->isChecked();
    form.time_out = ToBytes(time_out_->text());
    form.home_path = ToBytes(home_path_->Edit()->text());
    // These are the full entry texts with their rights, not the directories the list displays.
    form.rights = rights_.Entries();
    form.ratio = ratio_box_->isChecked();
    form.up = spin_up_->value();
    form.down = spin_down_->value();
    form.type_ratio = count_on_->currentIndex();
    form.credit = ToBytes(credit_->text());
    form.download_limit = ToBytes(download_limit_->text());
    form.upload_limit = ToBytes(upload_limit_->text());
    // Taken from the kept text and not from the combo, which cannot express a stored value that
    // names no mode.
    form.upload_mode = upload_mode_text_;
    form.max_file_size = ToBytes(max_file_size_->text().trimmed());
    // The program line keeps its blanks: a backslash may quote a trailing one.
    form.upload_action = ToBytes(upload_action_->text());
    form.upload_webhook = ToBytes(upload_webhook_->text().trimmed());
    // Checked before the users file is opened, so a refused upload setting never gets as far as a
    // write.
    if (const auto error = AccountUploadError(form)) {
        ShowMessage(this, FromBytes(*error));
        return;
    }
    try {
        TIniFile users(users_path_);
        halvik::SaveAccount(users, TIniFile(config_path_), *selected_account_, form, cipher_);
    } catch (const std::runtime_error& error) {
        // A bad number, a refused write or a cipher without key: the file is as it was.
        ShowError(this, error);
        return;
    }
    // The operator typed a new password the file cannot tell from the shown run of "*".
    const QString typed = password_->text();
    // Three conditions single out this case. With "******" loaded, an untouched field is not
    // modified, and retyping the same six asterisks equals the mask; both pass silently. Typing
    // "*abc" is modified, differs from the mask and still counts as untouched for the rules, so
    // the operator is told. The other fields have been saved by then.
    if (password_->isModified() && typed != loaded_password_mask_ &&
        PasswordFieldUntouched(ToBytes(typed))) {
        // setText() had cleared this flag at loading and typing set it; clearing it again keeps
        // the next save from repeating the message.
        password_->setModified(false);
        ShowMessage(this, QStringLiteral("The new password was not saved: a password cannot "
                                         "start with \"*\"."));
    }
}

void TFrmSetupUser::WhyRefused() {
    if (!selected_account_) {
        ShowMessage(this, QString::fromLatin1(caption::kPleaseSelect));
        return;
    }
    rights_check_->OpenFor(*selected_account_);
}

// Returns the row of the selected entry or -1. Both tests are needed because Qt can keep a current
// index whose row is no longer selected, and such a row must not be changed.
int TFrmSetupUser::SelectedEntry() const {
    const QModelIndex current = dir_box_->currentIndex();
    return current.isValid() && dir_box_->selectionModel()->isSelected(current) ? current.row()
                                                                                : -1;
}

void TFrmSetupUser::SelectEntry(int row) {
    // The reference relies on rights_ staying unchanged throughout this method. It does: setText()
    // below emits no textEdited(), so RenameSelectedLink() is not called.
    const std::string& entry = rights_.At(row);
    dir_field_->Edit()->setText(FromBytes(SelectedEntryDirectory(entry)));
    if (IsLinkEntry(entry)) {
        link_name_->setText(FromBytes(SelectedEntryLinkName(entry)));
    }
    const TRightBoxes boxes = BoxesOfEntry(entry);
    CheckBoxes(boxes);
    ShowLinkName(Box(boxes, TRight::VirtualLink));
    EnableRightBoxes(true);
}

// Drops the current index along with the selection, after which SelectedEntry() returns -1.
void TFrmSetupUser::ClearEntrySelection() {
    const QSignalBlocker blocker(dir_box_->selectionModel());
    dir_box_->selectionModel()->clear();
}

// Appends an entry for the typed directory; an empty field does nothing. The new entry is not
// selected, so the operator has to pick it in the list before the right boxes apply to it.
void TFrmSetupUser::AddEntry() {
    const QString directory = dir_field_->Edit()->text();
    if (directory.isEmpty()) {
        return;
    }
    const QSignalBlocker blocker(dir_box_->selectionModel());
    rights_.Append(NewEntry(ToBytes(directory)));
    dir_field_->Edit()->clear();
}

void TFrmSetupUser::ModifyEntry() {
    const int row = SelectedEntry();
    if (row < 0) {
        return;
    }
    // Works on the full text from At(), not on the displayed directory, because the rest of the
    // entry has to go into the new text.
    rights_.Replace(row,
                    ModifyEntryDirectory(rights_.At(row), ToBytes(dir_field_->Edit()->text())));
}

void TFrmSetupUser::DeleteEntry() {
    const int row = SelectedEntry();
    if (row < 0) {
        ShowMessage(this, QStringLiteral("Please Choose a Directory"));
        dir_box_->setFocus();
        return;
    }
    {
        // Removing the current row can make Qt move the current index to a neighbour, which would
        // call SelectEntry() for an entry nobody picked. The inner scope ends the blocking right
        // after the removal.
        const QSignalBlocker blocker(dir_box_->selectionModel());
        rights_.Remove(row);
    }
    ClearEntrySelection();
    dir_field_->Edit()->clear();
    ShowLinkName(false);
    CheckBoxes(TRightBoxes{});
}

// Runs while the pressed box still has its old state. Without a selected entry it returns false
// after a message, since there is no text the right could go into.
bool TFrmSetupUser::PressRightBox(TRight right) {
    if (SelectedEntry() < 0) {
        ShowMessage(this, QStringLiteral("You must choose a Directory to put a Rigth on it."));
        return false;
    }
    CheckBoxes(halvik::PressRightBox(CheckedBoxes()));
    if (right == TRight::VirtualLink) {
        // Read after CheckBoxes(), so it includes what the rules just changed. An unchecked box is
        // about to become checked: the entry turns into a link, and the name left over from an
        // earlier one is cleared before the field appears.
        const bool becomes_link = !right_boxes_[static_cast<std::size_t>(right) - 1]->isChecked();
        if (becomes_link) {
            link_name_->clear();
        }
        ShowLinkName(becomes_link);
    }
    return true;
}

// Runs once the box has its new state. "No Access" first lets the rules adjust the other boxes and
// hides the link name; then, for any right, the entry is rebuilt from the boxes.
void TFrmSetupUser::ReleaseRightBox(TRight right) {
    if (right == TRight::NoAccess) {
        CheckBoxes(halvik::ReleaseRightBox(CheckedBoxes(), right));
        ShowLinkName(false);
    }
    RebuildSelectedEntry();
}

void TFrmSetupUser::RebuildSelectedEntry() {
    const int row = SelectedEntry();
    if (!selected_account_ || row < 0) {
        return;
    }
    // The directory comes from the list's displayed text and not from the directory field, so a
    // path typed there but not confirmed with Modify does not slip into the entry.
    rights_.Replace(row,
                    RebuildEntry(rights_.Shown(row), ToBytes(link_name_->text()), CheckedBoxes()));
}

// Called for each keystroke, so the entry in rights_ follows the name field without a separate
// confirmation.
void TFrmSetupUser::RenameSelectedLink(const QString& name) {
    const int row = SelectedEntry();
    if (row >= 0) {
        rights_.Replace(row, RenameLinkEntry(rights_.At(row), ToBytes(name)));
    }
}

void TFrmSetupUser::ShowLinkName(bool shown) {
    link_name_label_->setVisible(shown);
    link_name_->setVisible(shown);
}

// Slot i stands for the right with value i + 1, the same order CheckBoxes() writes, so a set of
// boxes can go through the rules and back.
TRightBoxes TFrmSetupUser::CheckedBoxes() const {
    TRightBoxes boxes{};
    for (std::size_t i = 0; i < kRightBoxCount; ++i) {
        boxes[i] = right_boxes_[i]->isChecked();
    }
    return boxes;
}

void TFrmSetupUser::CheckBoxes(const TRightBoxes& boxes) {
    for (std::size_t i = 0; i < kRightBoxCount; ++i) {
        right_boxes_[i]->setChecked(boxes[i]);
    }
}

void TFrmSetupUser::EnableRightBoxes(bool enabled) {
    for (TMouseCheckBox* box : right_boxes_) {
        box->setEnabled(enabled);
    }
}

// Takes the state as a parameter rather than reading ratio_box_, because the press handler calls
// it while the box still shows the old state.
void TFrmSetupUser::EnableRatioFields(bool enabled) {
    for (QWidget* field :
         std::initializer_list<QWidget*>{spin_up_, spin_down_, count_on_, credit_}) {
        field->setEnabled(enabled);
    }
}

}  // namespace halvik
