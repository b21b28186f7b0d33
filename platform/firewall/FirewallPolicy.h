#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

// Result of a firewall-policy call: 0 success, else a platform code.
typedef uint32_t FirewallResult;

constexpr FirewallResult FIREWALL_OK = 0;
// The platform's COM apartment was started with another model already.
constexpr FirewallResult FIREWALL_CHANGED_MODE = 0x80010106u;
// No firewall policy object exists on this platform.
constexpr FirewallResult FIREWALL_CLASS_NOT_REGISTERED = 0x80040154u;

constexpr int32_t FIREWALL_ACTION_BLOCK = 0;
constexpr int32_t FIREWALL_ACTION_ALLOW = 1;
constexpr int32_t FIREWALL_PROTOCOL_TCP = 6;
constexpr int32_t FIREWALL_PROTOCOL_UDP = 17;

// One rule of the firewall, read field by field; a getter can fail on its own.
class FirewallRule {
public:
    virtual ~FirewallRule() = default;
    virtual FirewallResult GetApplicationName(std::wstring& name) = 0;
    virtual FirewallResult GetEnabled(bool& enabled) = 0;
    virtual FirewallResult GetAction(int32_t& action) = 0;
    virtual FirewallResult GetProtocol(int32_t& protocol) = 0;
    virtual FirewallResult GetProfiles(int32_t& profiles) = 0;
};

typedef std::shared_ptr<FirewallRule> FirewallRulePtr;

class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    virtual FirewallResult GetCurrentProfileTypes(int32_t& profiles) = 0;
    // Every rule in enumeration order; an element that is not a rule is null.
    virtual FirewallResult GetRules(std::vector<FirewallRulePtr>& rules) = 0;
};

// What the firewall check needs of its host system.
class FirewallPlatform {
public:
    virtual ~FirewallPlatform() = default;
    // Start-up and shutdown of the platform's object runtime.
    virtual FirewallResult Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual FirewallResult CreatePolicy(std::unique_ptr<FirewallPolicy>& policy) = 0;
    // Full path of the executable of the running process in UTF-8; empty when unknown.
    virtual std::string GetHostExecutablePath() = 0;
    // Runs a program with raised rights and waits for its end; false when it could not start.
    virtual bool RunElevated(const std::wstring& program, const std::vector<std::wstring>& arguments) = 0;
};

// The platform's own: on Linux a policy without rules.
FirewallPlatform& GetSystemFirewallPlatform();

}  // namespace tarn
