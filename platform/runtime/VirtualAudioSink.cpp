/*
 * Gives new inputs no sink, so they only record.
 */
#include "VirtualAudioSink.h"

namespace vemo::runtime {

std::unique_ptr<VirtualAudioSink> CreateVirtualAudioSink() { return nullptr; }

}  // namespace vemo::runtime
