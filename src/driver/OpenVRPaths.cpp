#include "OpenVRPaths.h"

#include <algorithm>

#include "DriverJSONFile.h"
#include "StringUtils.h"
#include "TraceAdapter.h"

namespace {

using NodePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>;
using ArrayPtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>;
using ValuePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>;

constexpr const wchar_t* kScope = L"Settings";

void ReadList(vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot, const char* tag,
              std::vector<std::wstring>& list) {
    vemo::JSONParser::Element* pMember = pRoot->GetElementByName(tag);
    if (pMember == nullptr) {
        VEMO_TRACE_E(kScope, L"Failed to parse openvrpaths.vrpath: tag '%S' was not found", tag);
        return;
    }
    const ArrayPtr pArray = ArrayPtr::QueryFrom(pMember);
    if (!pArray) {
        VEMO_TRACE_E(kScope, L"Failed to parse openvrpaths.vrpath: tag '%S' is not a JSON array", tag);
        return;
    }
    const size_t count = pArray->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        vemo::JSONParser::Element* pElement = pArray->GetElementAt(i);
        if (!DriverJSONFile::IsText(pParser, pElement)) {
            VEMO_TRACE_E(kScope, L"Failed to parse openvrpaths.vrpath: tag '%S' - element %u is not a string", tag,
                         static_cast<unsigned>(i));
            continue;
        }
        const ValuePtr pValue = ValuePtr::QueryFrom(pElement);
        const std::wstring path = vemo::ConvertUtf8ToUtf16(pValue->GetValue());
        if (path.empty()) {
            continue;
        }
        std::wstring normalized = OpenVRPaths::NormalizePath(path);
        if (std::find(list.begin(), list.end(), normalized) == list.end()) {
            list.push_back(std::move(normalized));
        }
    }
}

}  // namespace

OpenVRPaths::ReadResult OpenVRPaths::Read(const std::wstring& path) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    switch (DriverJSONFile::Read(path, &pParser, &pRoot)) {
        case DriverJSONFile::ReadResult::kCannotOpen:
            return ReadResult::kCannotRead;
        case DriverJSONFile::ReadResult::kUnparsable:
            VEMO_TRACE_E(kScope, L"Failed to parse %s: syntax error", path.c_str());
            return ReadResult::kUnparsable;
        case DriverJSONFile::ReadResult::kParsed:
            break;
    }
    *this = OpenVRPaths();
    ReadList(pParser, pRoot, "config", config);
    ReadList(pParser, pRoot, "runtime", runtime);
    ReadList(pParser, pRoot, "log", log);
    ReadList(pParser, pRoot, "external_drivers", externalDrivers);
    return ReadResult::kRead;
}

std::wstring OpenVRPaths::NormalizePath(std::wstring path) {
    for (size_t doubled = path.find(L"//"); doubled != std::wstring::npos; doubled = path.find(L"//", doubled)) {
        path.erase(doubled, 1);
    }
    if (path.empty() || path.back() != L'/') {
        path.push_back(L'/');
    }
    return path;
}

std::wstring OpenVRPaths::RegistrationRoot(const std::wstring& moduleFolder) {
    // The module folder with its trailing slash, cut before its last two slashes.
    std::wstring folder = moduleFolder;
    if (folder.empty() || folder.back() != L'/') {
        folder.push_back(L'/');
    }
    const size_t last = folder.rfind(L'/');
    const size_t secondLast = last == 0 ? std::wstring::npos : folder.rfind(L'/', last - 1);
    return secondLast == std::wstring::npos ? std::wstring() : folder.substr(0, secondLast);
}

bool OpenVRPaths::IsDriverRegistered(const std::wstring& registrationRoot) const {
    return std::any_of(externalDrivers.begin(), externalDrivers.end(), [&](const std::wstring& folder) {
        return folder.size() <= registrationRoot.size() && registrationRoot.compare(0, folder.size(), folder) == 0;
    });
}
