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

// The three icons, drawn once: the state changes with every connection that comes or goes, and
// drawing every size anew each time cost a tenth of a busy window's time.
class TStateIcons {
public:
    TStateIcons();
    const QIcon& Of(TStateIcon state) const { return icons_[static_cast<int>(state)]; }

private:
    QIcon icons_[3];
};
// The object name an icon's holder carries, for tests and the accessibility tree.
const char* StateIconName(TStateIcon state);

}  // namespace halvik
