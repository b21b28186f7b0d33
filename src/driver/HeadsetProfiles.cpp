#include "HeadsetProfiles.h"

namespace HeadsetProfiles {

const vemo::VemoEnumDescriptionEntry kTable[] = {
    {0, L"HTC Vive Focus+Mirra VR 1.x"},
    {1, L"HTC Vive Focus Plus+Mirra VR 1.x"},
    {2, L"HTC Vive Focus+Mirra VR 2.x"},
    {3, L"HTC Vive Focus Plus+Mirra VR 2.x"},
    {4, L"HTC Vive Focus 3"},
    {5, L"Oculus Quest"},
    {6, L"Oculus Quest 2"},
    {7, L"Pico Neo 2"},
    {0, nullptr},
};

const wchar_t* NameOf(int64_t value) {
    for (const vemo::VemoEnumDescriptionEntry* pEntry = kTable; pEntry->name != nullptr; ++pEntry) {
        if (pEntry->value == value) {
            return pEntry->name;
        }
    }
    return nullptr;
}

std::wstring FileNameOf(const std::wstring& name) {
    std::wstring file;
    for (const wchar_t c : name) {
        if (c == L' ') {
            continue;
        }
        const bool replaced = c == L'+' || c == L',' || c == L'.' || c == L'/' || c == L'\\';
        file.push_back(replaced ? L'_' : c);
    }
    return file + L".json";
}

}  // namespace HeadsetProfiles
