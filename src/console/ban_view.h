#pragma once

#include <QWidget>

class QPushButton;
class QTableView;

namespace halvik {

class TServerHost;
class TBanListModel;

// The "Bans" tab: the defender's temporary bans (address, reason, until) and what the operator
// can do with the selected one: lift it, or make it permanent in the ban list of config.ini.
// It shows a model that follows the defender; it holds no ban and no session itself.
class TBanView : public QWidget {
    Q_OBJECT

public:
    explicit TBanView(TServerHost& host, QWidget* parent = nullptr);
    ~TBanView() override;

private:
    int SelectedRow() const;  // -1 without a selection
    void FollowSelection();
    void Lift();
    void MakePermanent();

    TServerHost& host_;
    TBanListModel* model_;
    QTableView* table_;
    QPushButton* lift_;
    QPushButton* permanent_;
};

}  // namespace halvik
