#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;

namespace halvik {

// What the three setup dialogs and the About box share: the designed geometry, captions that
// are also the accessible names, the silver look of disabled fields, message boxes, and the few
// widgets the toolkit lacks.

// Texts are bytes below the console; the console converts with the locale's 8-bit codec.
std::string ToBytes(const QString& text);
QString FromBytes(std::string_view bytes);

// A fixed client area, the designed font size, and disabled fields drawn silver.
void SetDesignedLook(QDialog* dialog, int width, int height);

// Places a widget at its designed position; a size of -1 keeps the widget's own.
void Place(QWidget* widget, int x, int y, int width = -1, int height = -1);
// Gives a control its form name (for automation) and its caption as its accessible name.
void Name(QWidget* widget, const char* object_name, const QString& accessible_name);

QLabel* AddLabel(QWidget* parent, const QString& caption, int x, int y, QWidget* buddy = nullptr);
QPushButton* AddButton(QWidget* parent, const char* object_name, const QString& caption, int x,
                       int y, int width, int height);

// A field that takes only digits and the characters of extra, as typed and as pasted.
void AcceptOnlyDigits(QLineEdit* field, const std::string& extra, int max_length);

// The plain message box of the dialogs ("Please Choose a Directory").
void ShowMessage(QWidget* parent, const QString& text);
// An error's message in a message box, as the window's common error handling shows it.
void ShowError(QWidget* parent, const std::exception& error);

// A check box whose mouse button press and release can be watched: on_mouse_press runs before
// the box changes state and may refuse the click (false: the box stays as it is);
// on_mouse_release runs after the box changed state. The keyboard changes only the box.
class TMouseCheckBox : public QCheckBox {
public:
    TMouseCheckBox(const QString& caption, QWidget* parent);

    std::function<bool()> on_mouse_press;
    std::function<void()> on_mouse_release;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A text field with a browse button beside it. browse returns the chosen text, or nothing
// when the operator cancelled. When accept_drops is set, a file dropped from the desktop puts
// its path into the field.
class TPathField : public QWidget {
public:
    using TBrowse = std::function<std::optional<QString>(const QString& current)>;

    TPathField(QWidget* parent, const QString& accessible_name, TBrowse browse,
               bool accept_drops = false);

    QLineEdit* Edit() const { return edit_; }
    QToolButton* BrowseButton() const { return button_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* button_;
};

}  // namespace halvik
