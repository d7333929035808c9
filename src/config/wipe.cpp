/*
 * Clears a buffer through explicit_bzero, skipping null pointers and zero sizes.
 */
#include "config/wipe.h"

#include <cstring>

namespace halvik {

void Wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

}  // namespace halvik
