#pragma once

#include <QAbstractListModel>

#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// A list of stored texts (account names, rights entries, ban entries) as a Qt item model: the
// texts are the truth, a view shows each through a display rule (the text itself by default).
// Rows keep the order of the list; texts are bytes, shown through the locale's 8-bit codec.
class TEntryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using TDisplayRule = std::string (*)(std::string_view entry);

    explicit TEntryListModel(TDisplayRule display = nullptr, QObject* parent = nullptr);

    const std::vector<std::string>& Entries() const { return entries_; }
    const std::string& At(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
    int Count() const { return static_cast<int>(entries_.size()); }
    // The text a view shows for the row.
    std::string Shown(int row) const;

    void Reset(std::vector<std::string> entries);
    void Append(std::string entry);
    void Replace(int row, std::string entry);
    void Remove(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    TDisplayRule display_;
    std::vector<std::string> entries_;
};

}  // namespace halvik
