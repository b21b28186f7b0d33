#pragma once

#include <string>

namespace vemo {

// The user's folder for local application data, without a trailing slash:
// $LOCALAPPDATA when set, else $XDG_DATA_HOME, else $HOME/.local/share.
// Relative or empty values are passed over; empty when none is left.
std::wstring GetLocalAppDataFolder();

}  // namespace vemo
