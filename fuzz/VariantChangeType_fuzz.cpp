// Reads outside text (a settings value, a JSON string) as every variant type,
// as its wide form, and as an enum property, and writes each result back as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VemoPropertyInfo.h"
#include "VemoTaskMemory.h"
#include "VemoVariant.h"

namespace {

using namespace vemo;

const VemoEnumDescriptionEntry kModes[] = {{0, L"Off"}, {1, L"On"}, {2, L"2"}, {0, nullptr}};

void ReadAsEveryType(const VemoVariant& source) {
    for (VEMO_VARIANT_TYPE target = 0; target <= VEMO_VARIANT_TYPE_COUNT; ++target) {
        VemoScopedVariant converted;
        if (VariantChangeType(&converted, &source, target) == VEMO_OK) {
            char* pText = VariantToNarrowString(&converted);
            CoTaskMemFree(pText);
            VemoScopedVariant wide;
            VariantChangeType(&wide, &converted, VEMO_VARIANT_WSTRING);
            bool equal = false;
            VariantCompare(&converted, &source, &equal);
        }
    }
    VemoScopedVariant mode;
    CastVariantToVemoProperty(&mode, &source, VEMO_VARIANT_INT64, 0, kModes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL when read
    const VemoScopedVariant narrow(text.c_str());
    ReadAsEveryType(narrow);
    VemoScopedVariant wide;
    if (VariantChangeType(&wide, &narrow, VEMO_VARIANT_WSTRING) == VEMO_OK) {
        ReadAsEveryType(wide);
    }
    VEMO_RESULT result = VEMO_OK;
    ParseBool(text.c_str(), &result);
    ParseSizeOrPoint(text.c_str(), &result);
    ParseColor(text.c_str(), &result);
    return 0;
}
