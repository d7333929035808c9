#pragma once

#include <QWidget>

#include "console/monitor_texts.h"

class QLabel;
class QListView;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QAction;
class QProgressBar;

namespace halvik {

class TServerHost;
class TSessionListModel;

// The "User Info" tab: the connected users, the selected session's figures, the host's own
// addresses (a click copies one), and the users' pop-up menu with kick, ban and the session's
// bandwidth throttle.
//
// It reads the registry's rows by number and asks the policy for a snapshot at each refresh;
// it never holds a session.
class TSessionMonitor : public QWidget {
    Q_OBJECT

public:
    explicit TSessionMonitor(TServerHost& host, QWidget* parent = nullptr);
    ~TSessionMonitor() override;

    // The selected entry's figures, or the no-selection values; runs on every timer tick.
    void Refresh();
    // The texts now on screen.
    const TMonitorTexts& Shown() const { return shown_; }

private:
    int SelectedNumber() const;  // 0 without a selection
    void Show(const TMonitorTexts& texts);
    void ShowPopup(const QPoint& at);
    void Kick();
    void Ban();
    // The operator's throttle of the selected session: asked for, or lifted.
    void LimitBandwidth();
    void LiftLimit();
    void CopyAddress(QListWidgetItem* item);
    void FillAddresses();
    bool RequireSelection();

    TServerHost& host_;
    TSessionListModel* model_;
    TMonitorTexts shown_;
    QListView* userBox_;
    QListWidget* ipBox_;
    QLabel* lblTime_;
    QLabel* lblIdle_;
    QLabel* lblFile_;
    QLabel* lblDown_;
    QLabel* lblDownSize_;
    QLabel* lblSec_;
    QLabel* lblks_;
    QProgressBar* pourcent_;
    QLabel* lblStatus_;
    QLabel* lblTotalDown_;
    QLabel* lblTotalUp_;
    QLabel* lblLimit_;
    QLabel* lblClient_;
    QLabel* lblRatio_;
    QLabel* lblCredit_;
    QMenu* popup_;
    QAction* popKick_;
    QAction* popBan_;
    QAction* popLimit_;
    QAction* popNoLimit_;
    QAction* popAbort_;
    QAction* popPasteIp_;
};

}  // namespace halvik
