#include <string_view>

#include "VemoRuntime.h"

namespace {

// A component that does nothing: the loader tests look only at its creation.
class TestComponent final : public vemo::VemoInterfaceImpl<vemo::VemoComponent> {
public:
    VEMO_RESULT SetProperty(const wchar_t*, vemo::VemoVariant) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT GetProperty(const wchar_t*, vemo::VemoVariant*) override { return VEMO_NOT_FOUND; }
    bool HasProperty(const wchar_t*) override { return false; }
    size_t GetPropertyCount() override { return 0; }
    VEMO_RESULT GetPropertyAt(size_t, wchar_t*, size_t, vemo::VemoVariant*) override { return VEMO_OUT_OF_RANGE; }
    VEMO_RESULT Clear() override { return VEMO_OK; }
    VEMO_RESULT AddTo(vemo::VemoPropertyStorage*, bool, bool) override { return VEMO_OK; }
    VEMO_RESULT CopyTo(vemo::VemoPropertyStorage*, bool) override { return VEMO_OK; }
    void AddObserver(vemo::VemoPropertyStorageObserver*) override {}
    void RemoveObserver(vemo::VemoPropertyStorageObserver*) override {}
    size_t GetPropertiesInfoCount() override { return 0; }
    VEMO_RESULT GetPropertyInfo(const wchar_t*, const vemo::VemoPropertyInfo**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT GetPropertyInfo(size_t, const vemo::VemoPropertyInfo**) override { return VEMO_OUT_OF_RANGE; }
    VEMO_RESULT ValidateProperty(const wchar_t*, const vemo::VemoVariant&, vemo::VemoVariant*) override {
        return VEMO_NOT_FOUND;
    }
    VEMO_RESULT Init(vemo::VEMO_SURFACE_FORMAT, int32_t, int32_t) override { return VEMO_OK; }
    VEMO_RESULT ReInit(int32_t, int32_t) override { return VEMO_OK; }
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT Drain() override { return VEMO_OK; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT SubmitInput(vemo::VemoData*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT QueryOutput(vemo::VemoData**) override { return VEMO_REPEAT; }
    vemo::VemoContext* GetContext() override { return nullptr; }
};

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
