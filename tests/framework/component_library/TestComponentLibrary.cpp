#include <string_view>

#include "VemoRuntime.h"

namespace {

class TestComponent final : public vemo::VemoInterfaceImpl<vemo::VemoComponent> {};

}  // namespace

// Creates a component for "TestComponent"; every other name is not supported.
extern "C" __attribute__((visibility("default"))) VEMO_RESULT VemoCreateComponentInt(
    vemo::VemoContext* pContext, const wchar_t* id, vemo::VemoComponent** ppComponent) {
    if (pContext == nullptr || id == nullptr || ppComponent == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (std::wstring_view(id) != L"TestComponent") {
        return VEMO_NOT_SUPPORTED;
    }
    return vemo::VemoCreateAcquired(new TestComponent(), ppComponent);
}
