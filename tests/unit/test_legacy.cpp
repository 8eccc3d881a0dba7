// SPDX-License-Identifier: MIT
// The legacy tables' lines, run for real: the module's listing and flush
// command lines, as it builds them, by dash (/bin/sh) and BusyBox's ash,
// against stand-ins for the iptables tools that keep their tables in files
// (fwstub/tool). The rules a listing prints are read back by the module.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "conf_options.h"
#include "firewall.h"
#include "iptables.h"
#include "module_test.h"
#include "shells.h"

namespace {

const char *const kStandIns[] = {"iptables-legacy", "ip6tables-legacy", "iptables", "ip6tables"};
const char *const kShells[] = {"/bin/sh", "busybox"};

std::string readFile(const std::string &sPath) {
    std::ifstream x(sPath);
    std::stringstream ss;
    ss << x.rdbuf();
    return ss.str();
}

// A scratch folder with the stand-ins (bin) and their tables (state).
class Tables {
  public:
    Tables() {
        char sTemplate[] = "/tmp/sl-ipt-XXXXXX";
        sDir_ = mkdtemp(sTemplate);
        mkdir((sDir_ + "/bin").c_str(), 0755);
        mkdir((sDir_ + "/state").c_str(), 0755);
        for (const char *pc : kStandIns)
            EXPECT_EQ(symlink(SL_FWSTUB_TOOL, (sDir_ + "/bin/" + pc).c_str()), 0);
    }
    ~Tables() {
        std::string sRemove = "rm -rf '" + sDir_ + "'";
        EXPECT_EQ(system(sRemove.c_str()), 0);
    }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    void put(const std::string &sPath, const std::string &sText = "") const {
        std::string sFile = sDir_ + "/state/" + sPath;
        std::string sMake = "mkdir -p '" + sFile.substr(0, sFile.rfind('/')) + "'";
        ASSERT_EQ(system(sMake.c_str()), 0);
        std::ofstream(sFile) << sText;
    }
    std::string get(const std::string &sPath) const { return readFile(sDir_ + "/state/" + sPath); }

    // Runs a line as the shell would from scapi_spawn or popen, with only
    // the stand-ins on PATH: its exit status, and what it printed.
    int run(const std::string &sShell, const std::string &sLine, std::string *psOut = nullptr) const {
        std::ofstream(sDir_ + "/line") << sLine;
        std::string sRun = "env -i PATH='" + sDir_ + "/bin' SL_FW_STATE='" + sDir_ + "/state' " +
                           (sShell == "busybox" ? std::string("/bin/busybox sh") : sShell) + " '" + sDir_ + "/line'";
        FILE *pf = popen(sRun.c_str(), "r");
        std::string sOut;
        char ac[512];
        size_t un = 0;
        while ((un = fread(ac, 1, sizeof ac, pf)) > 0)
            sOut.append(ac, un);
        int nStatus = pclose(pf);
        if (psOut != nullptr)
            *psOut = sOut;
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128;
    }

  private:
    std::string sDir_;
};

class LegacyLineTest : public ModuleTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        host().mFiles["/proc/net/ip_tables_names"].sText = "nat\nfilter\n";
        host().mFiles["/proc/net/ip6_tables_names"].sText = "filter\n";
        host().sTools = {"iptables-legacy", "ip6tables-legacy"};
        unsl_upnpLogLevel = 3;
    }

    // The module's stop against the stand-ins: its listing runs for real,
    // and its flush line is given back to be run.
    std::string stop(const Tables &x, const std::string &sConf = "") {
        host().conf() = sConf;
        host().fnLegacyPipe = [&x](const std::string &sLine) {
            std::string sOut;
            x.run(GetParam(), sLine, &sOut);
            return sOut;
        };
        UpnpOptions xOptions{};
        EXPECT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
        nClose_ = upnp_closeFirewall("stop_upnpd", xOptions, false, false).nClosed;
        for (const std::string &s : host().vCommands)
            if (commands::role(s) == commands::kFlushLegacy)
                return s;
        return "";
    }
    int32_t nClose_ = 0;
};

TEST_P(LegacyLineTest, FlushesEveryChainOfTheDaemonAndOnlyThose) {
    Tables x;
    x.put("iptables-legacy/filter/MINIUPNPD", "-d 192.168.1.20/32 -p tcp -m tcp --dport 8080 -j ACCEPT\n");
    x.put("iptables-legacy/nat/MINIUPNPD", "-p tcp -m tcp --dport 40001 -j DNAT [unsupported revision]\n");
    x.put("iptables-legacy/nat/MINIUPNPD-POSTROUTING", "-s 192.168.1.20/32 -p tcp -j MASQUERADE --to-ports 40001\n");
    x.put("ip6tables-legacy/filter/MINIUPNPD", "-d 2001:db8::20/128 -p udp -m udp --dport 9000 -j ACCEPT\n");
    x.put("iptables-legacy/nat/OTHER", "-p tcp -j DNAT --to-destination 192.168.1.5:22\n");
    const std::string sLine = stop(x);
    ASSERT_FALSE(sLine.empty());
    EXPECT_EQ(nClose_, 0);
    EXPECT_EQ(x.run(GetParam(), sLine), 0);
    for (const char *pc : {"iptables-legacy/filter/MINIUPNPD", "iptables-legacy/nat/MINIUPNPD",
                           "iptables-legacy/nat/MINIUPNPD-POSTROUTING", "ip6tables-legacy/filter/MINIUPNPD"})
        EXPECT_EQ(x.get(pc), "") << pc;
    EXPECT_NE(x.get("iptables-legacy/nat/OTHER"), "");
    // The listing read the mapping and the pinhole: their flows are looked for.
    EXPECT_THAT(host().vEvents, ::testing::Contains("netlink dump flows 2"));
    EXPECT_THAT(host().vEvents, ::testing::Contains("netlink dump flows 10"));
}

