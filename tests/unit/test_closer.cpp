// SPDX-License-Identifier: MIT
// The closer's decisions, from tables: the daemon's rules (as the kernel
// sends them), lease lines and tracked flows in; the lease lines kept, the
// chains flushed and the flows ended out. The kernel is the fake's, reached
// through the module's netlink seam; on the mips preset every message is
// read and written big-endian.
#include <cerrno>
#include <functional>
#include <set>

#include "conf_options.h"
#include "daemon.h"
#include "fake_kernel.h"
#include "firewall.h"
#include "leases.h"
#include "module_test.h"
#include "nftables.h"

namespace {

using fake::mappedFlow;
using nft::daemonDnat;

const std::string kLeases = "/var/lib/upnp.leases";
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

void mapping(uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort) {
    fake::kernel().addRule(fake::kInetNat, daemonDnat(ucProto, usExt, sAddr, usPort));
    fake::kernel().addRule(fake::kInetForward, nft::daemonAccept(ucProto, sAddr, usPort));
}

struct CloserCase {
    const char *pcName;
    std::function<void()> fnArrange;  // the rules and the flows
    std::string sLeases;              // the lease file; empty: none
    bool bKeepLeases;
    int32_t nClosed;
    int32_t nLeases;
    std::optional<std::string> oLeasesAfter;  // nullopt: no file
    std::set<std::string> sFlowsLeft;
};

// The seven flows that are not the daemon's, beside its mapping's own:
// the LAN client B's masqueraded connection to the WAN peer's port 40001,
// A's outbound flow from its port 40001, the router's own flow to the
// peer's 40001, a static UDP forward of 40001 to B, a forward of TCP 40001
// to another host than the mapping's, a flow A opened to the router's
// service, and a mapping's port reached from the LAN without translation.
void unrelatedFlows() {
    std::vector<fake::Flow> &v = fake::kernel().vFlows;
    fake::Flow x;
    x = fake::Flow{2,
                   kTcp,
                   "192.168.10.200",
                   "10.0.1.1",
                   "10.0.1.1",
                   "10.0.1.2",
                   50000,
                   40001,
                   40001,
                   50000,
                   fake::kSrcNat,
                   0,
                   std::nullopt,
                   "B masqueraded to the peer's 40001"};
    v.push_back(x);
    x = fake::Flow{2,  kTcp, "192.168.10.20", "10.0.1.1",    "10.0.1.1", "10.0.1.2",   40001,
                   80, 80,   40001,           fake::kSrcNat, 0,          std::nullopt, "A outbound from its 40001"};
    v.push_back(x);
    x = fake::Flow{
        2,     kTcp,  "10.0.1.2", "10.0.1.1", "10.0.1.1", "10.0.1.2",   33000,
        40001, 40001, 33000,      0,          0,          std::nullopt, "the router's own to the peer's 40001"};
    v.push_back(x);
    v.push_back(mappedFlow("a static UDP forward to B", kUdp, 40001, "192.168.10.200", 40001));
    v.push_back(mappedFlow("a TCP forward to another host", kTcp, 40001, "192.168.10.50", 8080));
    x = fake::Flow{2,
                   kTcp,
                   "192.168.10.20",
                   "192.168.10.1",
                   "192.168.10.1",
                   "192.168.10.20",
                   51000,
                   8443,
                   8443,
                   51000,
                   0,
                   0,
                   std::nullopt,
                   "A to the router's service"};
    v.push_back(x);
    x = fake::Flow{2,
                   kTcp,
                   "192.168.10.200",
                   "192.168.10.1",
                   "192.168.10.1",
                   "192.168.10.200",
                   52000,
                   40001,
                   40001,
                   52000,
                   0,
                   0,
                   std::nullopt,
                   "B to the router's 40001"};
    v.push_back(x);
}

const std::set<std::string> kUnrelated = {"B masqueraded to the peer's 40001",
                                          "A outbound from its 40001",
                                          "the router's own to the peer's 40001",
                                          "a static UDP forward to B",
                                          "a TCP forward to another host",
                                          "A to the router's service",
                                          "B to the router's 40001"};

const std::string kWeb = "TCP:40001:192.168.10.20:8080:1798863625:web\n";

std::vector<CloserCase> closerCases() {
    return {
        // A description with a line break plants a line the daemon would
        // restore without asking whether A may map to the router.
        {"APlantedLineGoes",
         [] { mapping(kTcp, 40001, "192.168.10.20", 8080); },
         kWeb + "TCP:48443:192.168.10.1:8443:0:planted\n",
         true,
         0,
         0,
         kWeb,
         {}},
        {"ALineForAMappedPortToAnotherTargetGoes",
         [] { mapping(kTcp, 40001, "192.168.10.20", 8080); },
         "TCP:40001:192.168.10.1:8443:0:first\n" + kWeb,
         true,
         0,
         0,
         kWeb,
         {}},
        {"OneLineAMappingTheFirst",
         [] { mapping(kUdp, 40002, "192.168.10.20", 9000); },
         "UDP:40002:192.168.10.20:9000:0:a\nUDP:40002:192.168.10.20:9000:0:b\n",
         true,
         0,
         0,
         "UDP:40002:192.168.10.20:9000:0:a\n",
         {}},
        // Newer daemons write the remote host as the third field; the two
        // forms are told apart by content, not by counting colons.
        {"BothLeaseFormats",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             mapping(kUdp, 40002, "192.168.10.20", 9000);
             mapping(kTcp, 40003, "192.168.10.20", 8081);
         },
         "TCP:40001::192.168.10.20:8080:0:web\nUDP:40002:10.0.1.1:192.168.10.20:9000:0:a:b:c\n"
         "TCP:40003:192.168.10.20:8081:0:x:1:2:3:4\n",
         true,
         0,
         0,
         std::nullopt,  // every line confirmed: the file stays as it is
         {}},
        // Junk never reaches a tool and never fails the stop.
        {"JunkLinesGoWithoutAFailure",
         [] { mapping(kTcp, 40001, "192.168.10.20", 8080); },
         "TCP:40001:999.999.999.999:80:0:x\nTCP:0:192.168.10.20:8080:0:x\nTCP:65536:192.168.10.20:8080:0:x\n"
         "TCP:99999:192.168.10.20:8080:0:x\ntcp:40001:192.168.10.20:8080:0:x\nICMP:40001:192.168.10.20:8080:0:x\n"
         "TCP:40001:192.168.10.20:8080\nTCP:40001:192.168.10.20:8080:x:web\nTCP:40001:192.168.10.020:8080:0:x\n"
         "TCP:40001:192.168.10.20:080800:0:x\nTCP:40001:x.168.10.20:8080:0:x\nTCP:40001:192.168.10:8080:0:x\n" +
             std::string(200, '9') + ":x\n" + std::string("TCP:40001:192.168.10\0.20:8080:0:x\n", 34) + "\n" + kWeb,
         true,
         0,
         0,
         kWeb,
         {}},
        {"ALongDescriptionIsKeptWhole",
         [] { mapping(kTcp, 40001, "192.168.10.20", 8080); },
         "TCP:40001:192.168.10.20:8080:0:" + std::string(1500, 'd') + "\nTCP:40009:192.168.10.20:1:0:x",
         true,
         0,
         0,
         "TCP:40001:192.168.10.20:8080:0:" + std::string(1500, 'd') + "\n",
         {}},
        {"ALastLineWithoutItsLineFeed",
         [] { mapping(kTcp, 40001, "192.168.10.20", 8080); },
         "UDP:1:1.1.1.1:1:0:x\nTCP:40001:192.168.10.20:8080:0:web",
         true,
         0,
         0,
         "TCP:40001:192.168.10.20:8080:0:web",
         {}},
        // Rules that could not be listed confirm nothing: the stop fails
        // and no line comes back.
        {"NoLineWhereTheRulesCouldNotBeListed",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().mListErrors[fake::kInetNat] = EPERM;
         },
         kWeb,
         true,
         -1,
         0,
         "",
         {}},
        // Switching off removes the file afterwards: it is not rewritten.
        {"SwitchingOffDoesNotRewrite",
         [] {},
         kWeb + "TCP:48443:192.168.10.1:8443:0:planted\n",
         false,
         0,
         0,
         std::nullopt,
         {}},
        // Only the mapping's own flow ends, whatever the lease file says.
        {"OnlyTheMappingsOwnFlowsEnd",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().vFlows.push_back(mappedFlow("the mapping's", kTcp, 40001, "192.168.10.20", 8080));
             unrelatedFlows();
         },
         kWeb + "TCP:40001:10.0.1.1:40001:0:x\nUDP:40001:192.168.10.200:40001:0:x\nTCP:8443:192.168.10.1:8443:0:x\n",
         true, 0, 0, kWeb, kUnrelated},
        {"ALeaseLineAloneNamesNoFlow",
         [] {
             unrelatedFlows();
             fake::kernel().vFlows.push_back(mappedFlow("a forward of 40009", kTcp, 40009, "192.168.10.20", 80));
         },
         "TCP:40001:192.168.10.200:40001:0:x\nTCP:40009:192.168.10.20:80:0:x\n", true, 0, 0, "",
         [] {
             std::set<std::string> s = kUnrelated;
             s.insert("a forward of 40009");
             return s;
         }()},
        // iptables-nft's DNAT target, each revision.
        {"IptablesNftTargets",
         [] {
             for (uint32_t unRev : {0U, 1U, 2U})
                 fake::kernel().addRule(fake::kIpNat, nft::iptNftDnat(kTcp, static_cast<uint16_t>(40000 + unRev),
                                                                      "192.168.10.20", 8080, unRev));
             for (uint32_t unRev : {0U, 1U, 2U}) {
                 const uint16_t usExt = static_cast<uint16_t>(40000 + unRev);
                 fake::kernel().vFlows.push_back(
                     mappedFlow("own " + std::to_string(unRev), kTcp, usExt, "192.168.10.20", 8080));
                 fake::kernel().vFlows.push_back(
                     mappedFlow("other " + std::to_string(unRev), kTcp, usExt, "192.168.10.21", 8080));
             }
         },
         "TCP:40001:192.168.10.20:8080:0:x\nTCP:40002:192.168.10.21:8080:0:x\n",
         true,
         0,
         0,
         "TCP:40001:192.168.10.20:8080:0:x\n",
         {"other 0", "other 1", "other 2"}},
        // A pinhole's flows end: to its address and port, from its remote
        // host where it names one.
        {"PinholesFlows",
         [] {
             fake::kernel().addRule(fake::kInetForward, nft::daemonPinhole(kUdp, "2001:db8::20", 9000));
             fake::kernel().addRule(fake::kIp6Forward, nft::daemonPinhole(kTcp, "2001:db8::21", 22, "2001:db8::1"));
             auto fnFlow = [](const char *pcName, uint8_t ucProto, const char *pcSrc, const char *pcDst,
                              uint16_t usPort) {
                 fake::Flow x{10,     ucProto, pcSrc, pcDst, pcDst, pcSrc,        5000,
                              usPort, usPort,  5000,  0,     0,     std::nullopt, pcName};
                 fake::kernel().vFlows.push_back(x);
             };
             fnFlow("to the pinhole", kUdp, "2001:db8::99", "2001:db8::20", 9000);
             fnFlow("to another port", kUdp, "2001:db8::99", "2001:db8::20", 9001);
             fnFlow("TCP to the UDP pinhole", kTcp, "2001:db8::99", "2001:db8::20", 9000);
             fnFlow("from its remote host", kTcp, "2001:db8::1", "2001:db8::21", 22);
             fnFlow("from another host", kTcp, "2001:db8::2", "2001:db8::21", 22);
         },
         "",
         true,
         0,
         0,
         std::nullopt,
         {"to another port", "TCP to the UDP pinhole", "from another host"}},
        {"AFlowInAZone",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::Flow x = mappedFlow("zoned", kTcp, 40001, "192.168.10.20", 8080);
             x.oZone = 7;
             fake::kernel().vFlows.push_back(x);
         },
         "",
         true,
         0,
         0,
         std::nullopt,
         {}},
        {"ATableThatChangedWhileReadIsReadAgain",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().vFlows.push_back(mappedFlow("own", kTcp, 40001, "192.168.10.20", 8080));
             fake::kernel().nInterruptedDumps = 1;
         },
         "",
         true,
         0,
         0,
         std::nullopt,
         {}},
        {"TheFlowsCannotBeRead",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().vFlows.push_back(mappedFlow("own", kTcp, 40001, "192.168.10.20", 8080));
             fake::kernel().nDumpError = EPERM;
         },
         "",
         true,
         -1,
         0,
         std::nullopt,
         {"own"}},
        {"AFlowCannotBeDeleted",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().vFlows.push_back(mappedFlow("own", kTcp, 40001, "192.168.10.20", 8080));
             fake::kernel().nDeleteError = EPERM;
         },
         "",
         true,
         -1,
         0,
         std::nullopt,
         {"own"}},
        // A kernel without connection tracking's netlink has no flow the
        // stop could end: nothing is reported.
        {"NoConnectionTrackingNetlink",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().vFlows.push_back(mappedFlow("own", kTcp, 40001, "192.168.10.20", 8080));
             fake::kernel().bConntrack = false;
         },
         "",
         true,
         0,
         0,
         std::nullopt,
         {"own"}},
        {"ARewriteThatFailsRemovesTheFile",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::host().sCreateFails.insert(kLeases + ".sl-new");
         },
         kWeb + "TCP:1:1.1.1.1:1:0:x\n",
         true,
         0,
         -1,
         std::nullopt,
         {}},
        {"AFullFilesystemRemovesTheFile",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::host().oWriteRoom = 10;
         },
         kWeb + "TCP:1:1.1.1.1:1:0:x\n",
         true,
         0,
         -1,
         std::nullopt,
         {}},
    };
}

