// SPDX-License-Identifier: MIT
// The switch read, its announcement, and the start and stop sequences.
#include <cstring>
#include <functional>
#include <optional>

#include "daemon.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

TEST_F(ModuleTest, SwitchReadTakesTheValueAndReleasesTheList) {
    logAll();
    host().oEnable = "true";
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), 0);
    EXPECT_STREQ(sSwitch, "true");
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "db4 Device.UPnP", "getValue 2 0 3", "delObj 256 3"));
    EXPECT_THAT(logMessages(), ElementsAre("7 upnp_getUPnPStatus: upnp_getUPnPStatus called\n"));
}

TEST_F(ModuleTest, SwitchReadWithNullBufferCallsNothing) {
    EXPECT_EQ(upnp_getUPnPStatus(nullptr), -1);
    EXPECT_THAT(host().vEvents, IsEmpty());
    EXPECT_THAT(logMessages(), ElementsAre("3 upnp_getUPnPStatus: upnp_getUPnPStatus called with NULL pointer!\n"));
}

TEST_F(ModuleTest, FailedSwitchReadKeepsTheBufferZero) {
    host().nUpnpReadResult = 9005;
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), 9005);
    for (char c : sSwitch)
        ASSERT_EQ(c, '\0');
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "db4 Device.UPnP", "delObj 256 3"));
    EXPECT_THAT(logMessages(), ElementsAre("3 upnp_getUPnPStatus: Device.UPnP Get value from DB failed!!\n"));
}

TEST_F(ModuleTest, SwitchReadWithoutMemory) {
    host().nFailAllocAt = 0;
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), -12);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj));
}

TEST_F(ModuleTest, AnnouncementCarriesOneEnableParameter) {
    logAll();
    host().vSendResults = {77};
    EXPECT_EQ(upnp_notify_broadcast("false"), 77);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocParam, "paramListOnly enable 0 false 0", kSendFalse, "delParam 4"));
    EXPECT_THAT(logMessages(),
                ElementsAre("6 upnp_notify_broadcast: -------------- [NW SL]: Sent NOTIFY_UPNP_SWITCH_STATUS_CHANGE "
                            "[Id:155]-----------\n"));
}

TEST_F(ModuleTest, AnnouncementWithoutMemorySendsNothing) {
    host().nFailAllocAt = 0;
    EXPECT_EQ(upnp_notify_broadcast("true"), -12);
    EXPECT_THAT(host().actions(), IsEmpty());
}

TEST_F(ModuleTest, StartRunsEditsAnnouncementAndLaunchInOrder) {
    logAll();
    setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_THAT(host().actions(), ElementsAre(sedLine("ext_ifname", "eth0"), sedLine("listening_ip", "br0"),
                                              sedAllow("192.168.1.0/24"), kSendTrue, kLaunch));
    std::vector<std::string> vDbReads;
    for (const std::string &s : host().vEvents)
        if (s.rfind("db", 0) == 0)
            vDbReads.push_back(s);
    EXPECT_THAT(vDbReads, ElementsAre("db256 Device.X_TORVEN_COM_NwHardware.WANConnection.1. ConnectionName __st__",
                                      "db256 Device.IP.Interface.1. Name __st__",
                                      "db256 Device.IP.Interface.1.IPv4Address.1. IPAddress __st__",
                                      "db256 Device.IP.Interface.1.IPv4Address.1. SubnetMask __st__"));
    EXPECT_THAT(logMessages(), ::testing::Contains("7 start_upnpd: UPNP - enable miniupnpd\n"));
}

struct StartFailureCase {
    const char *pcName;
    std::function<void()> fnArrange;
    int32_t nResult;
    std::vector<std::string> vActions;
};

std::vector<StartFailureCase> startFailureCases() {
    auto fail = [](const char *pcPath, const char *pcParam) {
        return [=] { fake::host().mDbErrors[fake::dbKey(pcPath, pcParam)] = 9001; };
    };
    const std::string sExt = sedLine("ext_ifname", "eth0");
    const std::string sListen = sedLine("listening_ip", "br0");
    const std::string sAllow = sedAllow("192.168.1.0/24");
    return {
        {"FirstReadFails", fail(kWanPath, "ConnectionName"), 9001, {}},
        {"SecondReadFails", fail(kLanPath, "Name"), 9001, {sExt}},
        {"FourthReadFails", fail(kAddrPath, "SubnetMask"), 9001, {sExt, sListen}},
        {"NoMemoryForFirstRead", [] { fake::host().nFailAllocAt = 0; }, -12, {}},
        {"NoMemoryForThirdRead", [] { fake::host().nFailAllocAt = 2; }, -12, {sExt, sListen}},
        {"NoMemoryForAnnouncement", [] { fake::host().nFailAllocAt = 4; }, -12, {sExt, sListen, sAllow}},
        {"AnnouncementRefused", [] { fake::host().vSendResults = {31}; }, 31, {sExt, sListen, sAllow, kSendTrue}},
        {"EditFailsButSequenceGoesOn",
         [] {
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{0, s.find("ext_ifname") != std::string::npos ? 128 : 0};
             };
         },
         0,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
        {"LaunchCannotStart",
         [] {
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{s.find("miniupnpd -f") != std::string::npos ? -1 : 0, 0};
             };
         },
         -1,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
        {"LaunchExitsWithOne",
         [] {
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{0, s.find("miniupnpd -f") != std::string::npos ? 1 : 0};
             };
         },
         -1,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
    };
}

