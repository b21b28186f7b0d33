/*
 * Turns hello and profiling fields into service messages and reads the server's messages back into
 * fields. The builders collect a JSON object and pass it to Frame, which puts the opcode in front.
 * The readers check the opcode, let ReadObject cut the JSON out of the message, and then convert
 * member by member with helpers that accept several JSON types. Nothing is kept between calls, and
 * a message that cannot be read gives an empty optional.
 */
#include "ClientCommands.h"

#include <algorithm>
#include <cstring>

#include "ProbeChecksum.h"

namespace tarn::client {

namespace {

// dump() without arguments writes no spaces, and nlohmann::json keeps object keys sorted, so the
// order in which callers list the members does not matter.
std::vector<uint8_t> Frame(uint8_t opcode, const nlohmann::json& object) {
    const std::string text = object.dump();
    std::vector<uint8_t> message;
    message.reserve(text.size() + 1);
    message.push_back(opcode);
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

// Numbers may come as JSON numbers or as their text.
int64_t ReadInt(const nlohmann::json& object, const char* key, int64_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if (it->is_number_integer() || it->is_number_unsigned()) {
        return it->get<int64_t>();
    }
    if (it->is_number_float()) {
        // The cast drops the fraction: 2.9 is read as 2.
        return static_cast<int64_t>(it->get<double>());
    }
    if (it->is_string()) {
        // Text is read up to its first non-digit, so "1200" gives 1200 and "12ab" gives 12. Text
        // without a leading number gives 0, not the fallback.
        return std::strtoll(it->get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? 1 : 0;
    }
    // Reached for null, arrays and objects.
    return fallback;
}

std::string ReadString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    // A value of another type is kept as its JSON text, so the number 7 becomes "7".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Numbers count as set when they are not zero, and text by the number it starts with: "1" is true,
// "0" and "yes" are false.
bool ReadFlag(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10) != 0;
    }
    return false;
}

}  // namespace

std::vector<uint8_t> ClientCommands::HelloRequest(uint8_t opcode, const HelloRequestFields& fields) {
    // Anything but an object is replaced by an empty one, because setting a member by key on an
    // array or a string throws.
    nlohmann::json options = fields.options.is_object() ? fields.options : nlohmann::json::object();
    if (fields.profileNetwork) {
        // Overwrites a "ProfileNetwork" the caller put into the options; with the flag off, the
        // caller's value stays.
        options["ProfileNetwork"] = true;
    }
    nlohmann::json object = {
        {"DeviceID", fields.deviceId},
        {"MaxDatagramSize", fields.maxDatagramSize},
        {"PlatformInfo", fields.platformInfo},
        {"ProtocolMinVersion", fields.protocolMinVersion},
        {"ProtocolVersion", fields.protocolVersion},
    };
    if (!options.empty()) {
        object["Options"] = options;
    }
    return Frame(opcode, object);
}

std::vector<uint8_t> ClientCommands::ProfilingProbe(uint32_t seqNum, uint32_t datagramSize,
                                                    const std::string& deviceId) {
    const nlohmann::json object = {
        {"DeviceID", deviceId},       {"MaxDatagramSize", datagramSize}, {"ProtocolMinVersion", 1},
        {"ProtocolVersion", 3},       {"SeqNum", seqNum},
    };
    std::vector<uint8_t> probe = Frame(SERVICE_OP_CODE_PROFILING_DOWNSTREAM, object);
    // The whole probe is one datagram: header + message = datagramSize.
    const size_t length = std::max<size_t>(datagramSize, DatagramHeader::kSize) - DatagramHeader::kSize;
    // Two bytes are kept for the checksum: a message of 95 bytes needs a length of at least 97. A
    // size too small for the JSON gives an empty vector, which the caller has to check for.
    if (probe.size() + 2 > length) {
        return {};
    }
    // The padding comes first because the checksum takes the last two bytes of the finished
    // length.
    probe.resize(length, 'A');
    SetProbeChecksum(probe.data(), probe.size());
    return probe;
}

std::vector<uint8_t> ClientCommands::ProfilingResponse(uint8_t opcode, uint32_t seqNum, uint32_t maxRecDatagramSize) {
    return Frame(opcode, nlohmann::json{{"MaxRecDatagramSize", maxRecDatagramSize}, {"SeqNum", seqNum}});
}

std::optional<nlohmann::json> ClientCommands::ReadObject(const uint8_t* pMessage, size_t size) {
    // One byte of opcode and at least one of text are needed.
    if (pMessage == nullptr || size < 2) {
        return std::nullopt;
    }
    const char* begin = reinterpret_cast<const char*>(pMessage) + 1;
    const char* end = reinterpret_cast<const char*>(pMessage) + size;
    const char* open = std::find(begin, end, '{');
    if (open == end) {
        return std::nullopt;
    }
    // The texts carry no escapes: a quote always opens or closes a string.
    int depth = 0;
    bool inString = false;
    const char* close = nullptr;
    // Finds the brace that closes the first object, counting braces and brackets together and
    // skipping those inside strings. In {"a":{"b":1}}AA the depth goes 1, 2, 1, 0, so the scan
    // stops before the padding. Mismatched pairs are left for the parser to refuse.
    for (const char* p = open; p < end && close == nullptr; ++p) {
        if (*p == '"') {
            inString = !inString;
        } else if (!inString && (*p == '{' || *p == '[')) {
            ++depth;
        } else if (!inString && (*p == '}' || *p == ']')) {
            if (--depth == 0) {
                close = p;
            }
        }
    }
    if (close == nullptr) {
        return std::nullopt;
    }
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // tested next.
    nlohmann::json object = nlohmann::json::parse(open, close + 1, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    return object;
}

// pMessage may be null only with size 0, since the opcode is read before ReadObject tests the
// pointer. Missing members do not refuse the response: numbers become 0, names empty and flags
// false.
std::optional<HelloResponseFields> ClientCommands::ReadHelloResponse(const uint8_t* pMessage, size_t size) {
    if (size < 1 || pMessage[0] != SERVICE_OP_CODE_HELLO) {
        return std::nullopt;
    }
    std::optional<nlohmann::json> object = ReadObject(pMessage, size);
    if (!object) {
        return std::nullopt;
    }
    HelloResponseFields fields;
    fields.protocolVersion = static_cast<int32_t>(ReadInt(*object, "ProtocolVersion", 0));
    fields.protocolMinVersion = static_cast<int32_t>(ReadInt(*object, "ProtocolMinVersion", 0));
    fields.serverName = ReadString(*object, "ServerName");
    fields.maxDatagramSize = static_cast<uint32_t>(ReadInt(*object, "MaxDatagramSize", 0));
    fields.datagramSize = static_cast<uint32_t>(ReadInt(*object, "DatagramSize", 0));
    fields.port = static_cast<uint16_t>(ReadInt(*object, "Port", 0));
    if (const auto it = object->find("Transports"); it != object->end() && it->is_array()) {
        for (const nlohmann::json& transport : *it) {
            fields.transports.push_back(transport.is_string() ? transport.get<std::string>() : transport.dump());
        }
    }
    if (const auto it = object->find("ChannelsSupported"); it != object->end() && it->is_array()) {
        // Both limits are needed: a longer array is cut to the flags there is room for, and a
        // shorter one leaves the rest false.
        for (size_t i = 0; i < it->size() && i < fields.channelsSupported.size(); ++i) {
            fields.channelsSupported[i] = ReadFlag((*it)[i]);
        }
    }
    if (const auto it = object->find("Options"); it != object->end() && it->is_object()) {
        fields.options = *it;
    }
    // Has to stay last, as the move empties the object the lines above read from.
    fields.json = std::move(*object);
    return fields;
}

std::optional<ProfilingFields> ClientCommands::ReadProfiling(const uint8_t* pMessage, size_t size) {
    // The range test relies on the four profiling opcodes being consecutive, from DOWNSTREAM to
    // NACK.
    if (size < 1 || pMessage[0] < SERVICE_OP_CODE_PROFILING_DOWNSTREAM ||
        pMessage[0] > SERVICE_OP_CODE_PROFILING_NACK) {
        return std::nullopt;
    }
    std::optional<nlohmann::json> object = ReadObject(pMessage, size);
    if (!object) {
        return std::nullopt;
    }
    ProfilingFields fields;
    fields.opcode = pMessage[0];
    fields.messageBytes = size;
    fields.seqNum = static_cast<uint32_t>(ReadInt(*object, "SeqNum", 0));
    fields.maxDatagramSize = static_cast<uint32_t>(ReadInt(*object, "MaxDatagramSize", 0));
    fields.maxRecDatagramSize = static_cast<uint32_t>(ReadInt(*object, "MaxRecDatagramSize", 0));
    // Acknowledgements and refusals keep the default of true. A probe with a wrong checksum is
    // still returned, with checksumOk false, so callers must look at the flag.
    if (fields.opcode == SERVICE_OP_CODE_PROFILING_UPSTREAM || fields.opcode == SERVICE_OP_CODE_PROFILING_DOWNSTREAM) {
        fields.checksumOk = VerifyProbeChecksum(pMessage, size);
    }
    return fields;
}

}  // namespace tarn::client