class CloserTest : public ModuleTest, public ::testing::WithParamInterface<CloserCase> {};

TEST_P(CloserTest, KeepsFlushesAndEndsWhatTheRulesSay) {
    const CloserCase &xCase = GetParam();
    unsl_upnpLogLevel = 3;
    host().conf() = "lease_file=" + kLeases + "\n";
    if (!xCase.sLeases.empty())
        host().mFiles[kLeases].sText = xCase.sLeases;
    xCase.fnArrange();
    UpnpOptions xOptions{};
    ASSERT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
    const UpnpClose xClose = upnp_closeFirewall("stop_upnpd", xOptions, xCase.bKeepLeases, false);
    EXPECT_EQ(xClose.nClosed, xCase.nClosed);
    EXPECT_EQ(xClose.nLeases, xCase.nLeases);
    auto it = host().mFiles.find(kLeases);
    if (xCase.oLeasesAfter) {
        ASSERT_NE(it, host().mFiles.end());
        EXPECT_EQ(it->second.sText, *xCase.oLeasesAfter);
    } else if (!xCase.sLeases.empty() && xCase.nLeases == 0) {
        ASSERT_NE(it, host().mFiles.end());
        EXPECT_EQ(it->second.sText, xCase.sLeases) << "a file whose lines all stand is left as it is";
        EXPECT_THAT(host().vEvents, ::testing::Not(::testing::Contains("create " + kLeases + ".sl-new")));
    } else {
        EXPECT_EQ(it, host().mFiles.end());
    }
    EXPECT_EQ(host().mFiles.count(kLeases + ".sl-new"), 0U) << "no temporary file is left";
    auto itStamp = host().mFiles.find(kLeases + ".sl-kept");
    if (xCase.bKeepLeases && xCase.nLeases == 0 && it != host().mFiles.end()) {
        ASSERT_NE(itStamp, host().mFiles.end()) << "a kept file is stamped";
        EXPECT_EQ(itStamp->second.sText, fake::fileStamp(it->second.sText));
    } else {
        EXPECT_EQ(itStamp, host().mFiles.end()) << "only a kept file is stamped";
    }
    std::set<std::string> sLeft;
    for (const fake::Flow &x : fake::kernel().vFlows)
        sLeft.insert(x.sName);
    EXPECT_EQ(sLeft, xCase.sFlowsLeft);
    // Every chain of the daemon is empty, whatever else failed.
    for (const auto &[xKey, vRules] : fake::kernel().mChains)
        EXPECT_TRUE(vRules.empty()) << std::get<1>(xKey) << " " << std::get<2>(xKey);
    EXPECT_TRUE(host().vCommands.empty()) << "a process was started";
    EXPECT_EQ(fake::kernel().nOpenSockets, 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, CloserTest, ::testing::ValuesIn(closerCases()),
                         [](const auto &x) { return std::string(x.param.pcName); });

// A daemon that ended without the stop (killed from outside, a crash, a
// power loss) leaves every line its clients' descriptions wrote: a start
// keeps the file to what the rules still in its chains confirm before it
// launches, and flushes nothing and ends no flow. A file it can neither
// keep nor remove holds the launch back.
// A start after a daemon that ended without the stop (its pid file stands,
// which only the stop removes, and no miniupnpd runs): its rules are
// flushed and the flows of its mappings ended, as the stop would have done,
// and its lease file is kept to what those rules confirm, so that the new
// daemon restores the mappings (onto the WAN its file now names) and no
// planted line. While a daemon runs, its rules are its own and stay; with
// no pid file, a stop closed them. A failed step of the closing is logged,
// and the start is the launch's.
enum class World { kDied, kRuns, kStopped };
struct StartLeaseCase {
    const char *pcName;
    std::function<void()> fnArrange;
    std::optional<std::string> oLeases;  // the lease file; nullopt: none
    int32_t nResult;
    std::optional<std::string> oLeasesAfter;  // nullopt: no file
    bool bLaunched;
    World eWorld = World::kDied;  // kDied: a stale pid file is there
    size_t unFlowsEnded = 0;      // of the one arranged: the mapping's own flow
};

const std::string kPlanted = "TCP:48443:192.168.10.1:8443:0:planted\n";

void aProcess(const std::string &sPid, const char *pcName, char cState) {
    fake::host().mFiles["/proc/" + sPid + "/comm"].sText = std::string(pcName) + "\n";
    fake::host().mFiles["/proc/" + sPid + "/stat"].sText = sPid + " (" + pcName + ") " + cState + " 1 1";
}
void aDaemonRuns() {
    fake::host().mFiles[paths::kPidFile].sText = "123\n";
    aProcess("123", "miniupnpd", 'S');
}

std::vector<StartLeaseCase> startLeaseCases() {
    auto fnWeb = [] {
        mapping(kTcp, 40001, "192.168.10.20", 8080);
        fake::kernel().vFlows.push_back(mappedFlow("the mapping's own", kTcp, 40001, "192.168.10.20", 8080));
    };
    auto fnStamp = [](const std::string &s) { return [s] { fake::host().mFiles[kLeases + ".sl-kept"].sText = s; }; };
    return {
        {"APlantedLineGoesAndTheMappingsStays", fnWeb, kWeb + kPlanted, 0, kWeb, true, World::kDied, 1},
        {"NoRuleLeftKeepsNoLine", [] {}, kWeb + kPlanted, 0, "", true},
        {"EveryLineConfirmedIsLeftAsItIs", fnWeb, kWeb, 0, kWeb, true, World::kDied, 1},
        {"NoLeaseFileStillClosesWhatTheDaemonLeft", fnWeb, std::nullopt, 0, std::nullopt, true, World::kDied, 1},
        // The stop flushed the chains that confirmed the file it stamped.
        {"AFileAsTheStopKeptItIsLeftAsItIs", fnStamp(fake::fileStamp(kWeb)), kWeb, 0, kWeb, true},
        {"AFileChangedSinceTheStopIsKeptAnew", fnStamp(fake::fileStamp(kWeb)), kWeb + kPlanted, 0, "", true},
        {"AStampCutShortNamesNoFile", fnStamp(fake::fileStamp(kWeb).substr(0, 3)), kWeb, 0, "", true},
        // Its mappings' flows cannot be ended: logged, and the service
        // still comes back.
        {"AChainThatCannotBeListedConfirmsNothing",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::kernel().mListErrors[fake::kInetNat] = EPERM;
         },
         kWeb + kPlanted, 0, "", true},
        {"AFlushThatFailsIsLoggedAndTheLaunchGoesOn",
         [fnWeb] {
             fnWeb();
             fake::kernel().mFlushErrors[fake::kInetForward] = EPERM;
         },
         kWeb + kPlanted, 0, kWeb, true, World::kDied, 1},
        {"AFailedRewriteRemovesTheFile",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::host().sCreateFails.insert(kLeases + ".sl-new");
         },
         kWeb + kPlanted, 0, std::nullopt, true},
        {"AFileNeitherKeptNorRemovedHoldsTheLaunchBack",
         [] {
             mapping(kTcp, 40001, "192.168.10.20", 8080);
             fake::host().sCreateFails.insert(kLeases + ".sl-new");
             fake::host().sUnlinkFails.insert(kLeases);
         },
         kWeb + kPlanted, -1, kWeb + kPlanted, false},
        // INIT while a daemon runs: its rules and flows are its own; the
        // second daemon quits by itself.
        {"ARunningDaemonsRulesStayAndThePlantedLineGoes",
         [fnWeb] {
             fnWeb();
             aDaemonRuns();
         },
         kWeb + kPlanted, 0, kWeb, true, World::kRuns},
        // Its pid file may be gone, or name another process: what runs
        // decides.
        {"ADaemonWhosePidFileIsGoneKeepsItsRules",
         [fnWeb] {
             fnWeb();
             aProcess("77", "miniupnpd", 'S');
         },
         kWeb, 0, kWeb, true, World::kRuns},
        {"APidFileNamingAnotherProcessBesideARunningDaemon",
         [fnWeb] {
             fnWeb();
             fake::host().mFiles[paths::kPidFile].sText = "123\n";
             aProcess("123", "sleep", 'S');
             aProcess("77", "miniupnpd", 'R');
         },
         kWeb, 0, kWeb, true, World::kRuns},
        // A zombie has exited; a process of another name is none.
        {"AZombieOrAnotherNameIsNoDaemon",
         [fnWeb] {
             fnWeb();
             aProcess("77", "miniupnpd", 'Z');
             aProcess("78", "sleep", 'S');
         },
         kWeb, 0, kWeb, true, World::kDied, 1},
        // No pid file: the stop removed it after it closed the chains (or
        // no daemon ran since the boot); the lease file is kept all the same.
        {"NoPidFileLeavesTheChains", fnWeb, kWeb + kPlanted, 0, kWeb, true, World::kStopped},
        {"ARunningDaemonWithNoLeaseFileListsNothing",
         [fnWeb] {
             fnWeb();
             aDaemonRuns();
         },
         std::nullopt, 0, std::nullopt, true, World::kRuns},
    };
}