class StartFailureTest : public ModuleTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, StopsWhereItMust) {
    setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
    GetParam().fnArrange();
    EXPECT_EQ(start_upnpd(), GetParam().nResult);
    EXPECT_EQ(host().actions(), GetParam().vActions);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest, ::testing::ValuesIn(startFailureCases()),
                         [](const auto &xInfo) { return std::string(xInfo.param.pcName); });

TEST_F(ModuleTest, StartWithEmptyValuesAndALongAddress) {
    setStartValues("", "", "192.168.100.100.extra", "");
    host().mDbValues.erase(fake::dbKey(kAddrPath, "SubnetMask"));
    EXPECT_EQ(start_upnpd(), 0);
    // Only the first 15 characters of the address count; no mask gives the
    // address's /24.
    EXPECT_THAT(host().actions(), ElementsAre(sedLine("ext_ifname", ""), sedLine("listening_ip", ""),
                                              sedAllow("192.168.100.0/24"), kSendTrue, kLaunch));
}

TEST_F(ModuleTest, StartTwiceLaunchesTwice) {
    setStartValues("eth0", "br0", "10.0.0.1", "255.0.0.0");
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(std::count(host().vEvents.begin(), host().vEvents.end(), kLaunch), 2);
}

// The stop: "false", the kill, then whatever the kill gave the daemon's
// chains closed with every tool the router has, and after a successful kill
// its pid file removed; switching off also removes its lease file.
struct StopCase {
    const char *pcName;
    std::function<void()> fnArrange;
    bool bForget;
    int32_t nStatus;
    bool bAlive;
    bool bClosed;
    Actions vActions;
    std::vector<std::string> vErrors;  // ERROR lines, each up to its first 60 characters
};

void failSpawnOf(const std::string &sRole, int32_t nExit = 1) {
    fake::host().fnSpawn = [sRole, nExit](const std::string &s) {
        return fake::SpawnOutcome{0, commands::role(s) == sRole || s.rfind(sRole, 0) == 0 ? nExit : 0};
    };
}

void withLeaseFile(const std::string &sText) {
    fake::host().conf() = "lease_file=/var/lib/upnp leases\n";
    fake::host().mFiles["/var/lib/upnp leases"].sText = sText;
}

