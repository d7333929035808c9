#pragma once

#include <cstddef>

namespace halvik {

// Overwrites key material with zeros in a way the compiler may not drop as a dead store.
void Wipe(void* data, std::size_t size);

}  // namespace halvik
