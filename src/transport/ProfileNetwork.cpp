/*
 * Reads and writes the JSON of link-profiling probes and their answers. The sending constructors
 * set the members and then build the payload from them, and FromJson fills the members on the
 * receiving side. The checksum is a separate step on the finished message bytes, forwarded to the
 * shared probe functions.
 */
#include "ProfileNetwork.h"

#include "JSONHelpers.h"
#include "MessageFields.h"
#include "ProbeChecksum.h"

namespace tarn {

namespace {

typedef vemo::JSONParser Parser;
typedef vemo::JSONParser::Node Node;

// The result is null when there is no such object, and ReadCommandOptions then leaves the map
// alone.
vemo::VemoInterfacePtr_T<Node> FindOptions(Node* pRoot) {
    return vemo::VemoInterfacePtr_T<Node>::QueryFrom(pRoot->GetElementByName("Options"));
}

}  // namespace

// ---- ProfileNetwork

bool ProfileNetwork::FromJson(Node* pRoot) {
    ReadInt32(pRoot, "ProtocolVersion", ProtocolVersion);
    ReadInt32(pRoot, "ProtocolMinVersion", ProtocolMinVersion);
    ReadUInt32(pRoot, "MaxDatagramSize", MaxDatagramSize);
    ReadUInt32(pRoot, "SeqNum", SeqNum);
    ReadString(pRoot, "Padding", Padding);
    ReadString(pRoot, "DeviceID", DeviceID);
    ReadCommandOptions(FindOptions(pRoot), {}, Options);
    return true;
}

uint16_t ProfileNetwork::ComputeChecksum(const uint8_t* pData, size_t size) const {
    return ComputeProbeChecksum(pData, size);
}

// Calls the shared function directly rather than the virtual ComputeChecksum, as VerifyChecksum
// does too; a subclass that changes the algorithm has to override all three.
void ProfileNetwork::SetChecksum(uint8_t* pMessage, size_t size) const { SetProbeChecksum(pMessage, size); }

bool ProfileNetwork::VerifyChecksum(const uint8_t* pMessage, size_t size) const {
    return VerifyProbeChecksum(pMessage, size);
}

// Writes the members as they are at the time of the call, so constructors call it last. Options
// are not written.
void ProfileNetwork::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt32(p, n, "ProtocolVersion", ProtocolVersion);
        vemo::JSONPutInt32(p, n, "ProtocolMinVersion", ProtocolMinVersion);
        vemo::JSONPutUInt32(p, n, "MaxDatagramSize", MaxDatagramSize);
        vemo::JSONPutUInt32(p, n, "SeqNum", SeqNum);
        // Empty text adds no member at all, which keeps the probe from growing by an unused name.
        if (!Padding.empty()) {
            WriteText(p, n, "Padding", Padding);
        }
        if (!DeviceID.empty()) {
            WriteText(p, n, "DeviceID", DeviceID);
        }
    });
}

ProfileNetworkDownStream::ProfileNetworkDownStream(uint32_t seqNum, uint32_t maxDatagramSize,
                                                   const std::string& deviceId)
    : ProfileNetwork(SERVICE_OP_CODE_PROFILING_DOWNSTREAM) {
    // These belong to the base class, so they are assigned in the body instead of the initializer
    // list.
    SeqNum = seqNum;
    MaxDatagramSize = maxDatagramSize;
    DeviceID = deviceId;
    Serialize();
}

ProfileNetworkUpStream::ProfileNetworkUpStream(uint32_t seqNum, uint32_t maxDatagramSize,
                                               const std::string& padding)
    : ProfileNetwork(SERVICE_OP_CODE_PROFILING_UPSTREAM) {
    SeqNum = seqNum;
    MaxDatagramSize = maxDatagramSize;
    Padding = padding;
    Serialize();
}

// ---- ProfileNetworkResponse

ProfileNetworkResponse::ProfileNetworkResponse(uint8_t code, uint32_t seqNum, uint32_t maxRecDatagramSize)
    : Command(code), SeqNum(seqNum), MaxRecDatagramSize(maxRecDatagramSize) {
    // Runs after the initializer list, so both members already hold the values to send.
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutUInt32(p, n, "SeqNum", SeqNum);
        vemo::JSONPutUInt32(p, n, "MaxRecDatagramSize", MaxRecDatagramSize);
    });
}

bool ProfileNetworkResponse::FromJson(Node* pRoot) {
    ReadUInt32(pRoot, "SeqNum", SeqNum);
    // Kept as the peer wrote it; ClampPeerDatagramSize is what brings such a number into the
    // usable range.
    ReadUInt32(pRoot, "MaxRecDatagramSize", MaxRecDatagramSize);
    ReadCommandOptions(FindOptions(pRoot), {}, Options);
    return true;
}

}  // namespace tarn
