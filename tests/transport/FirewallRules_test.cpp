#include "FirewallRules.h"

#include <gtest/gtest.h>

#include <optional>

#include "TraceCapture.h"

namespace {

using tarn::FIREWALL_OK;
using tarn::FirewallResult;

constexpr FirewallResult kFailed = 0x80004005u;
constexpr int32_t kDomain = 1;
constexpr int32_t kPrivate = 2;
constexpr int32_t kPublic = 4;
const std::wstring kHostPath = L"/opt/steam/bin/vrserver";

// A rule whose getters answer from the fields; an empty field fails its getter.
struct FakeRule final : tarn::FirewallRule {
    std::optional<std::wstring> name = kHostPath;
    std::optional<bool> enabled = true;
    std::optional<int32_t> action = tarn::FIREWALL_ACTION_ALLOW;
    std::optional<int32_t> protocol = tarn::FIREWALL_PROTOCOL_TCP;
    std::optional<int32_t> profiles = kDomain | kPrivate | kPublic;

    template <class T>
    static FirewallResult Answer(const std::optional<T>& field, T& out) {
        if (!field) {
            return kFailed;
        }
        out = *field;
        return FIREWALL_OK;
    }
    FirewallResult GetApplicationName(std::wstring& out) override { return Answer(name, out); }
    FirewallResult GetEnabled(bool& out) override { return Answer(enabled, out); }
    FirewallResult GetAction(int32_t& out) override { return Answer(action, out); }
    FirewallResult GetProtocol(int32_t& out) override { return Answer(protocol, out); }
    FirewallResult GetProfiles(int32_t& out) override { return Answer(profiles, out); }
};

std::shared_ptr<FakeRule> Rule(int32_t protocol, int32_t profiles = kDomain | kPrivate | kPublic) {
    auto pRule = std::make_shared<FakeRule>();
    pRule->protocol = protocol;
    pRule->profiles = profiles;
    return pRule;
}

struct FakePolicy final : tarn::FirewallPolicy {
    int32_t current = kPrivate;
    std::vector<tarn::FirewallRulePtr> rules;
    FirewallResult rulesResult = FIREWALL_OK;

    FirewallResult GetCurrentProfileTypes(int32_t& out) override {
        out = current;
        return FIREWALL_OK;
    }
    FirewallResult GetRules(std::vector<tarn::FirewallRulePtr>& out) override {
        out = rules;
        return rulesResult;
    }
};

struct FakePlatform final : tarn::FirewallPlatform {
    FirewallResult initResult = FIREWALL_OK;
    FirewallResult createResult = FIREWALL_OK;
    bool elevationSucceeds = true;
    FakePolicy policy;
    int uninitializeCount = 0;
    int createCount = 0;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> commands;

