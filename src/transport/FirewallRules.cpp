#include "FirewallRules.h"

#include <memory>

#include "FileUtils.h"
#include "TraceAdapter.h"
#include "WideFormatter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"FirewallRules";
constexpr const wchar_t* kNetshProgram = L"netsh.exe";

// The executable's path in the form the rules carry it; a path that cannot
// be canonicalized is used as the platform gives it.
std::wstring GetApplicationPath(FirewallPlatform& platform) {
    const std::string hostPath = platform.GetHostExecutablePath();
    std::wstring path;
    vemo::AppendUtf8AsWide(path, hostPath.data(), hostPath.size());
    std::vector<wchar_t> canonical(vemo::kCanonicalizeOutputChars);
    if (!vemo::CanonicalizePath(path.c_str(), canonical.data(), canonical.size())) {
        return path;
    }
    return canonical.data();
}

}  // namespace

bool IsRuleForApplication(FirewallRule* pRule, const std::wstring& applicationPath) {
    if (pRule == nullptr) {
        return false;
    }
    std::wstring name;
    if (pRule->GetApplicationName(name) != FIREWALL_OK || name.empty()) {
        return false;
    }
    return name == applicationPath;
}

bool DeleteApplicationFirewallRules(FirewallPlatform& platform, const std::wstring& applicationPath,
                                    const std::vector<FirewallRulePtr>& matchingRules) {
    if (matchingRules.empty()) {
        return true;
    }
    // An argument vector: the path reaches the program as one argument, never through a shell.
    const std::vector<std::wstring> arguments = {L"advfirewall", L"firewall", L"delete", L"rule",
                                                 L"name=all", L"program=" + applicationPath};
    if (!platform.RunElevated(kNetshProgram, arguments)) {
        VEMO_TRACE_E(kScope, L"Elevation failed");
        return false;
    }
    return true;
}

void VerifyFirewall(FirewallPlatform& platform, const std::vector<FirewallRulePtr>& rules, int32_t current) {
    const std::wstring applicationPath = GetApplicationPath(platform);

    std::vector<FirewallRulePtr> matching;
    for (const FirewallRulePtr& pRule : rules) {
        if (IsRuleForApplication(pRule.get(), applicationPath)) {
            matching.push_back(pRule);
        }
    }

    bool tcpOpen = false;
    bool udpOpen = false;
    bool stopped = false;
    for (const FirewallRulePtr& pRule : matching) {
        bool enabled = true;
        if (pRule->GetEnabled(enabled) == FIREWALL_OK && !enabled) {
            stopped = true;
            break;
        }
        int32_t action = FIREWALL_ACTION_ALLOW;
        if (pRule->GetAction(action) == FIREWALL_OK && action == FIREWALL_ACTION_BLOCK) {
            stopped = true;
            break;
        }
        int32_t protocol = 0;
        int32_t profiles = 0;
        if (pRule->GetProtocol(protocol) == FIREWALL_OK && pRule->GetProfiles(profiles) == FIREWALL_OK) {
            const bool allProfiles = (profiles & current) == current;
            if (protocol == FIREWALL_PROTOCOL_TCP && allProfiles) {
                tcpOpen = true;
            } else if (protocol == FIREWALL_PROTOCOL_UDP && allProfiles) {
                udpOpen = true;
            }
        }
    }

    if (stopped || !tcpOpen || !udpOpen) {
        DeleteApplicationFirewallRules(platform, applicationPath, matching);
    }
}

void CheckFirewallRules(FirewallPlatform& platform) {
    const FirewallResult init = platform.Initialize();
    if (init != FIREWALL_OK && init != FIREWALL_CHANGED_MODE) {
        return;
    }
    std::unique_ptr<FirewallPolicy> pPolicy;
    const FirewallResult created = platform.CreatePolicy(pPolicy);
    if (created != FIREWALL_OK || !pPolicy) {
        VEMO_TRACE_E(kScope, L"CoCreateInstance for INetFwPolicy2 failed: 0x%08lx",
                     static_cast<unsigned long>(created));
    } else {
        int32_t current = 0;
        pPolicy->GetCurrentProfileTypes(current);
        std::vector<FirewallRulePtr> rules;
        const FirewallResult listed = pPolicy->GetRules(rules);
        if (listed != FIREWALL_OK) {
            VEMO_TRACE_E(kScope, L"pNetFwPolicy2->get_Rules failed: 0x%08lx", static_cast<unsigned long>(listed));
        } else {
            VerifyFirewall(platform, rules, current);
        }
    }
    pPolicy.reset();
    if (init == FIREWALL_OK) {
        platform.Uninitialize();
    }
}

}  // namespace tarn
