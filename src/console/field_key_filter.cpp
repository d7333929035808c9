/*
 * Decides which typed characters a field takes and, as an event filter, swallows key presses that
 * carry a refused one by returning true. Events other than key presses go to the base class.
 */
#include "console/field_key_filter.h"

#include <QKeyEvent>

namespace halvik {

namespace {

constexpr char32_t kBackspace = 0x08;
constexpr char32_t kDelete = 0x7F;

}  // namespace

bool FieldAcceptsCharacter(char32_t c, std::string_view extra) {
    if (c >= U'0' && c <= U'9') {
        return true;
    }
    if (c == kBackspace || c == kDelete) {
        return true;
    }
    // The range check comes before the narrowing cast: U+012E would otherwise be cut to 0x2E and
    // pass as a dot.
    return c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos;
}

TFieldKeyFilter::TFieldKeyFilter(std::string extra, QObject* parent)
    : QObject(parent), extra_(std::move(extra)) {}

bool TFieldKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // These keys carry control characters as text, so they must be let through before the text is
    // examined.
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab ||
        key->key() == Qt::Key_Backtab) {
        return false;
    }
    const QString text = key->text();
    if (text.isEmpty()) {
        return false;
    }
    // One refused character drops the whole key press.
    for (const char32_t c : text.toUcs4()) {
        if (!FieldAcceptsCharacter(c, extra_)) {
            return true;
        }
    }
    return false;
}

}  // namespace halvik
