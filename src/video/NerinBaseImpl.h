#pragma once

#include <string>

#include "VemoPropertyStorageExImpl.h"

namespace nerin {

// The name and the property storage of a device face T (derived from
// NerinDevice). Values and the name are not locked: the device serialises
// access to them.
template <class T>
class NerinBaseImpl : public vemo::VemoPropertyStorageExImpl<T> {
public:
    const wchar_t* GetName() override { return m_Name.c_str(); }
    VEMO_RESULT SetName(const wchar_t* name) override {
        m_Name = name != nullptr ? name : L"";
        return VEMO_OK;
    }
protected:
    NerinBaseImpl() = default;
    ~NerinBaseImpl() override = default;

private:
    std::wstring m_Name;
};

}  // namespace nerin
