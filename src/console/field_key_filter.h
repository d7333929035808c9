#pragma once

#include <QObject>

#include <string>
#include <string_view>

namespace halvik {

// Whether a field that takes only digits (and the characters of extra) accepts a typed
// character. Backspace and the delete key edit the field and always pass; every other control
// character (paste, return) is dropped with the rest.
bool FieldAcceptsCharacter(char32_t c, std::string_view extra);

// Drops the key presses of a field that FieldAcceptsCharacter refuses. Keys that type nothing
// (arrows, Escape for the dialog, Tab) pass.
class TFieldKeyFilter : public QObject {
    Q_OBJECT

public:
    TFieldKeyFilter(std::string extra, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string extra_;
};

}  // namespace halvik
