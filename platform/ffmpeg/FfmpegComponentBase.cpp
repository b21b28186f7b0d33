/*
 * Holds what the components on FFmpeg have in common: property access under one lock, the
 * declaring and publishing of properties, trace lines, and host buffers made from bytes. Public
 * calls from the host take the recursive m_Lock here. The protected helpers take no lock
 * themselves, so a derived class calls them from steps that already hold it. FrameTags stands
 * apart from the component: it copies properties off one data object so that they can be set on
 * another later.
 */
#include "FfmpegComponentBase.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>

#include "WideFormatter.h"

namespace vemo {

namespace {

// Room for one property name, terminator included, in FrameTags::CopyFrom; a property whose name
// the storage will not return within it is left out of the copy.
constexpr size_t kMaxTagNameChars = 256;

}  // namespace

FfmpegComponentBase::FfmpegComponentBase(VemoContext* pContext, VemoTrace* pTrace, const wchar_t* scope)
    : m_pContext(pContext), m_pTrace(pTrace), m_Scope(scope) {}

FfmpegComponentBase::~FfmpegComponentBase() = default;

// The host may set a property on one thread while another is inside the component, so the storage
// is touched only under m_Lock.
VEMO_RESULT FfmpegComponentBase::SetProperty(const wchar_t* name, VemoVariant value) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return VemoPropertyStorageExImpl<VemoComponent>::SetProperty(name, value);
}

VEMO_RESULT FfmpegComponentBase::GetProperty(const wchar_t* name, VemoVariant* pValue) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return VemoPropertyStorageExImpl<VemoComponent>::GetProperty(name, pValue);
}

// Holds the lock over both steps, so that no other locked call finds the component closed in
// between. Init and Terminate of the queued components lock again, which works only because the
// mutex is recursive. The format is read before Terminate, so nothing that closing resets can
// change what Init receives.
VEMO_RESULT FfmpegComponentBase::ReInit(int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const VEMO_SURFACE_FORMAT format = m_InitFormat;
    Terminate();
    return Init(format, width, height);
}

void FfmpegComponentBase::Declare(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                                  const VemoVariant& defaultValue, const VemoVariant& minValue,
                                  const VemoVariant& maxValue, uint32_t access) {
    m_PropertiesInfo[name] = std::make_shared<VemoPropertyInfoImpl>(name, description, type, 0, defaultValue,
                                                                    minValue, maxValue, access);
}

void FfmpegComponentBase::DeclareInt64(const wchar_t* name, const wchar_t* description, int64_t defaultValue,
                                       int64_t minValue, int64_t maxValue, uint32_t access) {
    Declare(name, description, VEMO_VARIANT_INT64, VemoScopedVariant(defaultValue), VemoScopedVariant(minValue),
            VemoScopedVariant(maxValue), access);
}

void FfmpegComponentBase::Publish(const wchar_t* name, const VemoVariant& value) { SetPrivateProperty(name, value); }

void FfmpegComponentBase::PublishInt64(const wchar_t* name, int64_t value) {
    SetPrivateProperty(name, VemoScopedVariant(value));
}

// Gives 0 when the property cannot be read, so a caller cannot tell a missing value from a stored
// zero.
int64_t FfmpegComponentBase::ReadInt64(const wchar_t* name) {
    VemoScopedVariant value;
    if (GetPrivateProperty(name, &value) != VEMO_OK) {
        return 0;
    }
    return VariantToInt64(&value);
}

void FfmpegComponentBase::TraceLine(int32_t level, const wchar_t* format, ...) {
    // Without a trace the line is dropped before any formatting is done.
    if (m_pTrace == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatWideV(format, args);
    va_end(args);
    // The file and line are those of this call, the same for each message; m_Scope is what tells
    // the components apart.
    m_pTrace->Trace(L"" __FILE__, __LINE__, level, m_Scope, text.c_str(), nullptr);
}

// pBytes is read only when size is above 0, so it may be null for an empty buffer.
VemoInterfacePtr_T<VemoBuffer> FfmpegComponentBase::MakeBuffer(const uint8_t* pBytes, size_t size) {
    VemoInterfacePtr_T<VemoBuffer> pBuffer;
    // The runtime makes no buffer of 0 bytes: an empty one is a byte cut to none.
    if (!m_pContext || m_pContext->AllocBuffer(VEMO_MEMORY_HOST, std::max<size_t>(size, 1), &pBuffer) != VEMO_OK ||
        !pBuffer || pBuffer->SetSize(size) != VEMO_OK) {
        return {};
    }
    if (size > 0) {
        std::memcpy(pBuffer->GetNative(), pBytes, size);
    }
    return pBuffer;
}

FrameTags FrameTags::CopyFrom(VemoPropertyStorage* pSource, const wchar_t* except) {
    FrameTags tags;
    if (pSource == nullptr) {
        return tags;
    }
    const size_t count = pSource->GetPropertyCount();
    tags.m_Values.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        wchar_t name[kMaxTagNameChars] = {};
        VemoScopedVariant value;
        // A property that cannot be read is skipped and the rest are still copied.
        if (pSource->GetPropertyAt(index, name, kMaxTagNameChars, &value) == VEMO_OK &&
            (except == nullptr || std::wcscmp(name, except) != 0)) {
            tags.m_Values.emplace_back(name, value);
        }
    }
    return tags;
}

void FrameTags::ApplyTo(VemoPropertyStorage* pDestination) const {
    if (pDestination == nullptr) {
        return;
    }
    for (const auto& [name, value] : m_Values) {
        // The result is not looked at: a property the destination refuses does not keep the later
        // ones from being set.
        pDestination->SetProperty(name.c_str(), value);
    }
}

}  // namespace vemo
