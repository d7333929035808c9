#pragma once

#include <QAbstractListModel>
#include <vector>

#include "policy/session_registry.h"

namespace halvik {

// The connected-users list as a model: one row per registry entry, showing its text. It keeps
// its own copy of numbers and texts, so it never points into the registry or at a session.
class TSessionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kNumberRole = Qt::UserRole + 1;

    explicit TSessionListModel(TSessionRegistry& registry, QObject* parent = nullptr);
    ~TSessionListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The session number of a row; 0 outside the list.
    int NumberAt(int row) const;

private:
    struct TRow {
        int number;
        QString text;
    };
    void Heard(TRegistryChange change, int number);
    int RowOf(int number) const;

    TSessionRegistry& registry_;
    int token_ = 0;
    std::vector<TRow> rows_;
};

}  // namespace halvik
