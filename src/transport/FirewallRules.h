#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FirewallPolicy.h"

namespace tarn {

// Runs the whole check against the platform's firewall policy: every failure
// is traced and only ends the check.
void CheckFirewallRules(FirewallPlatform& platform);

// Removes the rules of the host executable unless they let TCP and UDP
// through in every profile of current.
void VerifyFirewall(FirewallPlatform& platform, const std::vector<FirewallRulePtr>& rules, int32_t current);

bool IsRuleForApplication(FirewallRule* pRule, const std::wstring& applicationPath);

bool DeleteApplicationFirewallRules(FirewallPlatform& platform, const std::wstring& applicationPath,
                                    const std::vector<FirewallRulePtr>& matchingRules);

}  // namespace tarn
