/*
 * Builds the panel that lists the connected sessions, shows the figures of the selected one and
 * lets the operator act on it. The list follows the policy's session registry through its model,
 * while the figures are pulled: a tick of the host or a change of selection runs Refresh, which
 * takes a snapshot by session number, has it turned into texts and hands them to Show. Show fills
 * the labels and keeps the texts in shown_, from which the next set is worked out. The menu's
 * actions check for a selection first, call the policy with the session's number and then update
 * the figures themselves, without waiting for a tick.
 */
#include "console/session_monitor.h"

#include <QAction>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

#include "console/captions.h"
#include "console/server_host.h"
#include "console/session_list_model.h"
#include "console/throttle_dialog.h"

namespace halvik {

namespace {

constexpr int kPercentMax = 100;
constexpr int kUserBoxSide = 189;  // the list is square at its designed size
constexpr int kIpBoxLines = 4;     // a host has few addresses; the users get the room

// A label that shows a value. Its accessible name is left unset, so assistive tools read the
// value it shows (and are told when it changes); its caption is the label whose buddy it is, or,
// where none is shown, its accessible description.
QLabel* ValueLabel(const char* objectName, const QString& text,
                   Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setAlignment(align);
    // Lets the operator mark a value with the mouse and copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* UncaptionedValueLabel(const char* objectName, const QString& text, const QString& caption,
                              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    QLabel* label = ValueLabel(objectName, text, align);
    label->setAccessibleDescription(caption);
    return label;
}

// A caption for a value; the value is its buddy, which ties the two in the accessibility tree
// (the caption labels the value, the value is labelled by the caption).
QLabel* Caption(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The widgets are made first, then laid out, then connected. The host has to outlive this panel:
// the model holds a reference to the policy's registry, and the slots reach the host at each tick.
TSessionMonitor::TSessionMonitor(TServerHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
    setObjectName("UInfo");
    // A child of this panel, so it goes with it; the view that shows it does not own it.
    model_ = new TSessionListModel(host_.Policy().Sessions, this);

    userBox_ = new QListView;
    userBox_->setObjectName("UserBox");
    userBox_->setAccessibleName(caption::kUserBox);
    userBox_->setModel(model_);
    userBox_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this a double click could open an editor on a row that merely mirrors the registry.
    userBox_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view emits customContextMenuRequested only under this policy; ShowPopup depends on it.
    userBox_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A minimum, so the list can still grow. The halving is in whole numbers: 189 wide, 94 high.
    userBox_->setMinimumSize(kUserBoxSide, kUserBoxSide / 2);

    ipBox_ = new QListWidget;
    ipBox_->setObjectName("IPBox");
    ipBox_->setAccessibleName(caption::kListOfIp);
    // Four lines of text, the frame above and below, and one spare pixel a line. With a line
    // spacing of 16 and a frame of 1 that is 64 + 2 + 4 = 70 pixels; further addresses are reached
    // by scrolling.
    ipBox_->setMaximumHeight(kIpBoxLines * ipBox_->fontMetrics().lineSpacing() +
                             2 * ipBox_->frameWidth() + kIpBoxLines);

    constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
    // shown_ still has its initial values here, so the labels start out in step with what the
    // first Refresh is given as the previous texts.
    lblTime_ = ValueLabel("lblTime", QString::fromStdString(shown_.Time));
    lblIdle_ = ValueLabel("lblIdle", QString::fromStdString(shown_.Idle));
    lblFile_ =
        UncaptionedValueLabel("lblFile", QString::fromStdString(shown_.File), caption::kFile);
    lblDown_ = UncaptionedValueLabel("lblDown", "0", caption::kBytesMoved, kRight);
    lblDownSize_ = UncaptionedValueLabel("lblDownSize", "0", caption::kFileSize, kRight);
    lblSec_ = ValueLabel("lblSec", QString::fromStdString(shown_.Sec));
    lblks_ = UncaptionedValueLabel("lblks", QString::fromStdString(shown_.Speed), caption::kSpeed,
                                   kRight);
    pourcent_ = new QProgressBar;
    pourcent_->setObjectName("Pourcent");
    pourcent_->setAccessibleName(caption::kProgress);
    pourcent_->setRange(0, kPercentMax);
    pourcent_->setValue(0);
    lblStatus_ = ValueLabel("lblStatus", QString::fromStdString(shown_.Status));
    lblTotalDown_ = ValueLabel("lblTotalDown", "0", kRight);
    lblTotalUp_ = ValueLabel("lblTotalUp", "0", kRight);
    lblLimit_ = ValueLabel("lblLimit", QString::fromStdString(shown_.Limit));
    lblClient_ = ValueLabel("lblClient", QString::fromStdString(shown_.Client));
    lblClient_->setTextFormat(Qt::PlainText);  // the client's text, never markup
    lblRatio_ = ValueLabel("lblRatio", "");
    lblCredit_ = ValueLabel("lblCredit", "");

    // Left: the users with their column headings, the local addresses and the hint.
    auto* headings = new QHBoxLayout;
    // The three headings share the width equally and all name the one list as their buddy, since a
    // row is a single text and not three columns.
    for (const char* text : {caption::kIdNumber, caption::kUsername, caption::kIp}) {
        auto* heading = new QLabel(text);
        heading->setBuddy(userBox_);
        headings->addWidget(heading, 1);
    }
    auto* ipCaption = Caption(caption::kListOfIp, ipBox_);
    auto* ipNote = new QLabel(caption::kIpNote);
    ipNote->setObjectName("lblIPNote");
    ipNote->setWordWrap(true);
    auto* left = new QVBoxLayout;
    left->addLayout(headings);
    left->addWidget(userBox_, 1);
    left->addWidget(ipCaption);
    left->addWidget(ipBox_);
    left->addWidget(ipNote);

    // Right: the figures of the selected session.
    auto* figures = new QGridLayout;
    // A caption and its value share a row, so only the second of the two calls advances the
    // counter. Captioned values span columns 1 and 2, those without a caption all three: connected
    // time is row 0, idle time row 1, the file name row 2 across the full width.
    int row = 0;
    figures->addWidget(Caption(caption::kConnectedTime, lblTime_), row, 0);
    figures->addWidget(lblTime_, row++, 1, 1, 2);
    figures->addWidget(Caption(caption::kIdleTime, lblIdle_), row, 0);
    figures->addWidget(lblIdle_, row++, 1, 1, 2);
    figures->addWidget(lblFile_, row++, 0, 1, 3);
    auto* bytes = new QHBoxLayout;
    bytes->addWidget(lblDown_, 1);
    bytes->addWidget(new QLabel("/"));
    bytes->addWidget(lblDownSize_, 1);
    figures->addLayout(bytes, row++, 0, 1, 3);
    figures->addWidget(Caption(caption::kTransferTime, lblSec_), row, 0);
    figures->addWidget(lblSec_, row++, 1, 1, 2);
    figures->addWidget(lblks_, row++, 0, 1, 3);
    figures->addWidget(pourcent_, row++, 0, 1, 3);
    figures->addWidget(Caption(caption::kStatus, lblStatus_), row, 0);
    figures->addWidget(lblStatus_, row++, 1, 1, 2);
    figures->addWidget(Caption(caption::kTotalDown, lblTotalDown_), row, 0);
    figures->addWidget(lblTotalDown_, row++, 1, 1, 2);
    figures->addWidget(Caption(caption::kTotalUp, lblTotalUp_), row, 0);
    figures->addWidget(lblTotalUp_, row++, 1, 1, 2);
    figures->addWidget(Caption(caption::kSessionLimit, lblLimit_), row, 0);
    figures->addWidget(lblLimit_, row++, 1, 1, 2);
    figures->addWidget(Caption(caption::kClientName, lblClient_), row, 0);
    figures->addWidget(lblClient_, row++, 1, 1, 2);
    // Ratio and credit are kept but never shown: nothing of the server checks them.
    auto* ratioCaption = Caption(caption::kRatio, lblRatio_);
    auto* creditCaption = Caption(caption::kCredit, lblCredit_);
    for (QWidget* hidden :
         {static_cast<QWidget*>(ratioCaption), static_cast<QWidget*>(lblRatio_),
          static_cast<QWidget*>(creditCaption), static_cast<QWidget*>(lblCredit_)}) {
        // An explicit hide holds when the panel is shown later, which otherwise shows its
        // children; hidden widgets take no room in the grid.
        hidden->setVisible(false);
    }
    figures->addWidget(ratioCaption, row, 0);
    figures->addWidget(lblRatio_, row++, 1);
    figures->addWidget(creditCaption, row, 0);
    figures->addWidget(lblCredit_, row++, 1);
    // The counter now stands one past the last row used (14), and this empty row takes the spare
    // height, which keeps the figures together at the top.
    figures->setRowStretch(row, 1);
    // Spare width goes to the last column, which the values span, so the captions stay as narrow
    // as their text.
    figures->setColumnStretch(2, 1);

    // Installing the layout on this panel gives the widgets made above without a parent their
    // owner; until here nothing would delete them.
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(figures, 1);

    popup_ = new QMenu(this);
    popup_->setObjectName("UserBoxPopup");
    popKick_ = popup_->addAction(caption::kPopKick);
    popKick_->setObjectName("popKick");
    popBan_ = popup_->addAction(caption::kPopBan);
    popBan_->setObjectName("popBAN");
    popLimit_ = popup_->addAction(caption::kPopLimit);
    popLimit_->setObjectName("popLimit");
    popNoLimit_ = popup_->addAction(caption::kPopNoLimit);
    popNoLimit_->setObjectName("popNoLimit");
    popAbort_ = popup_->addAction(caption::kPopAbort);
    popAbort_->setObjectName("popAbort");
    popAbort_->setVisible(false);
    popAbort_->setEnabled(false);
    popPasteIp_ = popup_->addAction(caption::kPopPasteIp);
    popPasteIp_->setObjectName("popPasteIP");
    popPasteIp_->setVisible(false);

    connect(popKick_, &QAction::triggered, this, &TSessionMonitor::Kick);
    connect(popBan_, &QAction::triggered, this, &TSessionMonitor::Ban);
    connect(popLimit_, &QAction::triggered, this, &TSessionMonitor::LimitBandwidth);
    connect(popNoLimit_, &QAction::triggered, this, &TSessionMonitor::LiftLimit);
    connect(popPasteIp_, &QAction::triggered, this, [this] { CopyAddress(ipBox_->currentItem()); });
    connect(userBox_, &QWidget::customContextMenuRequested, this, &TSessionMonitor::ShowPopup);
    // The selection model is the one setModel created, so this has to come after that call:
    // another setModel would bring a new selection model and leave this connection on the old one.
    connect(userBox_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TSessionMonitor::Refresh);
    connect(ipBox_, &QListWidget::itemClicked, this, &TSessionMonitor::CopyAddress);
    // Time, idle time and transfer figures move on without any signal of their own, so the tick
    // redraws them.
    connect(&host_, &TServerHost::ticked, this, &TSessionMonitor::Refresh);
    connect(&host_, &TServerHost::localAddressesChanged, this, &TSessionMonitor::FillAddresses);
    // The host may have read its addresses before this panel existed, in which case the signal has
    // already passed.
    FillAddresses();
}

TSessionMonitor::~TSessionMonitor() = default;

// Returns the session's number rather than its row, because rows shift as sessions come and go. 0
// stands for no selection, and is also what the model answers for a row outside the list. Single
// selection makes the first index the only one.
int TSessionMonitor::SelectedNumber() const {
    const QModelIndexList selected = userBox_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? 0 : model_->NumberAt(selected.front().row());
}

void TSessionMonitor::Refresh() {
    const int number = SelectedNumber();
    // Two cases end in an empty row: nothing is selected, or the policy has no snapshot for that
    // number. Both show the texts for no selection.
    const auto row = number != 0 ? host_.Policy().Snapshot(number) : std::nullopt;
    if (!row) {
        Show(NoSelectionTexts(shown_));
        return;
    }
    const TAccountPolicy& policy = host_.Policy();
    Show(SelectionTexts(*row, host_.Time(), policy.LoginRatio, policy.LoginCredit, shown_));
}

// Once the panel is built, the figures are written here and nowhere else, so shown_ matches the
// labels; a label set elsewhere would break the basis for the next texts.
void TSessionMonitor::Show(const TMonitorTexts& texts) {
    shown_ = texts;
    lblTime_->setText(QString::fromStdString(texts.Time));
    lblIdle_->setText(QString::fromStdString(texts.Idle));
    // The file name is decoded in the system's local encoding, unlike the other texts, which are
    // taken as UTF-8.
    lblFile_->setText(QString::fromLocal8Bit(texts.File));
    lblDown_->setText(QString::fromStdString(texts.Down));
    lblDownSize_->setText(QString::fromStdString(texts.DownSize));
    lblSec_->setText(QString::fromStdString(texts.Sec));
    lblks_->setText(QString::fromStdString(texts.Speed));
    // The bar ignores a value outside its range of 0 to 100 and keeps the previous one.
    pourcent_->setValue(texts.Percent);
    lblStatus_->setText(QString::fromStdString(texts.Status));
    lblTotalDown_->setText(QString::fromStdString(texts.TotalDown));
    lblTotalUp_->setText(QString::fromStdString(texts.TotalUp));
    lblLimit_->setText(QString::fromStdString(texts.Limit));
    // The client's own text: shown as the bytes it sent, whatever they are.
    lblClient_->setText(QString::fromUtf8(texts.Client));
    lblRatio_->setText(QString::fromStdString(texts.Ratio));
    lblCredit_->setText(QString::fromStdString(texts.Credit));
}

void TSessionMonitor::ShowPopup(const QPoint& at) {
    // The list reports the position in its viewport's coordinates, hence the mapping from there.
    // popup() returns at once, so sessions may come and go while the menu is open; the actions
    // therefore look up the selection when they run.
    popup_->popup(userBox_->viewport()->mapToGlobal(at));
}

// The guard in front of each action on a session: true when one is selected, otherwise it tells
// the operator to select one and the caller gives up.
bool TSessionMonitor::RequireSelection() {
    if (SelectedNumber() != 0) {
        return true;
    }
    QMessageBox::information(this, caption::kTitle, caption::kPleaseSelect);
    return false;
}

void TSessionMonitor::Kick() {
    if (!RequireSelection()) {
        return;
    }
    host_.Policy().DisconnectUser(SelectedNumber());
    // Clears the transfer figures at once; the next Refresh replaces these texts with whatever the
    // policy then reports.
    Show(NoTransferTexts(shown_));
}

void TSessionMonitor::Ban() {
    if (!RequireSelection()) {
        return;
    }
    // Caught here because Qt does not support exceptions that leave a slot through the signal that
    // called it.
    try {
        host_.Policy().BanIp(SelectedNumber());
    } catch (const std::exception& e) {
        QMessageBox::warning(this, caption::kTitle, QString::fromLocal8Bit(e.what()));
        return;  // the ban was not written: the user stays, so the operator can try again
    }
    Show(NoTransferTexts(shown_));
}

void TSessionMonitor::LimitBandwidth() {
    if (!RequireSelection()) {
        return;
    }
    // Taken once and kept: the dialog below runs its own event loop, in which ticks go on and the
    // selection may change. The limits then still go to the session whose values the dialog was
    // opened with.
    const int number = SelectedNumber();
    const auto row = host_.Policy().Snapshot(number);
    // A snapshot can exist for a session that is no longer live, so having one is not enough.
    if (!row || !row->Live) {
        return;  // the session has ended: nothing to throttle
    }
    // The dialog opens with the limits now in force in both directions; cancelling leaves them as
    // they are.
    TThrottleDialog ask({row->ThrottleDown, row->ThrottleUp}, this);
    if (ask.exec() != QDialog::Accepted) {
        return;
    }
    const TThrottle chosen = ask.Chosen();
    host_.Policy().ThrottleSession(number, chosen.Download, chosen.Upload);
    Refresh();
}

void TSessionMonitor::LiftLimit() {
    if (!RequireSelection()) {
        return;
    }
    // Zero in both directions stands for no limit.
    host_.Policy().ThrottleSession(SelectedNumber(), 0, 0);
    Refresh();
}

void TSessionMonitor::CopyAddress(QListWidgetItem* item) {
    // The menu action passes the list's current item, which is null when there is none; the
    // clipboard then keeps its content.
    if (item != nullptr) {
        QGuiApplication::clipboard()->setText(item->text());
    }
}

void TSessionMonitor::FillAddresses() {
    // Clearing deletes the old items, so a restart does not list an address twice, and no item
    // pointer may be kept across this call.
    ipBox_->clear();
    for (const std::string& address : host_.LocalAddresses()) {
        ipBox_->addItem(QString::fromStdString(address));
    }
}

}  // namespace halvik
