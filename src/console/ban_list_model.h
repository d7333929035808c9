#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "policy/defender.h"

namespace halvik {

// The defender's temporary bans as a table: address (what is banned), reason and until, one row
// per ban in the order they came. It keeps copies of what it shows and the key of each row, so
// it never points into the defender's table; it follows the defender's announcements.
class TBanListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn { kAddressColumn, kReasonColumn, kUntilColumn, kColumns };

    explicit TBanListModel(TDefender& defender, QObject* parent = nullptr);
    ~TBanListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The key of a row's ban; nothing outside the table.
    std::optional<TAddressRange> KeyAt(int row) const;

private:
    struct TRow {
        TAddressRange key;
        QString texts[kColumns];
    };
    void Heard(TDefender::TChange change, const TDefenderBan& ban);
    int RowOf(const TAddressRange& key) const;
    static TRow RowFor(const TDefenderBan& ban);

    TDefender& defender_;
    int token_ = 0;
    std::vector<TRow> rows_;
};

}  // namespace halvik
