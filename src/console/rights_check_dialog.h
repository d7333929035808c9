#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace halvik {

// "Why refused?": for an account and a path typed as its client types it, what the server
// would answer each file command and which access entry, link or rule decided, judged on
// users.ini and config.ini as saved (ExplainRights: the server's own judgements). Opened from
// the user setup dialog for the account selected there; the operator may pick another.
class TFrmRightsCheck : public QDialog {
    Q_OBJECT

public:
    // program_dir: the folder of users.ini and config.ini, ending in '/'.
    explicit TFrmRightsCheck(std::string program_dir, QWidget* parent = nullptr);

    // Lists the accounts of users.ini, picks account (when listed), clears the verdicts and
    // opens the dialog without blocking.
    void OpenFor(const std::string& account);

private:
    void Check();
    void ShowVerdicts(const std::vector<std::vector<QString>>& rows);

    std::string program_dir_;
    QComboBox* account_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLabel* login_ = nullptr;
    QTableWidget* verdicts_ = nullptr;
};

}  // namespace halvik
