/*
 * Turns the defender's bans into table rows that a Qt view can show. The constructor copies the
 * bans already in force and then subscribes; from there on Heard adds, replaces or removes one row
 * per announcement and tells the views about it. Rows are found by their ban's key, since row
 * numbers shift when an earlier row goes. The defender has to outlive the model, because the
 * destructor still calls it.
 */
#include "console/ban_list_model.h"

#include "console/captions.h"
#include "console/defender_setup.h"

namespace halvik {

TBanListModel::TBanListModel(TDefender& defender, QObject* parent)
    : QAbstractTableModel(parent), defender_(defender) {
    for (const TDefenderBan& ban : defender_.Bans()) {
        rows_.push_back(RowFor(ban));
    }
    // The callback holds a bare this, so the token is kept for the destructor to end the
    // subscription before the rows are gone.
    token_ = defender_.Subscribe([this](TDefender::TChange change, const TDefenderBan& ban,
                                        TRelease) { Heard(change, ban); });
}

TBanListModel::~TBanListModel() {
    defender_.Unsubscribe(token_);
}

int TBanListModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows: Qt asks with a valid parent for the children of a cell, and the
    // answer must be 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TBanListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TBanListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) {
        return {};
    }
    // The texts were formatted when the row was made, so repainting costs no formatting.
    return rows_[static_cast<std::size_t>(index.row())].texts[index.column()];
}

QVariant TBanListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case kAddressColumn:
            return caption::kBanAddress;
        case kReasonColumn:
            return caption::kBanReason;
        case kUntilColumn:
            return caption::kBanUntil;
        default:
            return {};
    }
}

std::optional<TAddressRange> TBanListModel::KeyAt(int row) const {
    // Accepts the -1 that stands for "no selection", so callers can pass a selected row on
    // unchecked.
    if (row < 0 || row >= rowCount()) {
        return std::nullopt;
    }
    return rows_[static_cast<std::size_t>(row)].key;
}

int TBanListModel::RowOf(const TAddressRange& key) const {
    // A linear search; Heard relies on there being at most one row for a key.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TBanListModel::TRow TBanListModel::RowFor(const TDefenderBan& ban) {
    TRow row;
    row.key = ban.Key;
    row.texts[kAddressColumn] = QString::fromStdString(FormatAddressRange(ban.Key));
    row.texts[kReasonColumn] = QString::fromStdString(std::string(OffenceText(ban.Reason)));
    row.texts[kUntilColumn] = QString::fromStdString(DefenderTimeText(ban.Until));
    return row;
}

void TBanListModel::Heard(TDefender::TChange change, const TDefenderBan& ban) {
    const int row = RowOf(ban.Key);
    if (change == TDefender::TChange::Released) {
        if (row >= 0) {
            // The begin call must come before the change and the end call after it, or views and
            // selections keep indexes to rows that have moved. The last argument is inclusive, so
            // row, row means one row.
            beginRemoveRows(QModelIndex(), row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
        return;
    }
    if (row >= 0) {  // banned anew while the view still showed the ban
        // Replaced in place: the row keeps its position and a selection on it survives.
        rows_[static_cast<std::size_t>(row)] = RowFor(ban);
        emit dataChanged(index(row, 0), index(row, kColumns - 1));
        return;
    }
    // The new row's number is the count before the insertion: with three rows (0 to 2) it becomes
    // row 3.
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(RowFor(ban));
    endInsertRows();
}

}  // namespace halvik
