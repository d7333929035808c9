#pragma once

#include <QDialog>
#include <QLabel>

#include <string_view>

namespace halvik {

// The addresses the About box and the help message give.
inline constexpr std::string_view kHomePageUrl = "http://www.halvik-ftp.example/";
inline constexpr std::string_view kEMailAddress = "halvik@halvik-ftp.example";
inline constexpr std::string_view kOnlineHelpUrl = "http://www.halvik-ftp.example/help/";
inline constexpr std::string_view kAuthorCredit = "Written by the Halvik FTP Server authors.";

// "Online Help": the message box that points to the help page.
QString OnlineHelpText();
void ShowOnlineHelp(QWidget* parent);

// A label that opens an address through the desktop's URL handler when clicked, drawn as a
// link with the pointing hand.
class TLinkLabel : public QLabel {
public:
    // target: what is opened (the text itself, or "mailto:" and the text).
    TLinkLabel(const QString& text, QString target, QWidget* parent);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString target_;
};

// "About ...": created once, shown without being modal; ShowAgain brings the same box up
// again, with the same texts.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    void ShowAgain();
};

}  // namespace halvik
