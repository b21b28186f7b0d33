#pragma once

#include <utility>

#include "D3D11StandIn.h"

// One reference to a Direct3D 11 object, released on destruction.
template <class T>
class D3D11Ref {
public:
    D3D11Ref() = default;
    // Takes a reference the caller already holds.
    static D3D11Ref Attach(T* p) {
        D3D11Ref ref;
        ref.m_p = p;
        return ref;
    }
    D3D11Ref(const D3D11Ref& other) : m_p(other.m_p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    D3D11Ref(D3D11Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    D3D11Ref& operator=(D3D11Ref other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~D3D11Ref() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    // The object's interface of type U, referenced; empty when it has none.
    template <class U>
    D3D11Ref<U> Query() const {
        void* pOut = nullptr;
        if (m_p == nullptr || FAILED(m_p->QueryInterface(U::IID(), &pOut))) {
            return {};
        }
        return D3D11Ref<U>::Attach(static_cast<U*>(pOut));
    }
    // For out-parameters: the old object is released first.
    T** Receive() {
        Reset();
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