std::vector<StopCase> stopCases() {
    const std::string sFailed = "3 stop_upnpd: Command Failed :[Cmd:";
    const std::string sLease = "/var/lib/upnp leases";
    return {
        {"NftRouter", [] {}, false, 0, false, true, seq({{kSendFalse}, kKilled}), {}},
        {"KillFailsStillFlushesAndKeepsThePidFile",
         [] { fake::host().nKillResult = -7; },
         false,
         -7,
         true,
         true,
         {kSendFalse, kKill, kFlushNft},
         {}},
        {"FlushFailsAfterAKill",
         [] { failSpawnOf("flush nft"); },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {sFailed + "set -f;r=0 M=;T='filter' F='miniupnpd' "}},
        {"FlushFailsAfterAFailedKill",
         [] {
             fake::host().nKillResult = -7;
             failSpawnOf("flush nft");
         },
         false,
         -7,
         true,
         false,
         {kSendFalse, kKill, kFlushNft},
         {sFailed + "set -f;r=0 M=;T='filter' F='miniupnpd' "}},
        {"PidFileStays",
         [] { fake::host().sUnlinkFails.insert(paths::kPidFile); },
         false,
         -1,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: Removing /var/run/miniupnpd.pid failed\n"}},
        {"EveryToolOfTheRouter",
         [] {
             fake::host().sTools = {"nft",      "iptables-nft", "ip6tables-nft", "iptables-legacy", "ip6tables-legacy",
                                    "iptables", "conntrack"};
             withLeaseFile("TCP:40001:192.168.1.20:8080:1800000000:web\n");
             failSpawnOf("flush nft", 2);  // flushed; iptables-nft's tables are there
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, kFlushNft, "spawn flush iptables-nft", "spawn flush iptables-legacy",
          "spawn flows of the lease file", kRemovePidFile},
         {}},
        // nft tells whether iptables-nft can hold a chain: where it lists
        // none of its tables, iptables-nft costs no process; where its line
        // fails or says nothing it can be read, iptables-nft runs.
        {"NftSeesNoTableOfIptablesNft",
         [] {
             fake::host().sTools = {"nft", "iptables-nft", "ip6tables-nft"};
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, kFlushNft, kRemovePidFile},
         {}},
        {"NftFailedAndSeesThem",
         [] {
             fake::host().sTools = {"nft", "iptables-nft"};
             failSpawnOf("flush nft", 3);
         },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kFlushNft, "spawn flush iptables-nft", kRemovePidFile},
         {sFailed + "set -f;r=0 M=;T='filter' F='miniupnpd' "}},
        {"NftLineKilledTellsNothing",
         [] {
             fake::host().sTools = {"nft", "iptables-nft"};
             failSpawnOf("flush nft", 137);
         },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kFlushNft, "spawn flush iptables-nft", kRemovePidFile},
         {sFailed + "set -f;r=0 M=;T='filter' F='miniupnpd' "}},
        // No legacy table in this network namespace: no legacy chain, and no
        // process for it.
        {"NoLegacyTableNoLegacyLine",
         [] {
             fake::host().sTools = {"iptables-nft", "iptables-legacy"};
             fake::host().mFiles["/proc/net"].bRegular = false;
             fake::host().mFiles["/proc/net/ip_tables_names"].sText = "";
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, "spawn flush iptables-nft", kRemovePidFile},
         {}},
        {"ALegacyTableItsLine",
         [] {
             fake::host().sTools = {"iptables-legacy"};
             fake::host().mFiles["/proc/net"].bRegular = false;
             fake::host().mFiles["/proc/net/ip6_tables_names"].sText = "filter\n";
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, "spawn flush iptables-legacy", kRemovePidFile},
         {}},
        {"PlainIptablesWhereNoVariantIs",
         [] {
             fake::host().sTools = {"iptables", "ip6tables"};
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, "spawn flush iptables", kRemovePidFile},
         {}},
        {"NoFirewallTool",
         [] { fake::host().sTools = {}; },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, kRemovePidFile},
         {}},
        {"NoLeaseFileYetIsNothingToEnd",
         [] {
             fake::host().sTools = {"nft", "conntrack"};
             fake::host().conf() = "lease_file=/var/lib/upnp leases\n";
         },
         false,
         0,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {}},
        {"FlowsOfTheLeaseFileFail",
         [] {
             fake::host().sTools = {"nft", "conntrack"};
             withLeaseFile("UDP:5000:192.168.1.20:5000:0:x\n");
             failSpawnOf("flows of the lease file");
         },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kFlushNft, "spawn flows of the lease file", kRemovePidFile},
         {sFailed + "r=0;d(){ c=$(conntrack -D -p $1 --orig-port-dst $2 --rep"}},
        {"SwitchingOffForgetsTheMappings",
         [] { withLeaseFile(""); },
         true,
         0,
         false,
         true,
         {kSendFalse, kKill, kFlushNft, kRemovePidFile, "unlink " + sLease},
         {}},
        {"SwitchingOffAfterAFailedKillForgetsThemToo",
         [] {
             withLeaseFile("");
             fake::host().nKillResult = 3;
         },
         true,
         3,
         true,
         true,
         {kSendFalse, kKill, kFlushNft, "unlink " + sLease},
         {}},
        {"ARestartKeepsTheMappings",
         [] { withLeaseFile(""); },
         false,
         0,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {}},
        {"AFifoInTheFilesPlaceIsNotReadAndTheDefaultsAreFlushed",
         [] {
             fake::host().mFiles[kConf] = fake::File{false, "", false};
         },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: /usr/share/miniupnpd/miniupnpd.conf is not a regular file\n"}},
        {"AFileThatCannotBeRead",
         [] { fake::host().mFiles[kConf].bReadFails = true; },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: /usr/share/miniupnpd/miniupnpd.conf could not be read\n"}},
        {"NoFileKeepsTheDefaults",
         [] { fake::host().mFiles.erase(kConf); },
         false,
         0,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {}},
        {"RefusedNamesAreReportedAndTheOthersFlushed",
         [] { fake::host().conf() = "upnp_forward_chain=-F\nupnp_nat_chain=a\x01b\n"; },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: Refused the value for the upnp_forward_chain line: not a firew",
          "3 stop_upnpd: Refused the value for the upnp_nat_chain line: not a firewall "}},
        {"ANameNftCannotBeGivenFailsWhereNftIs",
         [] { fake::host().conf() = "upnp_forward_chain=my chain\n"; },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: Refused the value for the upnp_forward_chain line: not an nft "}},
        {"ANameNftCannotBeGivenIsFineForIptables",
         [] {
             fake::host().conf() = "upnp_forward_chain=my chain\n";
             fake::host().sTools = {"iptables-legacy"};
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, "spawn flush iptables-legacy", kRemovePidFile},
         {}},
    };
}