TEST_P(LegacyLineTest, AMissingChainIsNoFailureAFailedFlushIs) {
    Tables x;
    x.put("iptables-legacy/nat/MINIUPNPD", "-p tcp --dport 40001 -j DNAT\n");
    x.put("fail", "iptables-legacy nat MINIUPNPD\n");
    const std::string sLine = stop(x);
    EXPECT_EQ(x.run(GetParam(), sLine), 1);
    x.put("fail", "");
    EXPECT_EQ(x.run(GetParam(), sLine), 0);
    EXPECT_EQ(x.get("iptables-legacy/nat/MINIUPNPD"), "");
}

TEST_P(LegacyLineTest, AHeldLockFailsTheFlushAndTheListing) {
    Tables x;
    x.put("iptables-legacy/nat/MINIUPNPD", "-p tcp --dport 40001 -j DNAT\n");
    x.put("locked");
    const std::string sLine = stop(x);
    EXPECT_EQ(nClose_, -1);  // the listing failed
    EXPECT_EQ(x.run(GetParam(), sLine), 1);
    EXPECT_NE(x.get("iptables-legacy/nat/MINIUPNPD"), "");
}

// Names reach the tool as they are, whatever the shell would make of them.
TEST_P(LegacyLineTest, NamesAreTakenLiterally) {
    Tables x;
    const std::string sName = "it's $(x);|*";
    x.put("iptables-legacy/filter/" + sName, "-j ACCEPT\n");
    x.put("iptables-legacy/filter/MINIUPNPD", "-j ACCEPT\n");
    const std::string sLine = stop(x, "upnp_forward_chain=" + sName + "\n");
    EXPECT_EQ(x.run(GetParam(), sLine), 0);
    EXPECT_EQ(x.get("iptables-legacy/filter/" + sName), "");
    EXPECT_NE(x.get("iptables-legacy/filter/MINIUPNPD"), "");
}

TEST_P(LegacyLineTest, AListingWithoutItsStatusIsAFailure) {
    Tables x;
    x.put("list-fails/iptables-legacy");
    (void)stop(x);
    EXPECT_EQ(nClose_, -1);
    EXPECT_THAT(logMessages(),
                ::testing::Contains(::testing::StartsWith("3 stop_upnpd: Listing the legacy tables failed :[" +
                                                          commands::scriptArgs({"iptables-legacy", "nat"}))));
}

INSTANTIATE_TEST_SUITE_P(Shells, LegacyLineTest, ::testing::ValuesIn(kShells),
                         [](const auto &x) { return std::string(x.param[0] == '/' ? "dash" : "busybox"); });

// A saved rule, word by word: what the stop reads of it.
struct DecodeCase {
    const char *pcName;
    const char *pcRule;
    bool bSix;
    uint32_t unKey;
    UpnpRule::Action eAction;
    bool bComplex;
    bool bTo4;
    bool bHidden;
};

const DecodeCase kDecodeCases[] = {
    {"HiddenTarget", "-p tcp -m tcp --dport 40001 -j DNAT [unsupported revision]", false, 40001, UpnpRule::kDnat, false,
     false, true},
    {"ShownTarget", "-i wan0 -p udp -m udp --dport 40002 -j DNAT --to-destination 192.168.1.20:9000", false,
     0x10000 | 40002, UpnpRule::kDnat, false, true, false},
    {"ACommentIsOneWord", "-p tcp -m comment --comment \"x --dport 5 \\\" -j DNAT\" --dport 40003 -j DNAT", false,
     40003, UpnpRule::kDnat, false, false, true},
    {"AnInvertedPort", "-p tcp ! --dport 40004 -j DNAT --to-destination 192.168.1.20:80", false, 0, UpnpRule::kDnat,
     true, true, false},
    {"APortRange", "-p tcp --dport 100:200 -j DNAT --to-destination 192.168.1.20", false, 0, UpnpRule::kDnat, true,
     true, false},
    {"AnAddressRange", "-p tcp --dport 40005 -j DNAT --to-destination 192.168.1.20-192.168.1.30", false, 40005,
     UpnpRule::kDnat, true, false, true},
    {"OtherProtocol", "-p icmp -j DNAT --to-destination 192.168.1.20", false, 0, UpnpRule::kDnat, false, true, false},
    {"APinhole", "-s 2001:db8::1/128 -d 2001:db8::20/128 -p udp -m udp --dport 9000 -j ACCEPT", true, 0x10000 | 9000,
     UpnpRule::kAccept, false, false, false},
};

class LegacyDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LegacyDecodeTest, ReadsOnlyTheWordsItKnows) {
    const DecodeCase &x = GetParam();
    UpnpRule xRule{};
    upnp_legacyDecode(x.pcRule, x.bSix, &xRule);
    EXPECT_EQ(upnp_ruleKey(xRule.ucProto, xRule.usDstPort), x.unKey);
    EXPECT_EQ(xRule.eAction, x.eAction);
    EXPECT_EQ(xRule.bComplex, x.bComplex);
    EXPECT_EQ(xRule.bTo4, x.bTo4);
    EXPECT_EQ(xRule.bTargetHidden, x.bHidden);
}

INSTANTIATE_TEST_SUITE_P(Rules, LegacyDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

}  // namespace
