#include "DeviceEvent.h"

#include <array>

#include "JSONHelpers.h"
#include "MessageFields.h"

namespace tarn {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> ArrayPtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> ValuePtr;

// The arrays of a pose in the order of their validity bits.
struct PoseArray {
    const char* name;
    uint32_t bit;
    size_t count;
};

constexpr std::array<PoseArray, 6> kPoseArrays{{
    {"orient", vemo::Pose::POSE_VALID_ORIENT, 4},
    {"pos", vemo::Pose::POSE_VALID_POS, 3},
    {"orientV", vemo::Pose::POSE_VALID_ORIENT_V, 3},
    {"posV", vemo::Pose::POSE_VALID_POS_V, 3},
    {"orientA", vemo::Pose::POSE_VALID_ORIENT_A, 3},
    {"posA", vemo::Pose::POSE_VALID_POS_A, 3},
}};

template <class P>
auto* ArrayOf(P& pose, uint32_t bit) {
    switch (bit) {
        case vemo::Pose::POSE_VALID_ORIENT: return pose.orient;
        case vemo::Pose::POSE_VALID_POS: return pose.pos;
        case vemo::Pose::POSE_VALID_ORIENT_V: return pose.orientV;
        case vemo::Pose::POSE_VALID_POS_V: return pose.posV;
        case vemo::Pose::POSE_VALID_ORIENT_A: return pose.orientA;
        default: return pose.posA;
    }
}

}  // namespace

// ---- DataElement

DeviceEvent::DataElement::DataElement(vemo::JSONParser::Element* pValue, uint64_t flags, vemo::JSONParser* pParser)
    : m_parser(pParser) {
    if (pParser == nullptr || pParser->CreateNode(&m_node) != VEMO_OK) {
        return;
    }
    if (flags != 0) {
        vemo::JSONPutUInt64(pParser, m_node, "flags", flags);
    }
    m_node->AddElement("val", pValue);
}

DeviceEvent::DataElement::DataElement(vemo::JSONParser::Node* pNode, vemo::JSONParser* pParser)
    : m_node(pNode), m_parser(pParser) {}

void DeviceEvent::DataElement::Get(vemo::JSONParser::Element** ppValue, uint64_t& flags, int64_t& time) const {
    flags = 0;
    time = -1;
    if (ppValue != nullptr) {
        *ppValue = nullptr;
    }
    if (!m_node) {
        return;
    }
    ReadInt64(m_node, "time", time);
    ReadUInt64(m_node, "flags", flags);
    if (ppValue != nullptr) {
        *ppValue = m_node->GetElementByName("val");
    }
}

void DeviceEvent::DataElement::GetNode(vemo::JSONParser::Node** ppNode) const {
    if (ppNode != nullptr) {
        *ppNode = m_node;
    }
}

// ---- Pose

bool DeviceEvent::Pose::FromJson(vemo::JSONParser::Element* pElement) {
    const NodePtr node = NodePtr::QueryFrom(pElement);
    if (!node) {
        return false;
    }
    int64_t index = static_cast<int64_t>(frmIdx);
    const bool hasFrame = ReadInt64(node, "frmIdx", index);
    frmIdx = static_cast<uint64_t>(index);
    index = static_cast<int64_t>(baseFrmIdx);
    const bool hasBaseFrame = ReadInt64(node, "baseFrmIdx", index);
    baseFrmIdx = static_cast<uint64_t>(index);

    valid = 0;
    for (const PoseArray& array : kPoseArrays) {
        if (ReadFloatArray(node, array.name, ArrayOf(*this, array.bit), array.count)) {
            valid |= array.bit;
        }
    }
    return hasFrame || hasBaseFrame || (valid & POSE_VALID_ORIENT) != 0;
}

VEMO_RESULT DeviceEvent::Pose::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node** ppElement) const {
    if (pParser == nullptr || ppElement == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    NodePtr node;
    const VEMO_RESULT result = pParser->CreateNode(&node);
    if (result != VEMO_OK) {
        return result;
    }
    for (const PoseArray& array : kPoseArrays) {
        if ((valid & array.bit) != 0) {
            vemo::JSONPutFloatArray(pParser, node, array.name, ArrayOf(*this, array.bit), array.count);
        }
    }
    if (frmIdx != kNoFrameIndex) {
        vemo::JSONPutInt64(pParser, node, "frmIdx", static_cast<int64_t>(frmIdx));
    }
    if (baseFrmIdx != kNoFrameIndex) {
        vemo::JSONPutInt64(pParser, node, "baseFrmIdx", static_cast<int64_t>(baseFrmIdx));
    }
    *ppElement = node.Detach();
    return VEMO_OK;
}

// ---- DeviceEvent

DeviceEvent::DeviceEvent() : Command(SENSOR_OP_CODE_DEVICE_EVENT) { vemo::CreateJSONParser(&m_parser); }

DeviceEvent::Entry& DeviceEvent::FindOrAddEntry(const std::string& id) {
    const auto [found, added] = m_entryIndex.try_emplace(id, m_entries.size());
    if (added) {
        m_entries.push_back(Entry{id, {}});
    }
    return m_entries[found->second];
}

void DeviceEvent::AddEvent(const std::string& id, vemo::JSONParser::Element* pValue, uint64_t flags) {
    FindOrAddEntry(id).data.emplace_back(pValue, flags, m_parser);
}

std::string DeviceEvent::ToJson() const {
    NodePtr root;
    ArrayPtr events;
    if (!m_parser || m_parser->CreateNode(&root) != VEMO_OK || m_parser->CreateArray(&events) != VEMO_OK) {
        return std::string();
    }
    for (const Entry& entry : m_entries) {
        NodePtr entryNode;
        ArrayPtr data;
        if (m_parser->CreateNode(&entryNode) != VEMO_OK || m_parser->CreateArray(&data) != VEMO_OK) {
            return std::string();
        }
        for (const DataElement& element : entry.data) {
            vemo::JSONParser::Node* pNode = nullptr;
            element.GetNode(&pNode);
            data->AddElement(pNode);
        }
        WriteText(m_parser, entryNode, "id", entry.id);
        entryNode->AddElement("data", data);
        events->AddElement(entryNode);
    }
    root->AddElement("events", events);
    return m_parser->Stringify(root);
}

void DeviceEvent::Serialize() {
    payload.assign(1, static_cast<char>(code));
    payload += ToJson();
}

bool DeviceEvent::FromJson(vemo::JSONParser::Node* pRoot) {
    const ArrayPtr events = ArrayPtr::QueryFrom(pRoot != nullptr ? pRoot->GetElementByName("events") : nullptr);
    if (!events) {
        return false;
    }
    const size_t count = events->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        const NodePtr entryNode = NodePtr::QueryFrom(events->GetElementAt(i));
        std::string id;
        if (!entryNode || !ReadString(entryNode, "id", id)) {
            return false;
        }
        const ArrayPtr data = ArrayPtr::QueryFrom(entryNode->GetElementByName("data"));
        if (!data) {
            return false;
        }
        Entry& entry = FindOrAddEntry(id);
        const size_t elements = data->GetElementCount();
        for (size_t j = 0; j < elements; ++j) {
            const NodePtr elementNode = NodePtr::QueryFrom(data->GetElementAt(j));
            if (!elementNode) {
                return false;
            }
            entry.data.emplace_back(elementNode.GetPtr(), m_parser.GetPtr());
        }
    }
    return true;
}

}  // namespace tarn
