#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Command.h"
#include "Pose.h"
#include "TarnProtocol.h"

namespace tarn {

// Timed values addressed by device path: poses and inputs from the client,
// outputs such as haptics to it. JSON: {"events":[{"id":path,"data":[{"val":
// value,"time":i64,"flags":u64}, ...]}, ...]}.
class DeviceEvent : public Command {
public:
    // One timed value; copies share the element object.
    class DataElement {
    public:
        // A new element object: "flags" only when nonzero, "val" the value.
        DataElement(vemo::JSONParser::Element* pValue, uint64_t flags, vemo::JSONParser* pParser);
        // An element object that was received.
        DataElement(vemo::JSONParser::Node* pNode, vemo::JSONParser* pParser);
        virtual ~DataElement() = default;
        DataElement(const DataElement&) = default;
        DataElement& operator=(const DataElement&) = default;

        // flags 0 and time -1 unless the element has them; the value is
        // borrowed from the element (null when it has none).
        virtual void Get(vemo::JSONParser::Element** ppValue, uint64_t& flags, int64_t& time) const;
        // Borrowed.
        virtual void GetNode(vemo::JSONParser::Node** ppNode) const;

    private:
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> m_node;
        vemo::VemoInterfacePtr_T<vemo::JSONParser> m_parser;
    };

    struct Entry {
        std::string id;
        std::vector<DataElement> data;
    };

    // The JSON form of one pose value.
    class Pose : public vemo::Pose {
    public:
        virtual ~Pose() = default;
        // Reads frame indices (kept when absent) and the arrays present; the
        // validity bits become those of the arrays present, and numbers of an
        // absent array are kept. True when "frmIdx", "baseFrmIdx" or "orient" was there.
        virtual bool FromJson(vemo::JSONParser::Element* pElement);
        // Only the arrays whose bit is set, and frame indices that are known.
        virtual VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node** ppElement) const;
    };

    DeviceEvent();

    // Appends a value under the entry of id, adding the entry on its first use.
    void AddEvent(const std::string& id, vemo::JSONParser::Element* pValue, uint64_t flags);
    // The compact JSON text of the entries.
    std::string ToJson() const;
    // The payload becomes the code byte and ToJson(); there is no binary part.
    void Serialize();
    // False unless "events" is an array of objects, each with a plain "id"
    // and a "data" array of objects.
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    const std::vector<Entry>& GetEntries() const { return m_entries; }
    // Builds value elements for AddEvent.
    vemo::JSONParser* GetParser() const { return m_parser; }

private:
    Entry& FindOrAddEntry(const std::string& id);

    vemo::VemoInterfacePtr_T<vemo::JSONParser> m_parser;
    std::vector<Entry> m_entries;
    // Entry index by id, so that a message of many ids is read in linear time.
    std::unordered_map<std::string, size_t> m_entryIndex;
};

}  // namespace tarn
