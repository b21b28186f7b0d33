/*
 * Holds what a client announced about one input device and passes values both ways. InitCaps
 * stores the identifier and paths, OnInputEvent turns the client's JSON values into variants for
 * the controller callbacks, and SendDeviceEvent hands output events to the user. m_Lock guards the
 * name, status, paths and user pointer; callbacks and the user are called with it released, on
 * copies taken beforehand.
 */
#include "NerinInputImpl.h"

#include <algorithm>
#include <cstdlib>

#include "DeviceEvent.h"
#include "JSONHelpers.h"
#include "NerinUserImpl.h"
#include "SessionMessages.h"
#include "StringUtils.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"

namespace {

constexpr const wchar_t* kDescription = L"Description";

// A client's input value: a number (float), true or false, a text, an
// [x, y] pair (a stick), or a framework variant {"Type", "Val"}.
bool InputValueToVariant(vemo::JSONParser::Element* pElement, vemo::VemoVariant* pValue) {
    if (auto pNode = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>::QueryFrom(pElement)) {
        return vemo::JSONNodeToVariant(pNode.GetPtr(), pValue);
    }
    if (auto pArray = vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pElement)) {
        // An array is requested as a 2D float point, so a stick's [0.5, -1] becomes one value, not
        // two.
        pValue->type = vemo::VEMO_VARIANT_FLOAT_POINT2D;
        return vemo::JSONElementToVariant(pElement, pValue);
    }
    auto pText = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>::QueryFrom(pElement);
    if (!pText || pText->IsNull()) {
        return false;
    }
    const std::string& text = pText->GetValue();
    // Only these exact spellings become a bool; "True" is no number either and ends as a string.
    if (text == "true" || text == "false") {
        pValue->type = vemo::VEMO_VARIANT_BOOL;
        pValue->boolValue = text == "true";
        return true;
    }
    char* pEnd = nullptr;
    const float number = std::strtof(text.c_str(), &pEnd);
    // The number must use up the whole text: "1.5" becomes a float, while "1.5x" stops early and
    // stays a string. Empty text is ruled out first, since there the end pointer would match too.
    if (!text.empty() && pEnd == text.c_str() + text.size()) {
        pValue->type = vemo::VEMO_VARIANT_FLOAT;
        pValue->floatValue = number;
        return true;
    }
    return vemo::VariantAssignString(pValue, text.c_str()) == VEMO_OK;
}

}  // namespace

NerinInputImpl::NerinInputImpl(NerinUserImpl* pUser, int32_t deviceClass) : m_DeviceClass(deviceClass), m_pUser(pUser) {
    m_PropertiesInfo[kDescription] = std::make_shared<vemo::VemoPropertyInfoImpl>(
        kDescription, L"Device description", vemo::VEMO_VARIANT_STRING, 0, vemo::VemoScopedVariant(""),
        vemo::VemoVariant{}, vemo::VemoVariant{}, vemo::VEMO_PROPERTY_ACCESS_READ | vemo::VEMO_PROPERTY_ACCESS_WRITE);
}

VEMO_RESULT NerinInputImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinController::IID() ||
        iid == nerin::NerinDevice::IID()) {
        *ppInterface = static_cast<nerin::NerinController*>(this);
        Acquire();
        return VEMO_OK;
    }
    // Derived classes only fill in the pointer; the reference is counted here, so they must not
    // acquire it themselves.
    if (QueryExtraInterface(iid, ppInterface)) {
        Acquire();
        return VEMO_OK;
    }
    return QueryOwnInterface(iid, ppInterface);
}

bool NerinInputImpl::QueryExtraInterface(const vemo::VemoGuid&, void**) { return false; }

const wchar_t* NerinInputImpl::GetName() {
    vemo::VemoLock lock(m_Lock);
    return NerinBaseImpl::GetName();
}

