/*
 * Keeps a list of byte strings and announces changes to attached views through the item model's
 * begin and end calls, so their rows and selection stay in step with the vector. Reading goes the
 * other way: a view calls data(), which passes the row through Shown() and decodes the result.
 */
#include "console/entry_list_model.h"

namespace halvik {

TEntryListModel::TEntryListModel(TDisplayRule display, QObject* parent)
    : QAbstractListModel(parent), display_(display) {}

std::string TEntryListModel::Shown(int row) const {
    const std::string& entry = At(row);
    return display_ != nullptr ? display_(entry) : entry;
}

void TEntryListModel::Reset(std::vector<std::string> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void TEntryListModel::Append(std::string entry) {
    beginInsertRows(QModelIndex(), Count(), Count());
    entries_.push_back(std::move(entry));
    endInsertRows();
}

void TEntryListModel::Replace(int row, std::string entry) {
    entries_.at(static_cast<std::size_t>(row)) = std::move(entry);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

// row must exist: erase() checks no range, unlike the at() in Replace(), which throws.
void TEntryListModel::Remove(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

// The list is flat, so a valid parent, being a row itself, has no children.
int TEntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant TEntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) {
        return {};
    }
    return QString::fromLocal8Bit(Shown(index.row()));
}

}  // namespace halvik
