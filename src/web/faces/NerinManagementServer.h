#pragma once

#include <cstdint>

#include "NerinManagementServerCallback.h"
#include "VemoPropertyStorage.h"

namespace nerin {

// The streaming server's own HTTP front end: statistics, users, the
// properties of its components, save, restart and exit. Configured by its
// properties "WebRoot", "Default", "Port" and "BindInterface"; it listens
// only once an embedding application starts it.
class NerinManagementServer : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0x876106ee, 0xbad3, 0x433a, 0x98, 0xfc, 0x1e, 0x1b, 0xd0, 0x6e, 0x3e, 0xd4)

    enum Event : int32_t {
        kEventStop = 0,
        kEventRestart = 1,
    };

    // 0 listening (or already running); 4 without a web root or default
    // resource; 1 when the web server cannot be made or started.
    virtual VEMO_RESULT Start() = 0;
    // 0 always.
    virtual VEMO_RESULT Stop() = 0;
    // Null 4; already present 12; absent 11.
    virtual VEMO_RESULT RegisterCallback(NerinManagementServerCallback* pCallback) = 0;
    virtual VEMO_RESULT UnregisterCallback(NerinManagementServerCallback* pCallback) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;

protected:
    ~NerinManagementServer() = default;
};

}  // namespace nerin
