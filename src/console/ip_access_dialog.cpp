/*
 * Edits a list of ban entries in memory and writes it back on request. Showing the dialog loads
 * the entries into the model; clicking one copies its address to the field and its letter to the
 * hidden radio buttons. Add() and Modify() build an entry from those two, so the last clicked
 * entry also decides the letter of the next one added. Changes stay in the model until Save(), and
 * the next showing loads the file again.
 */
#include "console/ip_access_dialog.h"

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/settings.h"
#include "console/dialog_widgets.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>

namespace halvik {

namespace {

constexpr int kClientWidth = 278;
constexpr int kClientHeight = 217;
constexpr int kFieldHeight = 21;

}  // namespace

char KindChoiceOfBanEntry(std::string_view entry) {
    return !entry.empty() && entry.front() == kBanDeny ? kBanDeny : kBanAllow;
}

TFrmIPAccess::TFrmIPAccess(std::string program_dir, QWidget* parent)
    : QDialog(parent), program_dir_(std::move(program_dir)) {
    setObjectName(QStringLiteral("frmIPAccess"));
    setWindowTitle(QStringLiteral("IP Access"));
    SetDesignedLook(this, kClientWidth, kClientHeight);
    setModal(true);

    list_ = new QListView(this);
    list_->setModel(&entries_);
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Name(list_, "ListBox", QStringLiteral("IP Liste"));
    AddLabel(this, QStringLiteral("IP Liste"), 4, 8, list_)
        ->setObjectName(QStringLiteral("lblIPList"));
    Place(list_, 4, 24, 165, 189);
    // Connected after setModel(), because that call gives the view a new selection model.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The current index turns invalid when the selection is cleared, and there is then
                // no row to load.
                if (current.isValid()) {
                    SelectEntry(current.row());
                }
            });

    address_ = new QLineEdit(this);
    Name(address_, "txtIP", QStringLiteral("IP"));
    AcceptOnlyDigits(address_, ".", static_cast<int>(kBanAddressLength));
    AddLabel(this, QStringLiteral("IP"), 176, 8, address_);
    Place(address_, 176, 24, 97, kFieldHeight);

    auto* add = AddButton(this, "cmdAdd", QStringLiteral("Add"), 216, 52, 57, 21);
    auto* modify = AddButton(this, "cmdModify", QStringLiteral("Modify"), 216, 76, 57, 21);
    auto* remove = AddButton(this, "cmdDelete", QStringLiteral("Delete"), 216, 100, 57, 21);
    auto* save = AddButton(this, "cmdOK", QStringLiteral("Save"), 216, 168, 57, 21);
    auto* close = AddButton(this, "cmdCancel", QStringLiteral("Close"), 216, 192, 57, 21);
    connect(add, &QPushButton::clicked, this, [this] { Add(); });
    connect(modify, &QPushButton::clicked, this, [this] { Modify(); });
    connect(remove, &QPushButton::clicked, this, [this] { Delete(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Never shown; the choice follows the entries the operator clicks.
    deny_ = new QRadioButton(QStringLiteral("Access Deny"), this);
    allow_ = new QRadioButton(QStringLiteral("Allow Access"), this);
    deny_->setObjectName(QStringLiteral("RBDeny"));
    allow_->setObjectName(QStringLiteral("RBAllow"));
    Place(deny_, 176, 124);
    Place(allow_, 176, 144);
    // Radio buttons with the same parent exclude each other, so checking one clears the other and
    // Kind() needs to look at deny_ alone.
    deny_->setChecked(true);
    deny_->setVisible(false);
    allow_->setVisible(false);
}

char TFrmIPAccess::Kind() const {
    return deny_->isChecked() ? kBanDeny : kBanAllow;
}

void TFrmIPAccess::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, such as a restore after minimising.
    // Reloading then would throw away unsaved edits.
    if (!event->spontaneous()) {
        FormShow();
    }
    QDialog::showEvent(event);
}

int TFrmIPAccess::Selected() const {
    const QModelIndex current = list_->currentIndex();
    // The current row can stay current without being selected, so both are required; -1 tells
    // Modify() and Delete() to do nothing.
    return current.isValid() && list_->selectionModel()->isSelected(current) ? current.row() : -1;
}

void TFrmIPAccess::FormShow() {
    config_path_ = program_dir_ + std::string(config_ini::kFileName);
    // With the selection model's signals blocked, refilling the list cannot run SelectEntry() and
    // alter the address or the hidden choice.
    const QSignalBlocker blocker(list_->selectionModel());
    entries_.Reset(ReadBanList(TIniFile(config_path_)));
}

void TFrmIPAccess::SelectEntry(int row) {
    const std::string& entry = entries_.At(row);
    (KindChoiceOfBanEntry(entry) == kBanDeny ? deny_ : allow_)->setChecked(true);
    address_->setText(FromBytes(ParseBanEntry(entry).address));
}

void TFrmIPAccess::Add() {
    if (address_->text().isEmpty()) {
        return;
    }
    // Blocked as in FormShow(), so a change of the current row during the insertion cannot
    // overwrite the typed address before it is read.
    const QSignalBlocker blocker(list_->selectionModel());
    entries_.Append(MakeBanEntry(Kind(), ToBytes(address_->text())));
    address_->clear();
}

void TFrmIPAccess::Modify() {
    const int row = Selected();
    if (row < 0) {
        return;
    }
    entries_.Replace(row, MakeBanEntry(Kind(), ToBytes(address_->text())));
    address_->clear();
}

void TFrmIPAccess::Delete() {
    const int row = Selected();
    if (row < 0) {
        return;
    }
    // Removing the current row makes the selection model move on to a neighbour, which would
    // otherwise be loaded as if it had been clicked.
    const QSignalBlocker blocker(list_->selectionModel());
    entries_.Remove(row);
    // Drops that neighbour as well, so a second press of Delete finds no selection and removes
    // nothing until a row is chosen again.
    list_->selectionModel()->clear();
    address_->clear();
}

void TFrmIPAccess::Save() {
    try {
        TIniFile config(config_path_);
        SaveBanList(config, entries_.Entries());
    } catch (const EIniFileError& error) {
        ShowError(this, error);
    }
}

}  // namespace halvik
