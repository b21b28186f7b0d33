#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// What both sides of the flow-control protocol agree on: how a version maps
// channels to numbering slots, and the id arithmetic.
struct FlowCtrlSlots {
    static constexpr uint8_t kControlChannel = 255;
    static constexpr size_t kSlotCount = 9;
    static constexpr int kNoSlot = -1;

    // Versions other than 2 and 3 behave as version 1.
    static constexpr uint32_t Effective(uint32_t version) { return (version == 2 || version == 3) ? version : 1; }

    // Version 1 numbers every channel in one slot; version 2 gives channels 2
    // and 3 a slot of their own; version 3 one slot per channel 0 to 8.
    static constexpr int Slot(uint32_t version, uint8_t channel) {
        switch (Effective(version)) {
            case 2:
                return (channel == 2 || channel == 3) ? 2 : 0;
            case 3:
                return channel < kSlotCount ? channel : kNoSlot;
            default:
                return 0;
        }
    }

    static constexpr uint8_t HighestSlot(uint32_t version) {
        return Effective(version) == 3 ? 8 : Effective(version) == 2 ? 2 : 0;
    }

    // Wrap-around distance from one id to another, in -32768..32768.
    static constexpr int32_t Distance(uint16_t from, uint16_t to) {
        int32_t d = static_cast<int32_t>(to) - static_cast<int32_t>(from);
        if (d > 32767) {
            d -= 65536;
        } else if (d < -32767) {
            d += 65536;
        }
        return d;
    }
};

}  // namespace tarn
