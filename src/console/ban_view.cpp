/*
 * Builds a table of temporary bans with two buttons beneath it and passes the operator's choice to
 * the server host. A click turns the selected row into a ban key through the model, and the host
 * is called with that key. The view does not touch the rows itself: they change when the model
 * hears from the defender. The host must outlive the view, as the model is the view's child and
 * unsubscribes from the host's defender when it is destroyed.
 */
#include "console/ban_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "console/ban_list_model.h"
#include "console/captions.h"
#include "console/server_host.h"

namespace halvik {

namespace {

// Sample texts that are only measured, never shown; a longer text is cut short in its column until
// the operator widens it.
constexpr char kWidestAddress[] = "2001:db8:ffff:ffff::/64";
constexpr char kWidestReason[] = "commands before log-in";
constexpr int kCellMargin = 16;

}  // namespace

TBanView::TBanView(TServerHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("Bans");
    model_ = new TBanListModel(host_.Defender(), this);

    table_ = new QTableView;
    table_->setObjectName("BanTable");
    table_->setAccessibleName(caption::kTemporaryBans);
    // Must come before the connection to selectionModel() below, because setModel gives the table
    // a new selection model.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    // The last column, until, takes the width that remains, so only the first two get a width of
    // their own.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    // Widths for the longest usual texts, set once: sizing to the contents would measure every
    // row at every change, and a flood of bans would pay for it.
    const QFontMetrics metrics = table_->fontMetrics();
    table_->setColumnWidth(TBanListModel::kAddressColumn,
                           metrics.horizontalAdvance(kWidestAddress) + kCellMargin);
    table_->setColumnWidth(TBanListModel::kReasonColumn,
                           metrics.horizontalAdvance(kWidestReason) + kCellMargin);
    // One height for all rows, taken from the font: a 15-pixel font gives 15 + 16 / 2 = 23 pixels.
    table_->verticalHeader()->setDefaultSectionSize(metrics.height() + kCellMargin / 2);
    auto* heading = new QLabel(caption::kTemporaryBans);
    heading->setBuddy(table_);

    lift_ = new QPushButton(caption::kLiftBan);
    lift_->setObjectName("cmdLift");
    permanent_ = new QPushButton(caption::kMakePermanent);
    permanent_->setObjectName("cmdMakePermanent");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lift_);
    buttons->addWidget(permanent_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(lift_, &QPushButton::clicked, this, &TBanView::Lift);
    connect(permanent_, &QPushButton::clicked, this, &TBanView::MakePermanent);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TBanView::FollowSelection);
    // A selected ban can end by itself; the buttons are set again once its row has gone, so they
    // do not stay enabled for nothing.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TBanView::FollowSelection);
    // Nothing is selected yet, so this first call disables both buttons.
    FollowSelection();
}

TBanView::~TBanView() = default;

int TBanView::SelectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Single selection means that the list holds at most one row, so the front is the whole
    // answer.
    return rows.isEmpty() ? -1 : rows.front().row();
}

// The actions need a ban to act on.
void TBanView::FollowSelection() {
    const bool selected = SelectedRow() >= 0;
    lift_->setEnabled(selected);
    permanent_->setEnabled(selected);
}

void TBanView::Lift() {
    // KeyAt hands back a copy, so the key stays valid even if the row is removed during the call
    // to the host. Without a selection it yields nothing and the click has no effect.
    if (const auto key = model_->KeyAt(SelectedRow())) {
        host_.LiftBan(*key);
    }
}

void TBanView::MakePermanent() {
    const auto key = model_->KeyAt(SelectedRow());
    if (!key) {
        return;
    }
    // Qt does not support exceptions leaving a slot, so a failure has to end here as a message.
    try {
        host_.MakeBanPermanent(*key);
    } catch (const std::exception& e) {
        // Nothing was written: the temporary ban stays, so the operator can try again.
        QMessageBox::warning(this, caption::kTitle, QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace halvik