class StartLeaseTest : public ModuleTest, public ::testing::WithParamInterface<StartLeaseCase> {};

TEST_P(StartLeaseTest, ClosesWhatADeadDaemonLeft) {
    const StartLeaseCase &xCase = GetParam();
    setStartValues("eth0", "br0", "192.168.10.1", "255.255.255.0");
    host().conf() = "ext_ifname=eth0\nlease_file=" + kLeases + "\n";
    if (xCase.oLeases)
        host().mFiles[kLeases].sText = *xCase.oLeases;
    if (xCase.eWorld == World::kDied)
        host().mFiles[paths::kPidFile].sText = "999\n";  // no such process
    xCase.fnArrange();
    const auto mChainsBefore = fake::kernel().mChains;
    const size_t unFlowsBefore = fake::kernel().vFlows.size();
    EXPECT_EQ(start_upnpd(), xCase.nResult);
    auto it = host().mFiles.find(kLeases);
    if (xCase.oLeasesAfter) {
        ASSERT_NE(it, host().mFiles.end());
        EXPECT_EQ(it->second.sText, *xCase.oLeasesAfter);
    } else {
        EXPECT_EQ(it, host().mFiles.end());
    }
    if (xCase.nResult == 0 && xCase.oLeases && xCase.oLeasesAfter == xCase.oLeases) {
        EXPECT_THAT(host().vEvents, ::testing::Not(::testing::Contains(::testing::StartsWith("create "))));
    }
    if (!xCase.oLeases && xCase.eWorld != World::kDied) {
        EXPECT_THAT(host().vEvents, ::testing::Not(::testing::Contains(::testing::StartsWith("netlink list "))));
    }
    EXPECT_EQ(host().mFiles.count(kLeases + ".sl-new"), 0U) << "no temporary file is left";
    if (xCase.oLeases) {
        EXPECT_EQ(host().mFiles.count(kLeases + ".sl-kept"), 0U) << "a stamp serves one start";
    }
    if (xCase.eWorld != World::kDied) {
        EXPECT_EQ(fake::kernel().mChains, mChainsBefore) << "a running daemon's rules stay, a stop closed the others";
    } else {
        for (const auto &[xKey, vRules] : fake::kernel().mChains)
            if (fake::kernel().mFlushErrors.count(xKey) == 0) {
                EXPECT_THAT(vRules, ::testing::IsEmpty())
                    << std::get<1>(xKey) << " " << std::get<2>(xKey) << " is flushed";
            }
    }
    EXPECT_EQ(fake::kernel().vFlows.size(), unFlowsBefore - xCase.unFlowsEnded);
    const Actions vActions = host().actions();
    ASSERT_FALSE(vActions.empty());
    EXPECT_EQ(vActions.back() == kLaunch, xCase.bLaunched);
    EXPECT_EQ(fake::kernel().nOpenSockets, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, StartLeaseTest, ::testing::ValuesIn(startLeaseCases()),
                         [](const auto &x) { return std::string(x.param.pcName); });

// The lines a stop kept come back with the next start, though the stop
// flushed the rules that confirmed them; a planted line does not.
TEST_F(ModuleTest, TheLinesAStopKeptComeBackAtTheNextStart) {
    setStartValues("eth0", "br0", "192.168.10.1", "255.255.255.0");
    host().conf() = "ext_ifname=eth0\nlease_file=" + kLeases + "\n";
    host().mFiles[kLeases].sText = kWeb + kPlanted;
    mapping(kTcp, 40001, "192.168.10.20", 8080);
    EXPECT_EQ(stop_upnpd(), 0);
    EXPECT_EQ(host().mFiles[kLeases].sText, kWeb);
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(host().mFiles[kLeases].sText, kWeb);
    EXPECT_EQ(host().actions().back(), kLaunch);
}

// A stamp that a full filesystem cuts short is not left: the next start
// keeps the file anew.
TEST_F(ModuleTest, AStampThatCannotBeWrittenWholeIsNotLeft) {
    host().conf() = "lease_file=" + kLeases + "\n";
    host().mFiles[kLeases].sText = kWeb;
    mapping(kTcp, 40001, "192.168.10.20", 8080);
    host().oWriteRoom = 10;
    UpnpOptions xOptions{};
    ASSERT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
    EXPECT_EQ(upnp_closeFirewall("stop_upnpd", xOptions, true, false).nLeases, 0);
    EXPECT_EQ(host().mFiles[kLeases].sText, kWeb);
    EXPECT_EQ(host().mFiles.count(kLeases + ".sl-kept"), 0U);
}

// A link at the lease file's path stays a link: its target is rewritten.
TEST_F(ModuleTest, ALinkedLeaseFileIsRewrittenAtItsTarget) {
    host().conf() = "lease_file=/var/upnp.leases\n";
    host().mLinks["/var/upnp.leases"] = "../tmp/leases";
    host().mFiles["/var/upnp.leases"].sText = kWeb + "TCP:1:1.1.1.1:1:0:x\n";  // what the link shows
    host().mFiles["/var/../tmp/leases"].sText = kWeb + "TCP:1:1.1.1.1:1:0:x\n";
    mapping(kTcp, 40001, "192.168.10.20", 8080);
    UpnpOptions xOptions{};
    ASSERT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
    EXPECT_EQ(upnp_closeFirewall("stop_upnpd", xOptions, true, false).nLeases, 0);
    EXPECT_EQ(host().mFiles["/var/../tmp/leases"].sText, kWeb);
    EXPECT_THAT(host().vEvents, ::testing::Contains("rename /var/../tmp/leases.sl-new /var/../tmp/leases"));
}

// More mappings than the targets a window keeps: the lease file is read
// in windows, each listed anew, and every confirmation stays exact; every
// mapping's flow ends, and no process is started for any of them. The
// flows are matched exactly for the mappings of the last window (the
// highest keys); beyond it, on their protocol and port alone.
TEST_F(ModuleTest, ThousandsOfMappingsCostNoProcessAndStayExact) {
    host().conf() = "lease_file=" + kLeases + "\n";
    std::string sLeases;
    const int nMappings = 4000;
    for (int i = 0; i < nMappings; ++i) {
        const uint16_t usExt = static_cast<uint16_t>(20000 + i);
        const std::string sAddr = "192.168.10." + std::to_string(20 + i % 200);
        fake::kernel().addRule(fake::kInetNat, daemonDnat(i % 2 == 0 ? kTcp : kUdp, usExt, sAddr, 8080));
        fake::kernel().vFlows.push_back(
            mappedFlow("own " + std::to_string(i), i % 2 == 0 ? kTcp : kUdp, usExt, sAddr, 8080));
        const std::string sProto = i % 2 == 0 ? "TCP:" : "UDP:";
        // A planted line for the same mapping to the router, first.
        sLeases += sProto + std::to_string(usExt) + ":192.168.10.1:8080:0:planted\n";
        sLeases += sProto + std::to_string(usExt) + ":" + sAddr + ":8080:0:own\n";
    }
    fake::kernel().vFlows.push_back(
        mappedFlow("another host's", kUdp, static_cast<uint16_t>(20000 + nMappings - 1), "192.168.10.99", 8080));
    host().mFiles[kLeases].sText = sLeases;
    fake::kernel().unDatagram = 1000;  // many datagrams
    UpnpOptions xOptions{};
    ASSERT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
    const UpnpClose xClose = upnp_closeFirewall("stop_upnpd", xOptions, true, false);
    EXPECT_EQ(xClose.nClosed, 0);
    EXPECT_EQ(xClose.nLeases, 0);
    const std::string &sAfter = host().mFiles[kLeases].sText;
    EXPECT_EQ(std::count(sAfter.begin(), sAfter.end(), '\n'), nMappings);
    EXPECT_EQ(sAfter.find("planted"), std::string::npos);
    ASSERT_EQ(fake::kernel().vFlows.size(), 1U);
    EXPECT_EQ(fake::kernel().vFlows[0].sName, "another host's");
    EXPECT_TRUE(host().vCommands.empty());
    // One dump of the flows, whatever their number.
    EXPECT_EQ(std::count(fake::kernel().vLog.begin(), fake::kernel().vLog.end(), "dump flows 2"), 1);
}

// The daemon's rules as its expressions say: the mapping key, the target,
// and what makes a rule no mapping at all.
struct DecodeCase {
    const char *pcName;
    nft::Rule xRule;
    uint32_t unKey;
    UpnpRule::Action eAction;
    bool bComplex;
    std::string sTo;  // "ADDR:PORT"; empty: none
};

std::string toOf(const UpnpRule &x) {
    if (!x.bTo4)
        return "";
    return std::to_string(x.aucTo4[0]) + "." + std::to_string(x.aucTo4[1]) + "." + std::to_string(x.aucTo4[2]) + "." +
           std::to_string(x.aucTo4[3]) + ":" + std::to_string(x.usToPort);
}

std::vector<DecodeCase> decodeCases() {
    nft::Rule xNotEqual;
    xNotEqual.payload(2, 2, 2).cmp(nft::be16(40001), 1).immediate(nft::ipv4("192.168.1.20"), 1).dnat(1, 3);
    nft::Rule xLookup;
    xLookup.payload(2, 2, 2).other("lookup").immediate(nft::ipv4("192.168.1.20"), 1).dnat(1, 3);
    // A register reloaded by an expression the stop does not read (ct).
    nft::Rule xReloaded;
    xReloaded.meta(16).cmp({6}).payload(2, 2, 2).other("ct").cmp(nft::be16(40001)).immediate(nft::ipv4("1.2.3.4"), 1);
    xReloaded.dnat(1, 3);
    nft::Rule xSnat;
    return {
        {"TheDaemonsDnat", daemonDnat(6, 40001, "192.168.10.20", 8080), 40001, UpnpRule::kDnat, false,
         "192.168.10.20:8080"},
        {"UdpDnat", daemonDnat(17, 40002, "10.0.0.2", 53), 0x10000 | 40002, UpnpRule::kDnat, false, "10.0.0.2:53"},
        {"IptablesNftRevision0", nft::iptNftDnat(6, 40003, "192.168.1.5", 22, 0), 40003, UpnpRule::kDnat, false,
         "192.168.1.5:22"},
        {"IptablesNftRevision2", nft::iptNftDnat(17, 40004, "192.168.1.6", 23, 2), 0x10000 | 40004, UpnpRule::kDnat,
         false, "192.168.1.6:23"},
        {"NotEqualIsNoMapping", xNotEqual, 0, UpnpRule::kDnat, true, "192.168.1.20:0"},
        {"ASetIsNoMapping", xLookup, 0, UpnpRule::kDnat, true, "192.168.1.20:0"},
        {"AReloadedRegisterMatchesNothing", xReloaded, 0, UpnpRule::kDnat, false, "1.2.3.4:0"},
        {"ThePinhole", nft::daemonPinhole(17, "2001:db8::20", 9000), 0x10000 | 9000, UpnpRule::kAccept, false, ""},
    };
}

class NftDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(NftDecodeTest, ReadsTheExpressions) {
    const DecodeCase &x = GetParam();
    UpnpRule xRule{};
    const nft::Bytes &xBytes = x.xRule.bytes();
    upnp_nftDecode(NlBytes{xBytes.data(), static_cast<uint32_t>(xBytes.size())}, &xRule);
    EXPECT_EQ(upnp_ruleKey(xRule.ucProto, xRule.usDstPort),
              x.bComplex ? upnp_ruleKey(xRule.ucProto, xRule.usDstPort) : x.unKey);
    EXPECT_EQ(xRule.eAction, x.eAction);
    EXPECT_EQ(xRule.bComplex, x.bComplex);
    EXPECT_EQ(toOf(xRule), x.sTo);
}

INSTANTIATE_TEST_SUITE_P(Rules, NftDecodeTest, ::testing::ValuesIn(decodeCases()),
                         [](const auto &x) { return std::string(x.param.pcName); });

// A lease line's head, strictly: both formats, and what is no lease.
struct LeaseCase {
    const char *pcLine;
    bool bParsed;
    uint32_t unKey;
    std::string sTarget;
};

const LeaseCase kLeaseCases[] = {
    {"TCP:40001:192.168.10.20:8080:1798863625:web", true, 40001, "192.168.10.20:8080"},
    {"UDP:40002::192.168.10.20:9000:0:", true, 0x10000 | 40002, "192.168.10.20:9000"},
    {"UDP:40002:10.0.1.1:192.168.10.20:9000:0:a:b", true, 0x10000 | 40002, "192.168.10.20:9000"},
    // A six-field line whose description looks like the rest of a seven.
    {"TCP:40001:192.168.10.20:8080:0:192.168.1.1:80:0:x", true, 40001, "192.168.10.20:8080"},
    {"TCP:40001:192.168.10.20:8080:0", false, 0, ""},
    {"TCP:40001:1.2.3.4:192.168.10.20:8080:0", false, 0, ""},
    {"TCP:40001:host:192.168.10.20:8080:0:x", false, 0, ""},
    {"TCP:65535:255.255.255.255:65535:18446744073709551615:x", true, 65535, "255.255.255.255:65535"},
    {"TCP:40001:256.1.1.1:80:0:x", false, 0, ""},
    {"TCP:40001:1.1.1.1:0:0:x", false, 0, ""},
    {"TCP:40001:1.1.1.1:80:-1:x", false, 0, ""},
    {"TCP :40001:1.1.1.1:80:0:x", false, 0, ""},
    {"", false, 0, ""},
};

class LeaseParseTest : public ::testing::TestWithParam<LeaseCase> {};

TEST_P(LeaseParseTest, ReadsTheHeadStrictly) {
    const LeaseCase &x = GetParam();
    UpnpLease xLease{};
    ASSERT_EQ(upnp_leaseParse(x.pcLine, strlen(x.pcLine), &xLease), x.bParsed) << x.pcLine;
    if (!x.bParsed)
        return;
    EXPECT_EQ(xLease.unKey, x.unKey);
    const UpnpTarget &t = xLease.xTarget;
    EXPECT_EQ(std::to_string(t.aucAddr[0]) + "." + std::to_string(t.aucAddr[1]) + "." + std::to_string(t.aucAddr[2]) +
                  "." + std::to_string(t.aucAddr[3]) + ":" + std::to_string(t.usPort),
              x.sTarget);
}

INSTANTIATE_TEST_SUITE_P(Lines, LeaseParseTest, ::testing::ValuesIn(kLeaseCases));

}  // namespace
