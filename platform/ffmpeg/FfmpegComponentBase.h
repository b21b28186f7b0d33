#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoRuntime.h"
#include "VemoVariant.h"

namespace vemo {

// What every component on FFmpeg shares: its context, its declared
// properties, one lock over its state and properties (the video pipeline
// submits on the host's thread and queries on its poller thread), and the
// trace it writes through (the runtime's own, handed in by the creator).
class FfmpegComponentBase : public VemoInterfaceImpl<VemoPropertyStorageExImpl<VemoComponent>> {
public:
    VEMO_RESULT SetProperty(const wchar_t* name, VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, VemoVariant* pValue) override;
    VEMO_RESULT ReInit(int32_t width, int32_t height) override;
    VemoContext* GetContext() override { return m_pContext; }

protected:
    FfmpegComponentBase(VemoContext* pContext, VemoTrace* pTrace, const wchar_t* scope);
    ~FfmpegComponentBase() override;

    void Declare(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                 const VemoVariant& defaultValue, const VemoVariant& minValue, const VemoVariant& maxValue,
                 uint32_t access = VEMO_PROPERTY_ACCESS_FULL);
    void DeclareInt64(const wchar_t* name, const wchar_t* description, int64_t defaultValue, int64_t minValue,
                      int64_t maxValue, uint32_t access = VEMO_PROPERTY_ACCESS_FULL);
    // A value the component publishes (read access only for the caller).
    void Publish(const wchar_t* name, const VemoVariant& value);
    void PublishInt64(const wchar_t* name, int64_t value);
    int64_t ReadInt64(const wchar_t* name);

    // Formats with the project's wide rules and writes one line.
    void TraceLine(int32_t level, const wchar_t* format, ...);

    // A buffer in host memory holding the bytes; null when allocation fails.
    VemoInterfacePtr_T<VemoBuffer> MakeBuffer(const uint8_t* pBytes, size_t size);

    int32_t m_InitWidth = 0;
    int32_t m_InitHeight = 0;
    VEMO_SURFACE_FORMAT m_InitFormat = VEMO_SURFACE_UNKNOWN;

    std::recursive_mutex m_Lock;
    VemoInterfacePtr_T<VemoContext> m_pContext;

private:
    VemoTrace* m_pTrace;
    const wchar_t* m_Scope;
};

// The named properties of a data object, copied so that the object itself
// may change or go (the frame tags on their way through a codec).
class FrameTags {
public:
    // All but the one named `except` (may be null).
    static FrameTags CopyFrom(VemoPropertyStorage* pSource, const wchar_t* except = nullptr);
    void ApplyTo(VemoPropertyStorage* pDestination) const;

private:
    std::vector<std::pair<std::wstring, VemoScopedVariant>> m_Values;
};

}  // namespace vemo
