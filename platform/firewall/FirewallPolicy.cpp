#include "FirewallPolicy.h"

#include <unistd.h>

#include <climits>

namespace tarn {

namespace {

// Linux has no firewall policy the driver could read or change: the policy
// opens and holds no rules, so the check neither complains nor deletes.
class EmptyFirewallPolicy final : public FirewallPolicy {
public:
    FirewallResult GetCurrentProfileTypes(int32_t& profiles) override {
        profiles = 0;
        return FIREWALL_OK;
    }
    FirewallResult GetRules(std::vector<FirewallRulePtr>& rules) override {
        rules.clear();
        return FIREWALL_OK;
    }
};

class LinuxFirewallPlatform final : public FirewallPlatform {
public:
    FirewallResult Initialize() override { return FIREWALL_OK; }
    void Uninitialize() override {}

    FirewallResult CreatePolicy(std::unique_ptr<FirewallPolicy>& policy) override {
        policy = std::make_unique<EmptyFirewallPolicy>();
        return FIREWALL_OK;
    }

    std::string GetHostExecutablePath() override {
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            return std::string();
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

    bool RunElevated(const std::wstring&, const std::vector<std::wstring>&) override { return false; }
};

}  // namespace

FirewallPlatform& GetSystemFirewallPlatform() {
    static LinuxFirewallPlatform platform;
    return platform;
}

}  // namespace tarn
