#pragma once

// What the device-driver tests share: the recording host behind the
// process-wide host context, and a client whose user and controllers are the
// streaming server's own, over a fake session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceEvent.h"
#include "FakeVRHost.h"
#include "HostContext.h"
#include "NerinUserImpl.h"
#include "ServerFakes.h"
#include "SessionMessages.h"

// The host for the life of a test.
class HostRig {
public:
    HostRig() { HostContext::SetContext(host.Context()); }
    ~HostRig() { HostContext::Clear(); }
    HostRig(const HostRig&) = delete;
    HostRig& operator=(const HostRig&) = delete;

    FakeVRHost host;
};

// A connected client: one user, its controllers made from capabilities.
class ClientRig {
public:
    ClientRig() : m_pSession(new servertest::FakeTarnSession()) {
        m_pUser.Attach(new NerinUserImpl(nullptr, m_pSession.GetPtr(), nullptr));
        m_pUser->Acquire();
    }
    ~ClientRig() { m_pUser->StopSensor(); }
    ClientRig(const ClientRig&) = delete;
    ClientRig& operator=(const ClientRig&) = delete;

    // A controller with the input paths given (each "<id>" + suffix).
    vemo::VemoInterfacePtr_T<nerin::NerinController> AddController(const std::string& id,
                                                                    const std::vector<std::string>& suffixes,
                                                                    const std::string& description = "Oculus6DoF") {
        tarn::TrackableDeviceCaps caps;
        caps.id = id;
        caps.deviceClass = tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER;
        caps.desc = description;
        for (const std::string& suffix : suffixes) {
            caps.inputs.push_back(id + suffix);
        }
        caps.outputs.push_back(id + "/haptic");
        m_pUser->OnDeviceCaps(caps);
        vemo::VemoInterfacePtr_T<nerin::NerinController> pFound;
        for (int32_t i = 0;; ++i) {
            vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
            if (m_pUser->GetController(i, &pController) != VEMO_OK) {
                break;
            }
            if (std::wstring(pController->GetName()) == std::wstring(id.begin(), id.end())) {
                pFound = pController;
            }
        }
        EXPECT_TRUE(pFound) << id;
        return pFound;
    }

    // A device event of the client ({"events":[...]}), as the server hands it to the user.
    void Send(const std::string& json) {
        const std::string bytes = std::string(1, static_cast<char>(tarn::SENSOR_OP_CODE_DEVICE_EVENT)) + json;
        tarn::DeviceEvent event;
        ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << json;
        m_pUser->OnDeviceEvent(event, static_cast<uint32_t>(bytes.size()));
    }
    // One timed value for a path.
    void SendValue(const std::string& path, const std::string& value, int64_t time = 1) {
        Send(R"({"events":[{"id":")" + path + R"(","data":[{"val":)" + value + R"(,"time":)" +
             std::to_string(time) + "}]}]}");
    }

    servertest::FakeTarnSession& Session() { return *m_pSession; }
    NerinUserImpl& User() { return *m_pUser; }

private:
    vemo::VemoInterfacePtr_T<servertest::FakeTarnSession> m_pSession;
    vemo::VemoInterfacePtr_T<NerinUserImpl> m_pUser;
};
