#pragma once

#include <QIcon>
#include <QImage>

namespace halvik {

// The three pictures of the server's state.
enum class TStateIcon {
    Active,   // listening, clients connected
    Stopped,  // not listening
    Idle,     // listening, nobody connected
};

// Drawn for each size rather than scaled, so the shapes stay sharp at 16 and 22 pixels.
QImage DrawStateIcon(TStateIcon state, int size);
QIcon StateIcon(TStateIcon state);
// The object name an icon's holder carries, for tests and the accessibility tree.
const char* StateIconName(TStateIcon state);

}  // namespace halvik