    FirewallResult Initialize() override { return initResult; }
    void Uninitialize() override { ++uninitializeCount; }
    FirewallResult CreatePolicy(std::unique_ptr<tarn::FirewallPolicy>& out) override {
        ++createCount;
        if (createResult == FIREWALL_OK) {
            out = std::make_unique<FakePolicy>(policy);
        }
        return createResult;
    }
    std::string hostPath = "/opt/steam/bin/vrserver";
    std::string GetHostExecutablePath() override { return hostPath; }
    bool RunElevated(const std::wstring& program, const std::vector<std::wstring>& arguments) override {
        commands.emplace_back(program, arguments);
        return elevationSucceeds;
    }
};

struct VerifyCase {
    const char* name;
    std::vector<std::shared_ptr<FakeRule>> rules;
    int32_t current;
    bool deletes;
};

std::shared_ptr<FakeRule> With(std::shared_ptr<FakeRule> pRule, void (*change)(FakeRule&)) {
    change(*pRule);
    return pRule;
}

TEST(FirewallRulesTest, DeletesUnlessTcpAndUdpAreOpenInEveryCurrentProfile) {
    using tarn::FIREWALL_PROTOCOL_TCP;
    using tarn::FIREWALL_PROTOCOL_UDP;
    const std::vector<VerifyCase> cases = {
        {"tcp and udp allowed", {Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP)}, kPrivate, false},
        {"only tcp", {Rule(FIREWALL_PROTOCOL_TCP)}, kPrivate, true},
        {"only udp", {Rule(FIREWALL_PROTOCOL_UDP)}, kPrivate, true},
        {"no rule for the executable", {}, kPrivate, false},
        {"udp misses a current profile",
         {Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP, kDomain)}, kDomain | kPrivate, true},
        {"both cover two current profiles",
         {Rule(FIREWALL_PROTOCOL_TCP, kDomain | kPrivate), Rule(FIREWALL_PROTOCOL_UDP, kDomain | kPrivate)},
         kDomain | kPrivate, false},
        {"a disabled rule stops the walk",
         {Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP),
          With(Rule(FIREWALL_PROTOCOL_TCP), [](FakeRule& r) { r.enabled = false; })},
         kPrivate, true},
        {"a blocking rule stops the walk",
         {With(Rule(FIREWALL_PROTOCOL_UDP), [](FakeRule& r) { r.action = tarn::FIREWALL_ACTION_BLOCK; }),
          Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP)},
         kPrivate, true},
        {"unreadable enabled and action count as allowing",
         {With(Rule(FIREWALL_PROTOCOL_TCP), [](FakeRule& r) { r.enabled.reset(); r.action.reset(); }),
          Rule(FIREWALL_PROTOCOL_UDP)},
         kPrivate, false},
        {"unreadable profiles leave the protocol closed",
         {With(Rule(FIREWALL_PROTOCOL_TCP), [](FakeRule& r) { r.profiles.reset(); }), Rule(FIREWALL_PROTOCOL_UDP)},
         kPrivate, true},
        {"other protocols are ignored", {Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP), Rule(1)},
         kPrivate, false},
        {"a rule in another letter case is not counted",
         {Rule(FIREWALL_PROTOCOL_TCP),
          With(Rule(FIREWALL_PROTOCOL_UDP), [](FakeRule& r) { r.name = L"/OPT/steam/bin/vrserver"; })},
         kPrivate, true},
        {"another program's blocking rule is not ours",
         {Rule(FIREWALL_PROTOCOL_TCP), Rule(FIREWALL_PROTOCOL_UDP),
          With(Rule(FIREWALL_PROTOCOL_TCP), [](FakeRule& r) {
              r.name = L"/usr/bin/other";
              r.action = tarn::FIREWALL_ACTION_BLOCK;
          })},
         kPrivate, false},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        std::vector<tarn::FirewallRulePtr> rules(c.rules.begin(), c.rules.end());
        tarn::VerifyFirewall(platform, rules, c.current);
        EXPECT_EQ(platform.commands.size(), c.deletes ? 1u : 0u);
    }
}

TEST(FirewallRulesTest, TheHostPathIsCanonicalizedBeforeRulesAreMatched) {
    FakePlatform platform;
    platform.hostPath = "/opt/steam/./lib/../bin/vrserver";
    const std::vector<tarn::FirewallRulePtr> rules = {Rule(tarn::FIREWALL_PROTOCOL_TCP)};
    tarn::VerifyFirewall(platform, rules, kPrivate);
    ASSERT_EQ(platform.commands.size(), 1u);
    EXPECT_EQ(platform.commands[0].second.back(), L"program=" + kHostPath);
}

TEST(FirewallRulesTest, DeletionRunsNetshWithThePathAsOneArgument) {
    FakePlatform platform;
    const std::wstring path = L"/opt/steam dir/bin/vrserver\" & rm -rf /";
    const std::vector<tarn::FirewallRulePtr> rules = {Rule(tarn::FIREWALL_PROTOCOL_TCP)};
    EXPECT_TRUE(tarn::DeleteApplicationFirewallRules(platform, path, rules));
    ASSERT_EQ(platform.commands.size(), 1u);
    EXPECT_EQ(platform.commands[0].first, L"netsh.exe");
    const std::vector<std::wstring> expected = {L"advfirewall", L"firewall", L"delete", L"rule",
                                                L"name=all", L"program=" + path};
    EXPECT_EQ(platform.commands[0].second, expected);

    TraceCapture trace;
    platform.elevationSucceeds = false;
    EXPECT_FALSE(tarn::DeleteApplicationFirewallRules(platform, path, rules));
    EXPECT_TRUE(tarn::DeleteApplicationFirewallRules(platform, path, {}));
    EXPECT_EQ(platform.commands.size(), 2u);
    EXPECT_EQ(trace.Count("Elevation failed"), 1u) << trace.Log();
}

