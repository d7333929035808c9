/*
 * Shared helpers for dialogs whose controls sit at fixed pixel positions: they set the font and
 * size, place and name widgets, limit what can be typed and show messages. The Add functions
 * combine the smaller ones, creating a widget, naming it where needed and passing it to Place.
 * Widgets, filters and validators are given a Qt parent, which deletes them, so callers need not
 * free the pointers returned. The two widget classes add mouse hooks to a check box and a browse
 * button with file dropping to a text field.
 */
#include "console/dialog_widgets.h"

#include "console/field_key_filter.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace halvik {

namespace {

// The dialogs were laid out for a narrow 8-point face at 96 dots per inch: 11 pixels, and a
// condensed face where the desktop has one, so the captions fit their designed places.
constexpr int kDesignedFontPixels = 11;
const QColor kSilver(0xC0, 0xC0, 0xC0);
// The title of the program's message boxes.
const char* const kMessageTitle = "Halvik FTP Server";

}  // namespace

std::string ToBytes(const QString& text) {
    // Characters that the local encoding lacks are replaced, so such a text does not come back
    // unchanged through FromBytes.
    return text.toLocal8Bit().toStdString();
}

QString FromBytes(std::string_view bytes) {
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void SetDesignedLook(QDialog* dialog, int width, int height) {
    dialog->setFixedSize(width, height);
    QFont font = dialog->font();
    // Set in pixels, not points: a point size would grow with the screen's resolution and no
    // longer fit the fixed positions.
    font.setPixelSize(kDesignedFontPixels);
    font.setStretch(QFont::SemiCondensed);
    dialog->setFont(font);
    QPalette palette = dialog->palette();
    // Only the disabled group is changed, so a field turns grey when it is disabled and regains
    // its normal colour by itself.
    palette.setColor(QPalette::Disabled, QPalette::Base, kSilver);
    dialog->setPalette(palette);
}

void Place(QWidget* widget, int x, int y, int width, int height) {
    // A negative width or height means the widget's natural one. It must be adjusted first,
    // because width() and height() are read below: with 100 and -1 the widget becomes 100 wide and
    // as high as its content asks for.
    if (width < 0 || height < 0) {
        widget->adjustSize();
    }
    widget->setGeometry(x, y, width < 0 ? widget->width() : width,
                        height < 0 ? widget->height() : height);
}

void Name(QWidget* widget, const char* object_name, const QString& accessible_name) {
    widget->setObjectName(QString::fromLatin1(object_name));
    widget->setAccessibleName(accessible_name);
}

QLabel* AddLabel(QWidget* parent, const QString& caption, int x, int y, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    Place(label, x, y);
    if (buddy != nullptr) {
        label->setBuddy(buddy);
        // A name that was set earlier is kept; the caption only fills the gap, so that a screen
        // reader has something to say for the field.
        if (buddy->accessibleName().isEmpty()) {
            buddy->setAccessibleName(caption);
        }
    }
    return label;
}

QPushButton* AddButton(QWidget* parent, const char* object_name, const QString& caption, int x,
                       int y, int width, int height) {
    auto* button = new QPushButton(caption, parent);
    Name(button, object_name, caption);
    // No button answers the Return key: the dialogs had no default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    Place(button, x, y, width, height);
    return button;
}

void AcceptOnlyDigits(QLineEdit* field, const std::string& extra, int max_length) {
    field->setMaxLength(max_length);
    // The field is the filter's parent, so the filter lives exactly as long as it is needed.
    field->installEventFilter(new TFieldKeyFilter(extra, field));
    // Pasting goes round the key filter; the validator keeps the field to the same characters.
    const QString pattern =
        QStringLiteral("[0-9%1]*").arg(QRegularExpression::escape(QString::fromLatin1(extra)));
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), field));
}

void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageTitle), text, QMessageBox::Ok,
                    parent);
    // Blocks until the box is closed, which is why the box can live on the stack.
    box.exec();
}

void ShowError(QWidget* parent, const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kMessageTitle),
                    FromBytes(error.what()), QMessageBox::Ok, parent);
    box.exec();
}

TMouseCheckBox::TMouseCheckBox(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent) {}

void TMouseCheckBox::mousePressEvent(QMouseEvent* event) {
    // A hook that returns false swallows the press: the base class never sees it, the box does not
    // go down, and the release that follows neither toggles it nor calls the release hook. Without
    // a hook the box behaves as usual.
    if (event->button() == Qt::LeftButton && on_mouse_press && !on_mouse_press()) {
        event->accept();
        return;
    }
    QCheckBox::mousePressEvent(event);
}

void TMouseCheckBox::mouseReleaseEvent(QMouseEvent* event) {
    // Must be read before the base class handles the release, which clears the down state. It is
    // false if the pointer has left the box, so an abandoned click does not count.
    const bool pressed = event->button() == Qt::LeftButton && isDown();
    QCheckBox::mouseReleaseEvent(event);
    if (pressed && on_mouse_release) {
        // Called after the base class, so the hook finds the new check state. Toggling by keyboard
        // does not pass through here.
        on_mouse_release();
    }
}

TPathField::TPathField(QWidget* parent, const QString& accessible_name, TBrowse browse,
                       bool accept_drops)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    button_->setText(QStringLiteral("..."));
    button_->setAccessibleName(QStringLiteral("Browse: ") + accessible_name);
    edit_->setAccessibleName(accessible_name);
    // Focus given to the whole widget, by a label's buddy for instance, goes on to the text field.
    setFocusProxy(edit_);
    setAcceptDrops(accept_drops);
    QObject::connect(button_, &QToolButton::clicked, this, [this, browse] {
        // The dialog starts from the current text; an empty result leaves the field as it was.
        if (const auto chosen = browse(edit_->text())) {
            edit_->setText(*chosen);
        }
    });
}

void TPathField::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Only the first item counts, and it must be a local file. If the event is not accepted here,
    // Qt sends no drop for it.
    if (mime->hasUrls() && !mime->urls().isEmpty() && mime->urls().front().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void TPathField::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) {
        // Turns the URL into a plain path; further files in the same drop are ignored.
        edit_->setText(urls.front().toLocalFile());
        event->acceptProposedAction();
    }
}

}  // namespace halvik
