#include "VemoTaskMemory.h"

#include <cstdlib>

namespace vemo {

void* CoTaskMemAlloc(size_t size) {
    // A zero-size request still yields a unique block, as the platform's does.
    return std::malloc(size != 0 ? size : 1);
}

void CoTaskMemFree(void* pMemory) {
    std::free(pMemory);
}

}  // namespace vemo
