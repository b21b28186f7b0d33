/*
 * Parses the JSON of the hello exchange into commands and builds the payloads of the answers. The
 * sending constructor of the response fills its members first and then writes them out through
 * BuildPayload, while the FromJson methods fill the same kind of members from a parsed root and
 * return true even when some are absent. Both hello readers hand the "Options" object to
 * ReadCommandOptions, which types plain values by their text. The request keeps its codec list out
 * of that path and holds it in a reference-counted object.
 */
#include "HelloCommands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "JSONHelpers.h"
#include "MessageFields.h"

namespace tarn {

namespace {

typedef vemo::JSONParser Parser;
typedef vemo::JSONParser::Node Node;

// Used both to skip the member and to look it up, so the codec list never lands in the generic
// options as well.
constexpr const char* kCodecsOption = "Codecs";

// The whole text as an integer, read like strtoll in base 10: blanks and
// one sign may lead.
bool ReadWholeInteger(std::string_view text, int64_t& value) {
    // std::from_chars takes neither blanks nor a plus sign, so both are stepped over here; a minus
    // sign is left for it to read.
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // Without this check "+-5" would read as -5, because from_chars accepts the minus after
        // the skipped plus.
        if (pos < text.size() && text[pos] == '-') {
            return false;
        }
    }
    const char* last = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data() + pos, last, value);
    // The number must use up the text: "12ms" and "1.5" stop early, an empty text has no digits,
    // and a value beyond 64 bits reports a range error.
    return read.ec == std::errc() && read.ptr == last;
}

// The whole text as a finite-range double (decimal or 0x hexadecimal,
// infinities and NaN as strtod reads them), starting with a digit or '-'.
// The decimal point is always '.', whatever the process locale.
bool ReadWholeDouble(std::string_view text, double& value) {
    // Keeps "inf" and "nan" as text, along with ".5" and "+1.5"; "-inf" does pass and gives
    // negative infinity.
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) {
        return false;
    }
    const bool negative = text[0] == '-';
    std::string_view digits = text.substr(negative ? 1 : 0);
    std::chars_format format = std::chars_format::general;
    // The hex format of from_chars does not know the 0x prefix, so it is cut off after the sign:
    // "-0x1p4" is read as 1p4, which is 16, and negated to -16.
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        format = std::chars_format::hex;
        if (digits.empty() || digits[0] == '-' || digits[0] == '+') {
            return false;
        }
    } else if (negative && !digits.empty() && digits[0] == '-') {
        // The first minus is already cut off, so "--5" would otherwise be read as -5 and negated
        // to 5.
        return false;
    }
    const char* last = digits.data() + digits.size();
    double read = 0.0;
    const std::from_chars_result result = std::from_chars(digits.data(), last, read, format);
    if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    value = negative ? -read : read;
    return true;
}

// A plain JSON value as the variant a property storage keeps.
void ValueToVariant(vemo::JSONParser::Value* pValue, vemo::VemoScopedVariant& variant) {
    // The text alone decides the type, and the comparison is exact, so "True" ends up as a string.
    const std::string& text = pValue->GetValue();
    if (text == "true" || text == "false") {
        variant = vemo::VemoScopedVariant(text == "true");
        return;
    }
    // Integers are tried first, so "3" becomes an int64 and "3.0" a double. "9223372036854775808"
    // is one too large for int64 and falls through to the double, as does "0x10", which gives
    // 16.0.
    int64_t integer = 0;
    if (ReadWholeInteger(text, integer)) {
        variant = vemo::VemoScopedVariant(integer);
        return;
    }
    double number = 0.0;
    if (ReadWholeDouble(text, number)) {
        variant = vemo::VemoScopedVariant(number);
        return;
    }
    variant = vemo::VemoScopedVariant(text.c_str());
}

}  // namespace

void ReadCommandOptions(Node* pOptions, const std::vector<std::string>& skip, CommandOptions& options) {
    // Absent options are no error; the map stays as it was.
    if (pOptions == nullptr) {
        return;
    }
    const size_t count = pOptions->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        vemo::JSONParser::Element* pElement = pOptions->GetElementAt(i, &name);
        if (pElement == nullptr || std::find(skip.begin(), skip.end(), name) != skip.end()) {
            continue;
        }
        vemo::VemoScopedVariant variant;
        if (auto pValue = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>::QueryFrom(pElement)) {
            // A JSON null adds nothing, so an entry already in the map under that name survives.
            if (pValue->IsNull()) {
                continue;
            }
            ValueToVariant(pValue, variant);
        } else if (auto pNode = vemo::VemoInterfacePtr_T<Node>::QueryFrom(pElement)) {
            if (!vemo::JSONNodeToVariant(pNode, &variant)) {
                continue;
            }
        } else {
            continue;
        }
        // Entries are merged without clearing the map first; a name met again overwrites the
        // earlier value.
        options[name] = variant;
    }
}

// ---- HelloRequest

HelloRequest::HelloRequest() : Command(SERVICE_OP_CODE_HELLO) { CreateClientCodecsHolder(&m_pCodecs); }

