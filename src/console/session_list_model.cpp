/*
 * Mirrors the session registry as rows a Qt view can show. The constructor copies the entries
 * present, then subscribes, and each later change reaches Heard, which turns it into the row
 * signals a view relies on. Rows are found by session number, because positions shift when an
 * earlier row goes.
 */
#include "console/session_list_model.h"

namespace halvik {

TSessionListModel::TSessionListModel(TSessionRegistry& registry, QObject* parent)
    : QAbstractListModel(parent), registry_(registry) {
    for (const TRegistryEntry& entry : registry_.Entries()) {
        rows_.push_back({entry.Number, QString::fromLocal8Bit(EntryText(entry))});
    }
    token_ =
        registry_.Subscribe([this](TRegistryChange change, int number) { Heard(change, number); });
}

TSessionListModel::~TSessionListModel() {
    // The callback holds a bare this, so a subscription left behind would call into a destroyed
    // model.
    registry_.Unsubscribe(token_);
}

int TSessionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TSessionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const TRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.text;
        case kNumberRole:
            return row.number;
        default:
            return {};
    }
}

int TSessionListModel::NumberAt(int row) const {
    return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].number : 0;
}

int TSessionListModel::RowOf(int number) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].number == number) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Entries only ever join at the end; a log-in again is a removal and an addition.
void TSessionListModel::Heard(TRegistryChange change, int number) {
    // Searched in the model's own rows, so a removal needs nothing from the registry.
    const int row = RowOf(number);
    switch (change) {
        case TRegistryChange::Added: {
            const TRegistryEntry* entry = registry_.Find(number);
            // An entry already gone again or a number already listed adds nothing, which keeps
            // numbers unique here.
            if (entry == nullptr || row >= 0) {
                return;
            }
            const int at = rowCount();
            // Views must be told before rows_ changes: with three rows, the new one is announced
            // as row 3, then appended.
            beginInsertRows(QModelIndex(), at, at);
            rows_.push_back({number, QString::fromLocal8Bit(EntryText(*entry))});
            endInsertRows();
            return;
        }
        case TRegistryChange::Removed:
            if (row >= 0) {
                beginRemoveRows(QModelIndex(), row, row);
                rows_.erase(rows_.begin() + row);
                endRemoveRows();
            }
            return;
        case TRegistryChange::Changed:
            if (row >= 0) {
                emit dataChanged(index(row), index(row));
            }
            return;
    }
}

}  // namespace halvik
