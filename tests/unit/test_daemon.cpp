// The switch read, its announcement, and the start and stop sequences.
#include <cstring>

#include "daemon.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST_F(ModuleTest, SwitchReadTakesTheValueAndReleasesTheList) {
    logAll();
    host().oEnable = "true";
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), 0);
    EXPECT_STREQ(sSwitch, "true");
    EXPECT_THAT(host().vEvents,
                ElementsAre(kAllocObj, "db4 Device.UPnP", "getValue 2 0 3", "delObj 256 3"));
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

TEST_F(ModuleTest, StopAnnouncesThenKills) {
    logAll();
    host().nKillResult = 3;
    EXPECT_EQ(stop_upnpd(), 3);
    EXPECT_THAT(host().actions(), ElementsAre(kSendFalse, kKill));
    EXPECT_EQ(logMessages().front(), "7 stop_upnpd: UPNP - disable miniupnpd\n");
}

TEST_F(ModuleTest, StopWhoseAnnouncementIsRefusedKillsNothing) {
    host().vSendResults = {-4};
    EXPECT_EQ(stop_upnpd(), -4);
    EXPECT_THAT(host().actions(), ElementsAre(kSendFalse));
}

}  // namespace