bool HelloRequest::FromJson(Node* pRoot) {
    // The results of these reads are not looked at, so a missing member does not fail the message.
    // pRoot must not be null, as it is dereferenced below.
    ReadInt32(pRoot, "ProtocolVersion", ProtocolVersion);
    ReadInt32(pRoot, "ProtocolMinVersion", ProtocolMinVersion);
    ReadInt32(pRoot, "MaxDatagramSize", MaxDatagramSize);
    ReadString(pRoot, "DeviceID", DeviceID);
    ReadString(pRoot, "PlatformInfo", PlatformInfo);
    auto pOptions = vemo::VemoInterfacePtr_T<Node>::QueryFrom(pRoot->GetElementByName("Options"));
    if (!pOptions) {
        return true;
    }
    ReadCommandOptions(pOptions, {kCodecsOption}, Options);
    auto pCodecs = vemo::VemoInterfacePtr_T<Node>::QueryFrom(pOptions->GetElementByName(kCodecsOption));
    if (pCodecs) {
        // Reading into a fresh holder means a failed read cannot leave m_pCodecs half changed.
        vemo::VemoInterfacePtr_T<ClientCodecsHolder> pRead;
        // A list that does not read leaves the codecs announced so far.
        if (CreateClientCodecsHolder(&pRead) == VEMO_OK && pRead->FromJson(pCodecs) == VEMO_OK) {
            m_pCodecs = pRead;
        }
    }
    return true;
}

void HelloRequest::GetCodecs(ClientCodecsHolder** ppCodecs) const {
    if (ppCodecs == nullptr) {
        return;
    }
    *ppCodecs = m_pCodecs;
    // Copying the plain pointer adds no reference, so one is taken here for the caller, who has to
    // release it.
    if (*ppCodecs != nullptr) {
        (*ppCodecs)->Acquire();
    }
}

// ---- HelloResponse

HelloResponse::HelloResponse() : Command(SERVICE_OP_CODE_HELLO) {}

HelloResponse::HelloResponse(const std::string& serverName, uint8_t protocolVersion,
                             const std::array<bool, kChannelCount>& channels, uint16_t port, uint32_t datagramSize,
                             const std::vector<std::string>& transports, Node* pOptions)
    : Command(SERVICE_OP_CODE_HELLO),
      ServerName(serverName.empty() ? kDefaultServerName : serverName),
      ProtocolVersion(protocolVersion),
      ChannelsSupported(channels),
      DatagramSize(datagramSize == 0 ? TARN_MAX_DATAGRAM_SIZE : datagramSize),
      Port(port),
      Transports(transports) {
    // The lambda reads the members rather than the parameters of the same meaning, so the default
    // name and datagram size chosen above are what gets written.
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutUInt32(p, n, "ProtocolVersion", ProtocolVersion);
        vemo::JSONPutInt32(p, n, "ProtocolMinVersion", ProtocolMinVersion);
        WriteText(p, n, "ServerName", ServerName);
        WriteTextArray(p, n, "Transports", Transports);
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> pChannels;
        if (p->CreateArray(&pChannels) == VEMO_OK) {
            // A flag's position in the array is its channel number, which is how FromJson reads it
            // back.
            for (bool supported : ChannelsSupported) {
                vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pFlag;
                if (p->CreateValue(&pFlag) == VEMO_OK) {
                    pFlag->SetValueAsBool(supported);
                    pChannels->AddElement(pFlag);
                }
            }
            n->AddElement("ChannelsSupported", pChannels);
        }
        vemo::JSONPutUInt32(p, n, "MaxDatagramSize", MaxDatagramSize);
        vemo::JSONPutUInt32(p, n, "DatagramSize", DatagramSize);
        vemo::JSONPutUInt32(p, n, "Port", Port);
        if (pOptions != nullptr) {
            n->AddElement("Options", pOptions);
        } else {
            vemo::VemoInterfacePtr_T<Node> pEmpty;
            if (p->CreateNode(&pEmpty) == VEMO_OK) {
                n->AddElement("Options", pEmpty);
            }
        }
    });
}

bool HelloResponse::FromJson(Node* pRoot) {
    // Starts from the current value and is narrowed only after a successful read, because the
    // member is 8 bits wide.
    uint32_t version = ProtocolVersion;
    if (ReadUInt32(pRoot, "ProtocolVersion", version)) {
        ProtocolVersion = static_cast<uint8_t>(version);
    }
    ReadInt32(pRoot, "ProtocolMinVersion", ProtocolMinVersion);
    ReadString(pRoot, "ServerName", ServerName);
    // Assigned unconditionally, so earlier transports are replaced whatever the message holds.
    Transports = ReadStringArray(pRoot, "Transports");
    auto pChannels =
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pRoot->GetElementByName("ChannelsSupported"));
    if (pChannels) {
        // Flags beyond the known channels are ignored, and channels beyond a short array keep
        // their value.
        const size_t count = std::min<size_t>(pChannels->GetElementCount(), ChannelsSupported.size());
        for (size_t i = 0; i < count; ++i) {
            auto pFlag = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>::QueryFrom(pChannels->GetElementAt(i));
            // An element that is not a plain value counts as not supported.
            ChannelsSupported[i] = pFlag && pFlag->GetValueAsBool();
        }
    }
    ReadUInt32(pRoot, "MaxDatagramSize", MaxDatagramSize);
    ReadUInt32(pRoot, "DatagramSize", DatagramSize);
    uint32_t port = Port;
    if (ReadUInt32(pRoot, "Port", port)) {
        Port = static_cast<uint16_t>(port);
    }
    // The temporary pointer holds the node until the call returns.
    ReadCommandOptions(vemo::VemoInterfacePtr_T<Node>::QueryFrom(pRoot->GetElementByName("Options")), {}, Options);
    return true;
}

// ---- HelloRefused

HelloRefused::HelloRefused() : Command(SERVICE_OP_CODE_CONNECTION_REFUSED) {
    BuildPayload([](Parser*, Node*) {});
}

// The content is not looked at, so any root is accepted, even null.
bool HelloRefused::FromJson(Node*) { return true; }

}  // namespace tarn
