// SPDX-License-Identifier: MIT
// The switch read, its announcement, and the start and stop sequences.
#include <cstring>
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
    // Only the first 15 characters of the address count; no mask is all ones.
    EXPECT_THAT(host().actions(), ElementsAre(sedLine("ext_ifname", ""), sedLine("listening_ip", ""),
                                              sedAllow("192.168.100.100/24"), kSendTrue, kLaunch));
}

TEST_F(ModuleTest, StartTwiceLaunchesTwice) {
    setStartValues("eth0", "br0", "10.0.0.1", "255.0.0.0");
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(std::count(host().vEvents.begin(), host().vEvents.end(), kLaunch), 2);
}

// The stop: "false", the kill, and after a successful kill the daemon's
// chains emptied (named as in its file) and its pid file removed.
struct StopCase {
    const char *pcName;
    std::optional<std::string> oOptions;  // what the file's upnp_ lines give; nullopt: no pipe
    int32_t nKill;
    int nFailingSpawn;  // -1: none
    int32_t nStatus;
    Actions vActions;
    std::vector<std::string> vErrors;  // ERROR lines, without their prefix
};

std::vector<StopCase> stopCases() {
    const std::string sFailed = "3 stop_upnpd: Command Failed :[Cmd:";
    return {
        {"Defaults", "", 0, -1, 0, seq({{kSendFalse}, kKilled}), {}},
        {"NoPipeKeepsTheDefaults", std::nullopt, 0, -1, 0, seq({{kSendFalse}, kKilled}), {}},
        {"KillFailsFlushesNothing", "", -7, -1, -7, {kSendFalse, kKill}, {}},
        {"NftFlushFails",
         "",
         0,
         0,
         -1,
         seq({{kSendFalse}, kKilled}),
         {sFailed + commands::flushNft() + " Exit Status:1]"}},
        {"IptablesFlushFails",
         "",
         0,
         1,
         -1,
         seq({{kSendFalse}, kKilled}),
         {sFailed + commands::flushIptables() + " Exit Status:1]"}},
        {"PidFileStays",
         "",
         0,
         2,
         -1,
         seq({{kSendFalse}, kKilled}),
         {sFailed + commands::kRemovePidFile + " Exit Status:1]"}},
        {"NamesFromTheFile",
         "upnp_table_name=fw\nupnp_nat_table_name=natfw\r\nupnp_forward_chain=fwd_upnp \n"
         "upnp_nat_chain=pre_upnp\nupnp_nat_postrouting_chain=post-upnp\nupnp_nat_chain=pre.upnp\n",
         0,
         -1,
         0,
         {kSendFalse, kKill, "spawn " + commands::flushNft("f fw fwd_upnp && f natfw pre.upnp && f natfw post-upnp"),
          "spawn " + commands::flushIptables("f filter fwd_upnp && f nat pre.upnp && f nat post-upnp"), kRemovePidFile},
         {}},
        {"RefusedNamesAreLeftOutAndFail",
         "upnp_forward_chain=x;reboot\nupnp_nat_chain=-F\nupnp_table_name=" + std::string(32, 't') + "\n",
         0,
         -1,
         -1,
         {kSendFalse, kKill, "spawn " + commands::flushNft("f filter postrouting_miniupnpd"),
          "spawn " + commands::flushIptables("f nat MINIUPNPD-POSTROUTING"), kRemovePidFile},
         {"3 stop_upnpd: Refused the value for the upnp_forward_chain line: not a firewall name\n",
          "3 stop_upnpd: Refused the value for the upnp_nat_chain line: not a firewall name\n",
          "3 stop_upnpd: Refused the value for the upnp_table_name line: not a firewall name\n"}},
        {"BlanksAroundTheKeyAndValueAsTheDaemonReadsThem",
         " upnp_forward_chain = fwd\t\n\tupnp_nat_chain\t=pre\n",
         0,
         -1,
         0,
         {kSendFalse, kKill,
          "spawn " + commands::flushNft("f filter fwd && f filter pre && f filter postrouting_miniupnpd"),
          "spawn " + commands::flushIptables("f filter fwd && f nat pre && f nat MINIUPNPD-POSTROUTING"),
          kRemovePidFile},
         {}},
        {"LookAlikesCommentsAndLongLinesAreNoOptions",
         "upnp_forward_chainx=a\nmy_upnp_nat_chain=b\n#upnp_nat_chain=c\nupnp_secure_mode=yes\n" +
             std::string(1100, '#') + "upnp_nat_chain=d\n",
         0,
         -1,
         0,
         seq({{kSendFalse}, kKilled}),
         {}},
    };
}

class StopTest : public ModuleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, FlushesAndRemovesOnlyAfterASuccessfulKill) {
    const StopCase &xCase = GetParam();
    unsl_upnpLogLevel = 3;
    host().oOptions = xCase.oOptions;
    host().nKillResult = xCase.nKill;
    int nSpawn = 0;
    host().fnSpawn = [&nSpawn, &xCase](const std::string &) {
        return fake::SpawnOutcome{0, nSpawn++ == xCase.nFailingSpawn ? 1 : 0};
    };
    EXPECT_EQ(stop_upnpd(), xCase.nStatus);
    EXPECT_EQ(host().actions(), xCase.vActions);
    EXPECT_EQ(logMessages(), xCase.vErrors);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StopTest, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase> &x) { return std::string(x.param.pcName); });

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
