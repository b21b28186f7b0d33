#include "ServiceGate.h"

#include <algorithm>

namespace tarn {

namespace {

constexpr uint8_t kServiceChannel = 0;

}  // namespace

ServiceGate::ServiceGate(std::initializer_list<uint8_t> serviceOpcodes) : m_ServiceOpcodes(serviceOpcodes) {}

ServiceRoute ServiceGate::Route(uint8_t channel, const uint8_t* pData, uint64_t size) const {
    if (channel == kServiceChannel) {
        // Without a first byte there is no opcode to look at.
        if (pData == nullptr || size == 0) {
            return ServiceRoute::Drop;
        }
        if (std::find(m_ServiceOpcodes.begin(), m_ServiceOpcodes.end(), pData[0]) != m_ServiceOpcodes.end()) {
            return ServiceRoute::Handle;
        }
    }
    return m_Admitted ? ServiceRoute::Deliver : ServiceRoute::Drop;
}

}  // namespace tarn
