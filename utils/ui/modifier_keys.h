// Whether a key pressed is a modifier on its own (Shift, Ctrl, Alt, …): a keyboard sends it before
// the key it modifies, and the fields that watch their keys let it pass without taking it as typing.
#pragma once

#include <Qt>

namespace vox {

inline bool is_modifier_key(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock: return true;
        default: return false;
    }
}

}  // namespace vox
