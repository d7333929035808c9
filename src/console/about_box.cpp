/*
 * Builds the about dialog with its clickable links, and supplies the online help message. The
 * dialog's constructor lays out the widgets at fixed pixel positions and draws the logo once into
 * a pixmap. A link label hands its target to the desktop on a mouse click or a key press, and
 * serves both the home page and the mail address. The dialog is non-modal, and ShowAgain brings it
 * up or back to the front.
 */
#include "console/about_box.h"

#include "config/version.h"
#include "console/dialog_widgets.h"

#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace halvik {

namespace {

constexpr int kClientWidth = 309;
constexpr int kClientHeight = 186;
constexpr int kLogoWidth = 300;
constexpr int kLogoHeight = 87;

// The product logo, drawn rather than loaded: the program ships no image files.
QPixmap Logo() {
    QPixmap logo(kLogoWidth, kLogoHeight);
    // A new pixmap has undefined content, which would otherwise show outside the rounded corners.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kLogoHeight);
    sky.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
    sky.setColorAt(1, QColor(0x0B, 0x24, 0x45));
    painter.setBrush(sky);
    // Leaves the rectangle without an outline. Text is drawn with the pen, so one is set again
    // before the title.
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, kLogoWidth, kLogoHeight), 8, 8);
    QFont title = painter.font();
    // Pixel sizes keep the text in proportion to the fixed 300 by 87 pixmap, whatever the screen's
    // resolution.
    title.setPixelSize(30);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 8, kLogoWidth, 44), Qt::AlignCenter, QStringLiteral("Halvik"));
    QFont sub = painter.font();
    sub.setPixelSize(14);
    sub.setBold(false);
    painter.setFont(sub);
    painter.setPen(QColor(0xC8, 0xDC, 0xF5));
    painter.drawText(QRect(0, 48, kLogoWidth, 28), Qt::AlignCenter, QStringLiteral("FTP Server"));
    return logo;
}

}  // namespace

QString OnlineHelpText() {
    return QStringLiteral("For help, you can go see to\n") + FromBytes(kOnlineHelpUrl) +
           QStringLiteral(" for Online Help");
}

void ShowOnlineHelp(QWidget* parent) {
    ShowMessage(parent, OnlineHelpText());
}

TLinkLabel::TLinkLabel(const QString& text, QString target, QWidget* parent)
    : QLabel(text, parent), target_(std::move(target)) {
    // font() and palette() are changed as copies and take effect only when set back on the label.
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(blue);
    setCursor(Qt::PointingHandCursor);
    // Reachable from the keyboard too: Tab to it, Space or Return opens it.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the label and released outside opens nothing, so a click can
    // still be abandoned.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Reports nothing when the desktop has no handler for the address.
        QDesktopServices::openUrl(QUrl(target_));
    }
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        QDesktopServices::openUrl(QUrl(target_));
        // Returning without the base call leaves the event accepted, so Return does not travel on
        // to the dialog, where it could press a default button.
        return;
    }
    QLabel::keyPressEvent(event);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    SetDesignedLook(this, kClientWidth, kClientHeight);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle(QStringLiteral("About ..."));

    auto* logo = new QLabel(this);
    logo->setPixmap(Logo());
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Halvik FTP Server"));
    Place(logo, 4, 4, kLogoWidth, kLogoHeight);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    Place(bevel, 4, 96, 301, 2);

    // The size is passed along with the pointer, so the version text needs no terminating zero.
    auto* version =
        new QLabel(QStringLiteral("Halvik FTP Server Version %1")
                       .arg(QLatin1String(kProductVersion.data(),
                                          static_cast<qsizetype>(kProductVersion.size()))),
                   this);
    version->setObjectName(QStringLiteral("lblinfo1"));
    Place(version, 4, 108);
    auto* author = new QLabel(FromBytes(kAuthorCredit), this);
    author->setObjectName(QStringLiteral("lblInfo2"));
    Place(author, 4, 128);

    const QString home = FromBytes(kHomePageUrl);
    const QString mail = FromBytes(kEMailAddress);
    // The shown text is also the target here; the mail link shows the bare address and adds
    // "mailto:" only to its target.
    auto* home_link = new TLinkLabel(home, home, this);
    home_link->setObjectName(QStringLiteral("Label6"));
    AddLabel(this, QStringLiteral("Home Page:"), 4, 148, home_link);
    Place(home_link, 76, 148);
    auto* mail_link = new TLinkLabel(mail, QStringLiteral("mailto:") + mail, this);
    mail_link->setObjectName(QStringLiteral("Label5"));
    AddLabel(this, QStringLiteral("E-Mail :"), 4, 168, mail_link);
    Place(mail_link, 76, 168);

    auto* close = AddButton(this, "Button1", QStringLiteral("Close"), 232, 156, 75, 25);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// show() handles a hidden dialog, raise() one covered by other windows, and activateWindow() asks
// for the keyboard focus, so this can be called whether or not the dialog is already open.
void TfrmAbout::ShowAgain() {
    show();
    raise();
    activateWindow();
}

}  // namespace halvik
