/*
 * Builds a form of two number fields for a session's download and upload limits and turns what is
 * typed back into bytes per second. The constructor fills both fields through one helper; Chosen
 * reads them afresh on each call, so it must be asked while the dialog still exists. Nothing is
 * applied here: OK and Cancel only end the dialog as accepted or rejected.
 */
#include "console/throttle_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "config/ini_keys.h"
#include "console/captions.h"

namespace halvik {

namespace {

// Nine digits also keep toInt in range: 999999999 is below 2147483647, while ten digits could
// overflow and be read as 0.
constexpr int kDigits = 9;  // KiB/s: up to some 950 GiB/s

QLineEdit* LimitField(QWidget* parent, const char* objectName, const char* caption,
                      std::int64_t bytesPerSecond) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setAccessibleName(QString::fromLatin1(caption));
    field->setMaxLength(kDigits);
    // setValidator takes no ownership; the field deletes the validator because it is its parent.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    // No limit leaves the field empty, which toInt reads back as 0. The division drops what is
    // below a whole KiB, so 1536 shows as 1.
    if (bytesPerSecond > 0) {
        field->setText(QString::number(bytesPerSecond / kBytesPerKib));
    }
    return field;
}

std::int64_t BytesPerSecond(const QLineEdit* field) {
    return LimitBytesPerSecond(field->text().toInt());
}

}  // namespace

TThrottleDialog::TThrottleDialog(const TThrottle& current, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmThrottle"));
    setWindowTitle(QString::fromLatin1(caption::kThrottleTitle));
    download_ = LimitField(this, "txtThrottleDown", caption::kThrottleDownload, current.Download);
    upload_ = LimitField(this, "txtThrottleUp", caption::kThrottleUpload, current.Upload);

    auto* form = new QFormLayout;
    form->addRow(QString::fromLatin1(caption::kThrottleDownload), download_);
    form->addRow(QString::fromLatin1(caption::kThrottleUpload), upload_);
    auto* note = new QLabel(QString::fromLatin1(caption::kThrottleNote), this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("btnThrottle"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

TThrottle TThrottleDialog::Chosen() const {
    return {BytesPerSecond(download_), BytesPerSecond(upload_)};
}

}  // namespace halvik