VEMO_RESULT NerinInputImpl::SetName(const wchar_t* name) {
    vemo::VemoLock lock(m_Lock);
    return NerinBaseImpl::SetName(name);
}

VEMO_RESULT NerinInputImpl::GetStatus() {
    vemo::VemoLock lock(m_Lock);
    return m_Status;
}

void NerinInputImpl::SetDeviceStatus(uint32_t status) {
    vemo::VemoLock lock(m_Lock);
    m_Status = status;
}

VEMO_RESULT NerinInputImpl::AddCallback(nerin::NerinControllerCallback* pCallback) {
    return m_Callbacks.AddCallback(pCallback);
}

VEMO_RESULT NerinInputImpl::RemoveCallback(nerin::NerinControllerCallback* pCallback) {
    return m_Callbacks.RemoveCallback(pCallback);
}

VEMO_RESULT NerinInputImpl::SendDeviceEvent(const char* path, const vemo::VemoVariant& value, uint64_t flags) {
    if (path == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The user is copied under the lock and called after it is released, so a concurrent
    // DetachUser cannot change the pointer between the test and the call.
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    {
        vemo::VemoLock lock(m_Lock);
        pUser = m_pUser;
    }
    if (!pUser) {
        // A detached device drops the event and still reports success.
        return VEMO_OK;
    }
    return static_cast<NerinUserImpl*>(pUser.GetPtr())->SendDeviceEvent(path, value, flags);
}

VEMO_RESULT NerinInputImpl::InitCaps(const tarn::TrackableDeviceCaps& caps) {
    {
        vemo::VemoLock lock(m_Lock);
        // The base SetName is called directly because this scope already holds the lock that the
        // device's own SetName takes. The scope ends before SetProperty.
        NerinBaseImpl::SetName(vemo::ConvertUtf8ToUtf16(caps.id).c_str());
        m_DeviceId = caps.id;
        m_Inputs = caps.inputs;
        m_Outputs = caps.outputs;
    }
    return SetProperty(kDescription, vemo::VemoScopedVariant(caps.desc.c_str()));
}

void NerinInputImpl::OnInputEvent(const tarn::DeviceEvent& event) {
    // Paths and callbacks are copied once per event, so a callback added while it is being
    // delivered first hears the next one.
    const std::vector<std::string> inputs = GetInputs();
    std::vector<nerin::NerinControllerCallback*> callbacks;
    m_Callbacks.GetCallbacks(callbacks);
    if (callbacks.empty()) {
        return;
    }
    for (const tarn::DeviceEvent::Entry& entry : event.GetEntries()) {
        // The event can carry entries of other devices; only identifiers among this device's input
        // paths go on.
        if (std::find(inputs.begin(), inputs.end(), entry.id) == inputs.end()) {
            continue;
        }
        for (const tarn::DeviceEvent::DataElement& element : entry.data) {
            vemo::JSONParser::Element* pValue = nullptr;
            uint64_t flags = 0;
            int64_t time = 0;
            element.Get(&pValue, flags, time);
            vemo::VemoScopedVariant value;
            // A value that cannot be converted is skipped alone; later elements of the same entry
            // are still delivered.
            if (pValue == nullptr || !InputValueToVariant(pValue, &value)) {
                continue;
            }
            for (nerin::NerinControllerCallback* pCallback : callbacks) {
                pCallback->OnControllerInput(entry.id.c_str(), value);
            }
        }
    }
}

std::string NerinInputImpl::GetDeviceId() {
    vemo::VemoLock lock(m_Lock);
    return m_DeviceId;
}

std::vector<std::string> NerinInputImpl::GetInputs() {
    vemo::VemoLock lock(m_Lock);
    return m_Inputs;
}

std::vector<std::string> NerinInputImpl::GetOutputs() {
    vemo::VemoLock lock(m_Lock);
    return m_Outputs;
}

void NerinInputImpl::DetachUser() {
    vemo::VemoLock lock(m_Lock);
    m_pUser = nullptr;
}