TEST(FirewallRulesTest, RuleMatchesOnlyTheExactPath) {
    FakeRule rule;
    EXPECT_TRUE(tarn::IsRuleForApplication(&rule, kHostPath));
    EXPECT_FALSE(tarn::IsRuleForApplication(&rule, kHostPath + L"x"));
    EXPECT_FALSE(tarn::IsRuleForApplication(&rule, L"/opt/steam/bin/VRSERVER"));
    rule.name = L"";
    EXPECT_FALSE(tarn::IsRuleForApplication(&rule, L""));
    rule.name.reset();
    EXPECT_FALSE(tarn::IsRuleForApplication(&rule, kHostPath));
    EXPECT_FALSE(tarn::IsRuleForApplication(nullptr, kHostPath));
}

TEST(FirewallRulesTest, CheckReadsThePolicyAndStartsAndStopsTheRuntime) {
    FakePlatform platform;
    platform.policy.rules = {Rule(tarn::FIREWALL_PROTOCOL_TCP)};
    tarn::CheckFirewallRules(platform);
    EXPECT_EQ(platform.commands.size(), 1u);
    EXPECT_EQ(platform.uninitializeCount, 1);

    // A runtime started in another mode is used but not shut down.
    platform.commands.clear();
    platform.initResult = tarn::FIREWALL_CHANGED_MODE;
    tarn::CheckFirewallRules(platform);
    EXPECT_EQ(platform.commands.size(), 1u);
    EXPECT_EQ(platform.uninitializeCount, 1);
}

TEST(FirewallRulesTest, FailuresEndTheCheckWithTheirTraces) {
    TraceCapture trace;
    FakePlatform noRuntime;
    noRuntime.initResult = kFailed;
    noRuntime.policy.rules = {Rule(tarn::FIREWALL_PROTOCOL_TCP)};
    tarn::CheckFirewallRules(noRuntime);
    EXPECT_EQ(noRuntime.createCount, 0);
    EXPECT_EQ(noRuntime.uninitializeCount, 0);

    FakePlatform noPolicy;
    noPolicy.createResult = tarn::FIREWALL_CLASS_NOT_REGISTERED;
    tarn::CheckFirewallRules(noPolicy);
    EXPECT_TRUE(noPolicy.commands.empty());
    EXPECT_EQ(noPolicy.uninitializeCount, 1);

    FakePlatform noRules;
    noRules.policy.rules = {Rule(tarn::FIREWALL_PROTOCOL_TCP)};
    noRules.policy.rulesResult = kFailed;
    tarn::CheckFirewallRules(noRules);
    EXPECT_TRUE(noRules.commands.empty());
    EXPECT_EQ(noRules.uninitializeCount, 1);
    EXPECT_TRUE(trace.Contains("CoCreateInstance for INetFwPolicy2 failed: 0x80040154")) << trace.Log();
    EXPECT_TRUE(trace.Contains("pNetFwPolicy2->get_Rules failed: 0x80004005")) << trace.Log();
}

TEST(FirewallRulesTest, LinuxOpensAPolicyWithoutRulesAndTheCheckPassesSilently) {
    tarn::FirewallPlatform& platform = tarn::GetSystemFirewallPlatform();
    std::unique_ptr<tarn::FirewallPolicy> pPolicy;
    ASSERT_EQ(platform.CreatePolicy(pPolicy), tarn::FIREWALL_OK);
    ASSERT_NE(pPolicy, nullptr);
    std::vector<tarn::FirewallRulePtr> rules = {nullptr};
    EXPECT_EQ(pPolicy->GetRules(rules), tarn::FIREWALL_OK);
    EXPECT_TRUE(rules.empty());
    EXPECT_NE(platform.GetHostExecutablePath().find("transport_FirewallRules_test"), std::string::npos);
    TraceCapture trace;
    tarn::CheckFirewallRules(platform);
    EXPECT_EQ(trace.Log(), "");
}

}  // namespace
