/*
 * Lets the operator pick an account and type a path, and lists a verdict with its reason for each
 * command. OpenFor() prepares the dialog and returns at once; the button or the Return key then
 * runs Check(), which passes both ini files to ExplainRights() and hands the rows to
 * ShowVerdicts(). No judgement is made here and no result is kept outside the widgets.
 */
#include "console/rights_check_dialog.h"

#include "config/accounts.h"
#include "config/ini_keys.h"
#include "console/captions.h"
#include "console/dialog_widgets.h"
#include "platform/ini_file.h"
#include "policy/rights_report.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace halvik {

namespace {

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 330;
constexpr int kFieldHeight = 21;
constexpr int kCommandColumnWidth = 62;
constexpr int kVerdictColumnWidth = 62;
// The order is shared by the header labels, the rows built in Check() and the cells filled in
// ShowVerdicts(); a new column has to go into all three, before kColumnCount.
enum TColumn { kCommandColumn, kVerdictColumn, kWhyColumn, kColumnCount };

}  // namespace

// Each widget gets the dialog as its parent, so Qt deletes them with it and the raw pointers need
// no clean-up.
TFrmRightsCheck::TFrmRightsCheck(std::string program_dir, QWidget* parent)
    : QDialog(parent), program_dir_(std::move(program_dir)) {
    setObjectName(QStringLiteral("frmRightsCheck"));
    setWindowTitle(QStringLiteral("Why refused?"));
    SetDesignedLook(this, kClientWidth, kClientHeight);
    setModal(true);

    account_ = new QComboBox(this);
    account_->setObjectName(QStringLiteral("cmbAccount"));
    AddLabel(this, QStringLiteral("Account"), 8, 8, account_);
    Place(account_, 8, 24, 140, kFieldHeight);

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("txtPath"));
    path_->setPlaceholderText(QStringLiteral("as the client types it: pub/file.txt, /pub"));
    AddLabel(this, QStringLiteral("Path"), 156, 8, path_);
    Place(path_, 156, 24, 364, kFieldHeight);

    auto* check = AddButton(this, "cmdCheck", QStringLiteral("Check"), 528, 24, 64, kFieldHeight);
    connect(check, &QPushButton::clicked, this, [this] { Check(); });
    connect(path_, &QLineEdit::returnPressed, this, [this] { Check(); });

    login_ = new QLabel(this);
    login_->setObjectName(QStringLiteral("lblLogin"));
    login_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A value: assistive tools read its text as its name.
    login_->setAccessibleDescription(QStringLiteral("Log-in"));
    Place(login_, 8, 52, 584, 16);

    verdicts_ = new QTableWidget(0, kColumnCount, this);
    verdicts_->setObjectName(QStringLiteral("Verdicts"));
    verdicts_->setHorizontalHeaderLabels(
        {QStringLiteral("Command"), QStringLiteral("Verdict"), QStringLiteral("Why")});
    verdicts_->verticalHeader()->setVisible(false);
    verdicts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    verdicts_->setSelectionBehavior(QAbstractItemView::SelectRows);
    verdicts_->setColumnWidth(kCommandColumn, kCommandColumnWidth);
    verdicts_->setColumnWidth(kVerdictColumn, kVerdictColumnWidth);
    // "Why" holds the longest texts, so it takes the width the two fixed columns leave.
    verdicts_->horizontalHeader()->setStretchLastSection(true);
    AddLabel(this, QStringLiteral("Verdicts"), 8, 70, verdicts_);
    Place(verdicts_, 8, 86, 584, 208);

    AddLabel(this,
             QStringLiteral("Judged on users.ini as saved: changes not yet saved do not count."), 8,
             304);
    auto* close =
        AddButton(this, "cmdCheckClose", QStringLiteral("Close"), 528, 302, 64, kFieldHeight);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmRightsCheck::OpenFor(const std::string& account) {
    // The dialog may be opened again, so the names of the last opening go first.
    account_->clear();
    const TIniFile users(program_dir_ + std::string(users_ini::kFileName));
    for (const std::string& name : ListAccounts(users)) {
        account_->addItem(FromBytes(name));
    }
    // The match ignores case. An account that is not listed gives -1, which also undoes the combo
    // box's own choice of the first entry, so Check() asks for a selection instead of judging the
    // wrong account.
    account_->setCurrentIndex(account_->findText(FromBytes(account), Qt::MatchFixedString));
    login_->clear();
    verdicts_->setRowCount(0);
    open();
    path_->setFocus();
}

void TFrmRightsCheck::Check() {
    if (account_->currentIndex() < 0) {
        ShowMessage(this, QString::fromLatin1(caption::kPleaseSelect));
        return;
    }
    // Both files are opened anew for each check, so nothing from an earlier one is reused.
    const TIniFile users(program_dir_ + std::string(users_ini::kFileName));
    const TIniFile config(program_dir_ + std::string(config_ini::kFileName));
    const TRightsReport report =
        ExplainRights(users, config, ToBytes(account_->currentText()), ToBytes(path_->text()));
    // A refused log-in does not end the check: the verdicts below are still listed. An empty
    // refusal clears the line left by the check before.
    login_->setText(report.loginRefusal.empty() ? QString()
                                                : QStringLiteral("The account cannot log in: ") +
                                                      FromBytes(report.loginRefusal));
    std::vector<std::vector<QString>> rows;
    for (const TCommandVerdict& v : report.verdicts) {
        rows.push_back({FromBytes(v.command),
                        v.allowed ? QStringLiteral("allowed") : QStringLiteral("refused"),
                        FromBytes(v.reason)});
    }
    ShowVerdicts(rows);
}

// Each row must hold kColumnCount texts, as the cells are indexed without a check.
void TFrmRightsCheck::ShowVerdicts(const std::vector<std::vector<QString>>& rows) {
    verdicts_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
            auto* item = new QTableWidgetItem(rows[row][column]);
            // The tooltip gives the full text where the column cuts it short.
            item->setToolTip(rows[row][column]);
            // The table takes ownership of the item and deletes the one it replaces.
            verdicts_->setItem(row, column, item);
        }
    }
}

}  // namespace halvik