class StopTest : public ModuleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, ClosesAfterEveryKillAndKeepsThePidFileOfALiveDaemon) {
    const StopCase &xCase = GetParam();
    unsl_upnpLogLevel = 3;
    xCase.fnArrange();
    const UpnpStop xStop = upnp_stopDaemon(xCase.bForget);
    EXPECT_EQ(xStop.nStatus, xCase.nStatus);
    EXPECT_TRUE(xStop.bAnnounced);
    EXPECT_EQ(xStop.bAlive, xCase.bAlive);
    EXPECT_EQ(xStop.bClosed, xCase.bClosed);
    EXPECT_EQ(host().actions(), xCase.vActions);
    // Each line as long as the case spells it.
    std::vector<std::string> vErrors = logMessages();
    for (size_t i = 0; i < vErrors.size() && i < xCase.vErrors.size(); ++i)
        vErrors[i] = vErrors[i].substr(0, xCase.vErrors[i].size());
    EXPECT_EQ(vErrors, xCase.vErrors);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StopTest, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase> &x) { return std::string(x.param.pcName); });

TEST_F(ModuleTest, StopOfTheRestartAndUninitIsTheStopThatKeepsTheMappings) {
    withLeaseFile("");
    EXPECT_EQ(stop_upnpd(), 0);
    EXPECT_EQ(host().actions(), seq({{kSendFalse}, kKilled}));
}

TEST_F(ModuleTest, StopLogsItsLineFirst) {
    logAll();
    EXPECT_EQ(stop_upnpd(), 0);
    ASSERT_FALSE(logMessages().empty());
    EXPECT_EQ(logMessages().front(), "7 stop_upnpd: UPNP - disable miniupnpd\n");
}

TEST_F(ModuleTest, StopWhoseAnnouncementIsRefusedKillsNothing) {
    host().vSendResults = {-4};
    EXPECT_EQ(stop_upnpd(), -4);
    EXPECT_THAT(host().actions(), ElementsAre(kSendFalse));
}

}  // namespace

namespace {

// Before a launch, a pid file that names no running miniupnpd goes; one
// that names a running daemon stays, so that the daemon refuses a duplicate.
struct PidFileCase {
    const char *pcName;
    std::optional<fake::File> oPidFile;
    const char *pcComm;  // /proc/123/comm; null: no such process
    const char *pcStat;
    bool bRemoved;
};

const PidFileCase kPidFileCases[] = {
    {"None", std::nullopt, nullptr, nullptr, false},
    {"ARunningDaemon", fake::File{true, "123\n", false}, "miniupnpd\n", "123 (miniupnpd) S 1 1", false},
    {"BlanksAroundTheNumber", fake::File{true, " 123 \r\n", false}, "miniupnpd\n", "123 (miniupnpd) R 1 1", false},
    {"AZombie", fake::File{true, "123\n", false}, "miniupnpd\n", "123 (miniupnpd) Z 1 1", true},
    {"AGoneProcess", fake::File{true, "123\n", false}, nullptr, nullptr, true},
    {"AReusedPid", fake::File{true, "123\n", false}, "sleep\n", "123 (sleep) S 1 1", true},
    {"NoNumber", fake::File{true, "pid\n", false}, nullptr, nullptr, true},
    {"Empty", fake::File{true, "", false}, nullptr, nullptr, true},
    {"AFolder", fake::File{false, "", false}, nullptr, nullptr, false},
    {"Unreadable", fake::File{true, "123\n", true}, nullptr, nullptr, false},
};

class PidFileTest : public ModuleTest, public ::testing::WithParamInterface<PidFileCase> {};

TEST_P(PidFileTest, ALaunchFindsNoStalePidFile) {
    const PidFileCase &xCase = GetParam();
    if (xCase.oPidFile)
        host().mFiles[paths::kPidFile] = *xCase.oPidFile;
    if (xCase.pcComm != nullptr) {
        host().mFiles["/proc/123/comm"].sText = xCase.pcComm;
        host().mFiles["/proc/123/stat"].sText = xCase.pcStat;
    }
    EXPECT_EQ(upnp_launchDaemon("op"), 0);
    Actions vWant;
    if (xCase.bRemoved)
        vWant.push_back(std::string("unlink ") + paths::kPidFile);
    vWant.push_back(kLaunch);
    EXPECT_EQ(host().actions(), vWant);
}

INSTANTIATE_TEST_SUITE_P(Files, PidFileTest, ::testing::ValuesIn(kPidFileCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

}  // namespace
