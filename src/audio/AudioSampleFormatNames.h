#pragma once

#include "VemoPropertyStorageInterface.h"

namespace tarn {

// The names the audio pipelines' "In_SampleFormat" properties give their
// values (the runtime's sample formats), ended by a null name.
inline constexpr vemo::VemoEnumDescriptionEntry kSampleFormatNames[] = {
    {-1, L"UNKNOWN"}, {0, L"U8"},  {1, L"S16"},  {2, L"S32"},  {3, L"FLT"},  {4, L"DBL"},
    {5, L"U8P"},      {6, L"S16P"}, {7, L"S32P"}, {8, L"FLTP"}, {9, L"DBLP"}, {0, nullptr},
};

}  // namespace tarn
