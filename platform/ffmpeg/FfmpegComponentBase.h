#pragma once

#include <deque>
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

// A component whose outputs wait in a queue until the caller takes them (the
// audio codecs and converters, the video converter). It keeps the rules they
// share: Init once until Terminate, no input once draining, the outputs in
// order and then VEMO_EOF once drained. The derived class does the work, under
// the lock, in the steps below.
template <class OutputT>
class FfmpegQueuedComponent : public FfmpegComponentBase {
public:
    VEMO_RESULT Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) final {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (m_Initialized) {
            return VEMO_ALREADY_INITIALIZED;
        }
        const VEMO_RESULT result = Open(format, width, height);
        if (result != VEMO_OK) {
            return result;
        }
        m_Draining = false;
        m_Initialized = true;
        return VEMO_OK;
    }

    VEMO_RESULT Terminate() final {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Outputs.clear();
        Close();
        m_Initialized = false;
        m_Draining = false;
        return VEMO_OK;
    }

    VEMO_RESULT Drain() final {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (!m_Initialized) {
            return VEMO_NOT_INITIALIZED;
        }
        if (m_Draining) {
            return VEMO_OK;
        }
        m_Draining = true;
        return DrainHeld();
    }

    VEMO_RESULT Flush() final {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (!m_Initialized) {
            return VEMO_NOT_INITIALIZED;
        }
        m_Outputs.clear();
        m_Draining = false;
        return DropHeld();
    }

    VEMO_RESULT SubmitInput(VemoData* pData) final {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (!m_Initialized) {
            return VEMO_NOT_INITIALIZED;
        }
        if (m_Draining) {
            return VEMO_EOF;
        }
        return AcceptInput(pData);
    }

    VEMO_RESULT QueryOutput(VemoData** ppData) final {
        if (ppData == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        *ppData = nullptr;
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (!m_Initialized) {
            return VEMO_NOT_INITIALIZED;
        }
        if (TakeFormatChange()) {
            return VEMO_FORMAT_CHANGED;
        }
        if (m_Outputs.empty()) {
            return m_Draining ? VEMO_EOF : VEMO_REPEAT;
        }
        *ppData = m_Outputs.front().Detach();
        m_Outputs.pop_front();
        return VEMO_OK;
    }

protected:
    using FfmpegComponentBase::FfmpegComponentBase;

    // Reads the properties and makes what the stream needs; on failure the
    // component stays uninitialised.
    virtual VEMO_RESULT Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) = 0;
    // Lets go of what Open made, also after a failed or no Open.
    virtual void Close() = 0;
    // Takes one input; the queue's bound is the derived class's own.
    virtual VEMO_RESULT AcceptInput(VemoData* pData) = 0;
    // The first Drain: what the codec still holds goes to the queue.
    virtual VEMO_RESULT DrainHeld() { return VEMO_OK; }
    // Flush, after the queue was emptied: what the codec holds goes too.
    virtual VEMO_RESULT DropHeld() { return VEMO_OK; }
    // True once for a new output format, told before the outputs that follow.
    virtual bool TakeFormatChange() { return false; }

    std::deque<VemoInterfacePtr_T<OutputT>> m_Outputs;
    bool m_Initialized = false;
    bool m_Draining = false;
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
