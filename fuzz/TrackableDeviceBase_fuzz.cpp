// Feeds client device events to a pose manager, as the sensors channel does:
// every "/hmd/pose" element that parses is stored, derived from the one
// before, and searched for; nothing the client sends may crash it or grow it
// past its bound.
#include <cstddef>
#include <cstdint>

#include "DeviceEvent.h"
#include "TrackableDeviceBase.h"

namespace {

int64_t g_Now = 0;
int64_t Clock() { return g_Now += 111111; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TrackableDevice* pManager = [] {
        auto* p = new TrackableDevice("/hmd", Clock);
        p->Acquire();
        return p;
    }();
    tarn::DeviceEvent event;
    if (!event.Parse(data, size)) {
        return 0;
    }
    pManager->OnDeviceEvent(event);
    nerin::NerinPose pose;
    pManager->GetPose(&pose);
    nerin::NerinTrackedPose found;
    nerin::NerinPoseQuery query;
    query.mask = nerin::NERIN_QUERY_FRAME_ID;
    query.frameId = pose.frameId;
    pManager->FindPose(query, &found);
    query.mask = nerin::NERIN_POSE_ORIENT | nerin::NERIN_POSE_POS;
    std::copy(pose.orient, pose.orient + 4, query.orient);
    std::copy(pose.pos, pose.pos + 3, query.pos);
    pManager->FindPose(query, &found);
    if (pManager->GetPoseCount() > TrackableDeviceBase::kMaxRecentPoses) {
        __builtin_trap();
    }
    return 0;
}
