#include "FakeNerinServer.h"

#include <cfloat>
#include <climits>

#include "JSONParser.h"
#include "PropertyStorageExJSON.h"

namespace {

using vemo::VemoScopedVariant;
using NodePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>;
using ParserPtr = vemo::VemoInterfacePtr_T<vemo::JSONParser>;

// The entry with a null name ends the list. Its value 0 cannot mark the end, because the first
// real entry is 0 too.
constexpr vemo::VemoEnumDescriptionEntry kNetwork[] = {{0, L"UDP"}, {1, L"TCP"}, {0, nullptr}};
constexpr vemo::VemoEnumDescriptionEntry kVideoCodec[] = {
    {0, L"default"}, {1, L"avc"}, {2, L"hevc"}, {3, L"av1"}, {0, nullptr}};

// The map type is a template parameter, so both constructors can pass their inherited
// m_PropertiesInfo. A name declared twice keeps the later description, since the map entry is
// assigned.
template <class Map>
void Declare(Map& infos, const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, const vemo::VemoVariant& defaultValue,
             const vemo::VemoVariant& minValue, const vemo::VemoVariant& maxValue, uint32_t access,
             const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
    auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
    pInfo->Init(name, name, type, 0, defaultValue, minValue, maxValue, access, pEnum);
    infos[name] = pInfo;
}

}  // namespace

FakeVideoPipeline::FakeVideoPipeline() {
    const vemo::VemoVariant none{};
    // Both resolutions share this upper bound, so in practice just their lower bounds restrict: 64
    // by 64 for the eye, 0 by 0 for the encoder.
    const VemoScopedVariant sizeMax(vemo::VemoSize{INT32_MAX, INT32_MAX});
    Declare(m_PropertiesInfo, L"EyeResolution", vemo::VEMO_VARIANT_SIZE, VemoScopedVariant(vemo::VemoSize{1440, 1440}),
            VemoScopedVariant(vemo::VemoSize{64, 64}), sizeMax, 3);
    Declare(m_PropertiesInfo, L"EncoderResolution", vemo::VEMO_VARIANT_SIZE, VemoScopedVariant(vemo::VemoSize{0, 0}),
            VemoScopedVariant(vemo::VemoSize{0, 0}), sizeMax, 3);
    Declare(m_PropertiesInfo, L"VideoBitrate", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{50000000}),
            VemoScopedVariant(int64_t{1000000}), VemoScopedVariant(int64_t{170000000}), 3);
    // The range is left empty here, and the allowed values come from the enum list instead.
    Declare(m_PropertiesInfo, L"VideoCodec", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none, none, 3,
            kVideoCodec);
    Declare(m_PropertiesInfo, L"MinFramerate", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(30.0f),
            VemoScopedVariant(1.0f), VemoScopedVariant(10000.0f), 3);
    // Narrower than the driver's own range, so that the owner can refuse.
    Declare(m_PropertiesInfo, L"MaxFramerate", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(5000.0f),
            VemoScopedVariant(1.0f), VemoScopedVariant(5000.0f), 3);
    Declare(m_PropertiesInfo, L"FOV", vemo::VEMO_VARIANT_FLOAT_SIZE,
            VemoScopedVariant(vemo::VemoFloatSize{1.7453293f, 1.7453293f}),
            VemoScopedVariant(vemo::VemoFloatSize{0, 0}), VemoScopedVariant(vemo::VemoFloatSize{FLT_MAX, FLT_MAX}),
            3);
    Declare(m_PropertiesInfo, L"NonLinearScale", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none, none, 3);
    // Read only here, so that a forward to it is refused with 3.
    Declare(m_PropertiesInfo, L"10BitSRGB", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none, none, 1);
}

