#pragma once

#include <cstdint>
#include <string>

#include "VemoPropertyInfo.h"

// The headsets the driver has a settings profile for: the enum of the
// "HeadsetProfile" setting, whose names also name the profile files.
namespace HeadsetProfiles {

// Ended by a null name.
extern const vemo::VemoEnumDescriptionEntry kTable[];

// The entry's name, or null when the value is not in the table.
const wchar_t* NameOf(int64_t value);

// The profile file of a name: each of "+", ",", ".", "/", "\" becomes "_",
// spaces go, ".json" follows ("HTC Vive Focus 3" gives "HTCViveFocus3.json").
std::wstring FileNameOf(const std::wstring& name);

}  // namespace HeadsetProfiles
