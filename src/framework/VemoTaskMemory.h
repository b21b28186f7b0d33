#pragma once

#include <cstddef>

namespace vemo {

// The task allocator of the framework: every text a variant owns, and every
// text handed across a framework call for the receiver to free, comes from here.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* pMemory);

}  // namespace vemo