FakeNerinServer::FakeNerinServer(const std::wstring& settingsFile) : m_pPipeline(new FakeVideoPipeline()) {
    const vemo::VemoVariant none{};
    Declare(m_PropertiesInfo, L"Network", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none, none, 3,
            kNetwork);
    Declare(m_PropertiesInfo, L"Microphone", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none, none, 255);
    Declare(m_PropertiesInfo, L"Port", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{1235}),
            VemoScopedVariant(int64_t{0}), VemoScopedVariant(int64_t{65535}), 3);
    Declare(m_PropertiesInfo, L"Hostname", vemo::VEMO_VARIANT_STRING, VemoScopedVariant(""), none, none, 3);
    // The path starts as the constructor's argument. Setting this property later redirects the
    // next load or save to another file.
    Declare(m_PropertiesInfo, L"CfgPath", vemo::VEMO_VARIANT_WSTRING, VemoScopedVariant(settingsFile.c_str()), none,
            none, PropertyStorageExJSON::kAccessNotSaved | 3);
}

VEMO_RESULT FakeNerinServer::SetStorage(vemo::VemoPropertyStorageEx* pStorage) {
    m_pStorage = pStorage;
    return VEMO_OK;
}

VEMO_RESULT FakeNerinServer::LoadSettings() {
    // Counted before anything can fail, so this is the number of attempts, not of successes.
    ++loadCount;
    const std::wstring path = vemo::GetPropertyWString(this, L"CfgPath");
    loadedPaths.push_back(path);
    // An empty failLoadOf would match every path, so it is ruled out first. The size check must
    // precede the subtraction, which would wrap around for a shorter path. With a 16 character
    // "/p/PicoNeo2.json" and the 13 character "PicoNeo2.json", the comparison starts at index 3.
    if (!failLoadOf.empty() && path.size() >= failLoadOf.size() &&
        path.compare(path.size() - failLoadOf.size(), failLoadOf.size(), failLoadOf) == 0) {
        return VEMO_FAIL;
    }
    ParserPtr pParser;
    NodePtr pRoot;
    // A file that cannot be read counts as success and leaves the properties as they were.
    if (!PropertyStorageExJSON::ReadJSONFile(path, &pParser, &pRoot)) {
        return VEMO_OK;
    }
    PropertyStorageExJSON::LoadSection(this, pRoot, "Headset");
    PropertyStorageExJSON::LoadSection(m_pStorage, pRoot, "Application");
    PropertyStorageExJSON::LoadSection(m_pPipeline, pRoot, "Display");
    return VEMO_OK;
}

VEMO_RESULT FakeNerinServer::SaveSettings() {
    ++saveCount;
    ParserPtr pParser;
    NodePtr pRoot;
    // Nothing is written to disk until the whole tree has been built, so a failure here leaves an
    // existing file alone.
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK) {
        return VEMO_FAIL;
    }
    PropertyStorageExJSON::SaveSection(pParser, pRoot, this, "Headset");
    PropertyStorageExJSON::SaveSection(pParser, pRoot, m_pStorage, "Application");
    PropertyStorageExJSON::SaveSection(pParser, pRoot, m_pPipeline, "Display");
    return PropertyStorageExJSON::WriteJSONFile(vemo::GetPropertyWString(this, L"CfgPath"), pParser, pRoot)
               ? VEMO_OK
               : VEMO_FAIL;
}

// The result carries a reference of the caller's own. After RemovePipeline the output is set to
// null and the answer is VEMO_NOT_FOUND.
VEMO_RESULT FakeNerinServer::GetVideoPipeline(nerin::NerinVideoCompositor** ppPipeline) {
    if (ppPipeline == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppPipeline = m_pPipeline.GetPtr();
    if (*ppPipeline == nullptr) {
        return VEMO_NOT_FOUND;
    }
    (*ppPipeline)->Acquire();
    return VEMO_OK;
}

VEMO_RESULT FakeNerinServer::GetStorage(vemo::VemoPropertyStorageEx** ppStorage) {
    if (ppStorage == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppStorage = m_pStorage.GetPtr();
    return *ppStorage != nullptr ? VEMO_OK : VEMO_NOT_INITIALIZED;
}
