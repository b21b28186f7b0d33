#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "VemoResult.h"

namespace vemo {

// 128-bit interface identifier in the usual GUID layout.
struct VemoGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator==(const VemoGuid& a, const VemoGuid& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
               std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
    }
};

// Declares the identifier of an interface. An interface that declares none
// answers to the identifier of its nearest base that does.
#define VEMO_DECLARE_IID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                 \
    static constexpr ::vemo::VemoGuid IID() {                                       \
        return ::vemo::VemoGuid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};      \
    }

class VemoInterface {
public:
    VEMO_DECLARE_IID(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb)

    virtual uint32_t Acquire() = 0;
    virtual uint32_t Release() = 0;
    virtual VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) = 0;

protected:
    // Objects are destroyed through their counted base, never through a face.
    ~VemoInterface() = default;
};

// The shared reference count of every implementation object.
class VemoInterfaceBase {
public:
    VemoInterfaceBase() = default;
    VemoInterfaceBase(const VemoInterfaceBase&) = delete;
    VemoInterfaceBase& operator=(const VemoInterfaceBase&) = delete;
    // Pure, so that no compiler takes a bare count for the object being deleted.
    virtual ~VemoInterfaceBase() = 0;

    uint32_t AcquireInternal() { return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t ReleaseInternal() {
        const uint32_t before = m_RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) {
            delete this;
        }
        return before - 1;
    }

    virtual uint32_t QueryRefCount() { return m_RefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_RefCount{0};
};

inline VemoInterfaceBase::~VemoInterfaceBase() = default;

// Implements the root operations for a class with one interface I. When I
// is itself an implementation with a list of identities of its own
// (QueryOwnInterface, acquiring on success), identities not answered here are
// passed on to it.
template <class I>
class VemoInterfaceImpl : public I, public VemoInterfaceBase {
public:
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == VemoInterface::IID()) {
            *ppInterface = static_cast<VemoInterface*>(static_cast<I*>(this));
        } else if (iid == I::IID()) {
            *ppInterface = static_cast<I*>(this);
        } else {
            if constexpr (requires(I& object) { object.QueryOwnInterface(iid, ppInterface); }) {
                return I::QueryOwnInterface(iid, ppInterface) == VEMO_OK ? VEMO_OK : VEMO_NO_INTERFACE;
            }
            return VEMO_NO_INTERFACE;
        }
        Acquire();
        return VEMO_OK;
    }

    uint32_t QueryRefCount() override { return VemoInterfaceBase::QueryRefCount(); }
};

// Completes a class C that derives VemoInterfaceBase and several interfaces.
// Every face shares the one count; I is the face that stands for the object.
// C provides its own QueryInterface with its list of identities (and acquires
// on success); the VemoInterface identity is answered here with the I face.
template <class C, class I, class... Args>
class VemoInterfaceMultiImpl final : public C {
public:
    explicit VemoInterfaceMultiImpl(Args... args) : C(std::forward<Args>(args)...) {}

    uint32_t Acquire() override { return this->AcquireInternal(); }
    uint32_t Release() override { return this->ReleaseInternal(); }

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == VemoInterface::IID()) {
            *ppInterface = static_cast<VemoInterface*>(static_cast<I*>(this));
            Acquire();
            return VEMO_OK;
        }
        return C::QueryInterface(iid, ppInterface) == VEMO_OK ? VEMO_OK : VEMO_NO_INTERFACE;
    }
};

// Holds one acquired reference to an interface object.
template <class T>
class VemoInterfacePtr_T {
public:
    VemoInterfacePtr_T() = default;
    VemoInterfacePtr_T(T* p) : m_pInterface(p) {  // NOLINT: implicit by design
        if (m_pInterface != nullptr) {
            m_pInterface->Acquire();
        }
    }
    VemoInterfacePtr_T(const VemoInterfacePtr_T& other) : VemoInterfacePtr_T(other.m_pInterface) {}
    VemoInterfacePtr_T(VemoInterfacePtr_T&& other) noexcept : m_pInterface(other.m_pInterface) {
        other.m_pInterface = nullptr;
    }
    ~VemoInterfacePtr_T() { Reset(); }

    // Queries T from any interface; null on a null source or any failure.
    template <class U>
    static VemoInterfacePtr_T QueryFrom(U* pSource) {
        VemoInterfacePtr_T result;
        if (pSource != nullptr) {
            void* pOut = nullptr;
            if (pSource->QueryInterface(T::IID(), &pOut) == VEMO_OK) {
                result.m_pInterface = static_cast<T*>(pOut);  // takes over the query's reference
            }
        }
        return result;
    }
    template <class U>
    static VemoInterfacePtr_T QueryFrom(const VemoInterfacePtr_T<U>& source) {
        return QueryFrom(source.GetPtr());
    }

    VemoInterfacePtr_T& operator=(T* p) {
        if (p != m_pInterface) {
            T* pOld = m_pInterface;
            m_pInterface = p;
            if (p != nullptr) {
                p->Acquire();  // before the old one goes: it may be the same object
            }
            if (pOld != nullptr) {
                pOld->Release();
            }
        }
        return *this;
    }
    VemoInterfacePtr_T& operator=(const VemoInterfacePtr_T& other) { return *this = other.m_pInterface; }
    VemoInterfacePtr_T& operator=(VemoInterfacePtr_T&& other) noexcept {
        if (this != std::addressof(other)) {
            T* pOld = m_pInterface;
            m_pInterface = other.m_pInterface;
            other.m_pInterface = nullptr;
            if (pOld != nullptr) {
                pOld->Release();
            }
        }
        return *this;
    }

    // For use as the out parameter of a creating or querying call.
    T** operator&() {
        Reset();
        return &m_pInterface;
    }

    // Takes over a reference without acquiring / hands the reference out.
    void Attach(T* p) {
        Reset();
        m_pInterface = p;
    }
    T* Detach() {
        T* p = m_pInterface;
        m_pInterface = nullptr;
        return p;
    }
    void Reset() {
        if (m_pInterface != nullptr) {
            T* p = m_pInterface;
            m_pInterface = nullptr;
            p->Release();
        }
    }

    T* GetPtr() const { return m_pInterface; }
    T* operator->() const { return m_pInterface; }
    operator T*() const { return m_pInterface; }  // NOLINT: raw read access
    explicit operator bool() const { return m_pInterface != nullptr; }

private:
    T* m_pInterface = nullptr;
};

typedef VemoInterfacePtr_T<VemoInterface> VemoInterfacePtr;

// Hands a new object (count 0) to the caller with its only reference.
template <class T, class I>
VEMO_RESULT VemoCreateAcquired(T* pObject, I** ppOut) {
    if (ppOut == nullptr) {
        delete pObject;
        return VEMO_INVALID_ARG;
    }
    *ppOut = pObject;
    pObject->Acquire();
    return VEMO_OK;
}

}  // namespace vemo
