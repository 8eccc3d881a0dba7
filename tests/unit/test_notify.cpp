// SPDX-License-Identifier: MIT
// Network-change notifications: one table of notifications against what
// must follow.
#include <cerrno>
#include <cstring>

#include "fake_kernel.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the request to send, the state of the fake host before it, and what must
// come out. The defaults make a row with the switch on, eth0 in the file, status 0 and no actions,
// so a row that leaves out vActions claims that nothing was done. Designated initialisers have to
// follow the order of these fields, so moving a field breaks the rows that name it.
struct NotifyCase {
    const char *pcName;
    uint32_t unId;
    // Goes to the host as the stored enable value. "TRUE" works like "true", while "false", "1"
    // and "" end the handling after its first line, with status 0 and no actions.
    std::optional<std::string> oSwitch = "true";
    Params vParams = {};
    std::string sFileIfName = "eth0";  // what the read-back finds; "" none
    // Runs after the switch and the read-back have been set and before the request is built, so a
    // row can replace either of them or plant a failure.
    std::function<void()> fnHost = [] {};
    int32_t nStatus = 0;
    // Compared in every row, order included; an empty list means that no action may take place.
    std::vector<std::string> vActions = {};
    // Unlike vActions, an empty list here skips the check of the log. One entry may hold several
    // lines joined by '|', which split() takes apart.
    std::vector<std::string> vLines = {};  // the operation's own lines between start and end
};

// The expected lines need the " sl_upnp_notify: " tag, since WhatFollows drops logged lines
// without it before it compares.
const std::string kWanLine = "7 sl_upnp_notify: UPNP NOTIFY_WAN_UP notification\n";
const std::string kLanLine = "7 sl_upnp_notify: UPNP NOTIFY_DEFAULT_LAN_MODIFY notification\n";
const std::string kEnableLine = "7 sl_upnp_notify: UPNP - enable miniupnpd\n";
const std::string kFailedLine = "3 sl_upnp_notify: UPnP Notify handling failed\n";

// Gives two log lines as one string with a '|' between them, so that they fill a single entry of
// vLines. Each line keeps its own line feed, and a value with a '|' in it would be cut in the
// wrong place.
std::string wanValues(const std::string &sType, const std::string &sName) {
    return "7 sl_upnp_notify: addrtype: " + sType + "\n|7 sl_upnp_notify: sConnIfName: " + sName + "\n";
}

std::string lanValues(const std::string &sOldIp, const std::string &sNewIp, const std::string &sOldMask,
                      const std::string &sNewMask) {
    return "7 sl_upnp_notify: SL_UPNP_NOTIFY : Received IP - Old : " + sOldIp + ", New : " + sNewIp +
           "\n|7 sl_upnp_notify: SL_UPNP_NOTIFY : Received SubNetMask - Old : " + sOldMask + ", New : " + sNewMask +
           "\n";
}

// Cuts each entry at its bars and drops the bars: "a\n|b\n" becomes "a\n" and "b\n". An entry
// without a bar comes through whole, and an empty one yields one empty string.
std::vector<std::string> split(const std::vector<std::string> &v) {
    std::vector<std::string> vOut;
    for (const std::string &s : v) {
        size_t unStart = 0;
        // The condition stores the position of the bar, which the body and the step then use. For
        // "ab|cd" the bar is at 2, "ab" is pushed, the start moves to 3, and the next search finds
        // nothing and ends the loop.
        for (size_t unBar; (unBar = s.find('|', unStart)) != std::string::npos; unStart = unBar + 1)
            vOut.push_back(s.substr(unStart, unBar - unStart));
        // Takes what follows the last bar, or the whole entry if it had none; without this the
        // final line of each entry would be lost.
        vOut.push_back(s.substr(unStart));
    }
    return vOut;
}

// The name differs from the eth0 that a row has in the file by default, and this difference is
// what calls for a restart. WanUpSameInterface puts eth1 in the file as well and expects no
// action.
const Params kWanEth1 = {{"addrtype", "DHCP"}, {"conn_ifname", "eth1"}};
// Only the address changes and the mask stays the same; LanMaskChangeRestarts covers the opposite
// case.
const Params kLan = {{"old_ipaddr", "192.168.1.1"},
                     {"new_ipaddr", "192.168.2.1"},
                     {"old_subnetmask", "255.255.255.0"},
                     {"new_subnetmask", "255.255.255.0"}};

// The actions of a full restart in their order: the configuration edit, the false message, the
// kill steps, the true message and the launch. The edit comes before the stop, so a refused stop
// leaves the file already edited, as WanUpStopRefused and LanStopRefused expect.
// WanUpRefusedNameStillRestarts spells the list out itself because there the edit is missing.
std::vector<std::string> restartWith(const std::string &sEdit) {
    return seq({{sEdit, kSendFalse}, kKilled, {kSendTrue, kLaunch}});
}

// Builds the rows for WhatFollows. Rows such as WanUpSwitchFalse and WanUpLowerCaseType change one
// value of a row that restarts, so the missing actions can be put down to that value. The failure
// rows show which steps end the handling: a failed switch read or a refused false message stops
// it, while a failed edit does not even change the status.
std::vector<NotifyCase> notifyCases() {
    // Returns a setup function for fnHost. The hook is installed when the test body calls that
    // function, not while the table is being built, so it lands on the host of the running test.
    // The captures copy the pointer pcWhat and not its text, so pass a string literal or something
    // else that lives as long.
    auto spawnFails = [](const char *pcWhat, fake::SpawnOutcome xOutcome) {
        return [=] {
            fake::host().fnSpawn = [=](const std::string &s) {
                // The match is by substring: "miniupnpd -f" picks out the launch and "sed" the
                // edit, and other commands get a default outcome. A shorter pattern could hit more
                // commands than intended.
                return s.find(pcWhat) != std::string::npos ? xOutcome : fake::SpawnOutcome{};
            };
        };
    };
    const std::string sExtEth1 = sedLine("ext_ifname", "eth1");
    const std::string sAllow2 = sedAllow("192.168.2.0/24");
    return {
        {.pcName = "WanUpOnAnotherInterfaceRestarts",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .vActions = restartWith(sExtEth1),
         .vLines = {kWanLine, wanValues("DHCP", "eth1"), "7 sl_upnp_notify: sOldConnIfName: eth0\n", kEnableLine}},
        {.pcName = "WanUpPPPoE",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"addrtype", "PPPoE"}, {"conn_ifname", "eth1"}},
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpStatic",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"addrtype", "Static"}, {"conn_ifname", "eth1"}},
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpSameInterface", .unId = NOTIFY_WAN_UP, .vParams = kWanEth1, .sFileIfName = "eth1"},
        {.pcName = "WanUpLowerCaseType",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"addrtype", "dhcp"}, {"conn_ifname", "eth1"}},
         .vLines = {kWanLine, wanValues("dhcp", "eth1")}},
        {.pcName = "WanUpCapitalisedType",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"addrtype", "Dhcp"}, {"conn_ifname", "eth1"}}},
        {.pcName = "WanUpWithoutType",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"conn_ifname", "eth1"}},
         .vLines = {kWanLine, wanValues("", "eth1")}},
        {.pcName = "WanUpNameMatchesExactly",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"Addrtype", "DHCP"}, {"addrtype ", "DHCP"}, {"conn_ifname", "eth1"}}},
        {.pcName = "WanUpWithoutName", .unId = NOTIFY_WAN_UP, .vParams = {{"addrtype", "DHCP"}}},
        {.pcName = "WanUpEmptyName", .unId = NOTIFY_WAN_UP, .vParams = {{"addrtype", "DHCP"}, {"conn_ifname", ""}}},
        {.pcName = "WanUpFileWithoutLine", .unId = NOTIFY_WAN_UP, .vParams = kWanEth1, .sFileIfName = ""},
        {.pcName = "WanUpLaterNameCounts",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"conn_ifname", "eth7"}, {"addrtype", "DHCP"}, {"conn_ifname", "eth1"}},
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpRefusedNameStillRestarts",
         .unId = NOTIFY_WAN_UP,
         .vParams = {{"addrtype", "DHCP"}, {"conn_ifname", "eth1;reboot"}},
         .vActions = seq({{kSendFalse}, kKilled, {kSendTrue, kLaunch}})},
        {.pcName = "WanUpSwitchCapitals",
         .unId = NOTIFY_WAN_UP,
         .oSwitch = "TRUE",
         .vParams = kWanEth1,
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpSwitchFalse",
         .unId = NOTIFY_WAN_UP,
         .oSwitch = "false",
         .vParams = kWanEth1,
         .vLines = {kWanLine}},
        {.pcName = "WanUpSwitchDigit",
         .unId = NOTIFY_WAN_UP,
         .oSwitch = "1",
         .vParams = kWanEth1,
         .vLines = {kWanLine}},
        {.pcName = "WanUpSwitchEmpty", .unId = NOTIFY_WAN_UP, .oSwitch = "", .vParams = kWanEth1, .vLines = {kWanLine}},
        {.pcName = "WanUpSwitchReadFails",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::host().nUpnpReadResult = 9006; },
         .nStatus = 9006,
         .vLines = {kWanLine, kFailedLine}},
        {.pcName = "WanUpStopRefused",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::host().vSendResults = {41}; },
         .nStatus = 41,
         .vActions = {sExtEth1, kSendFalse},
         .vLines = {kWanLine, wanValues("DHCP", "eth1"), "7 sl_upnp_notify: sOldConnIfName: eth0\n", kEnableLine,
                    kFailedLine}},
        // A daemon that could not be killed is not joined by a second one;
        // its chains are closed all the same.
        {.pcName = "WanUpKillRefused",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::host().nKillResult = -3; },
         .nStatus = -3,
         .vActions = seq({{sExtEth1, kSendFalse, kKill}, kFlushNft})},
        // After a kill nothing runs: a step of the stop that failed is
        // reported, and the daemon comes back all the same.
        {.pcName = "WanUpFlushFailsStillRelaunches",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::kernel().mFlushErrors[fake::kInetForward] = EPERM; },
         .nStatus = -1,
         .vActions = seq(
             {{sExtEth1, kSendFalse, kKill, "flush failed inet filter miniupnpd", "flush failed inet filter miniupnpd",
               kFlushNft[1], kFlushNft[2], kRemovePidFile, kSendTrue, kLaunch}})},
        {.pcName = "WanUpPidFileStaysStillRelaunches",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::host().sUnlinkFails.insert(paths::kPidFile); },
         .nStatus = -1,
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpTrueRefusedStillLaunches",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost =
             [] {
                 // The results are used up in the order of sending: the false message of the stop
                 // gets 0, the true message gets 42. The second refusal neither holds back the
                 // launch nor reaches the status, which stays 0. In WanUpStopRefused the first
                 // message is refused, and that ends the handling with its code.
                 fake::host().vSendResults = {0, 42};
             },
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpLaunchCannotStart",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = spawnFails("miniupnpd -f", {-1, 0}),
         .nStatus = -1,
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpLaunchExits128",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = spawnFails("miniupnpd -f", {0, 128}),
         .nStatus = -1,
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpLaunchExits1",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = spawnFails("miniupnpd -f", {0, 1}),
         .nStatus = -1,
         .vActions = restartWith(sExtEth1)},
        {.pcName = "WanUpEditFailsStillRestarts",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = spawnFails("sed", {0, 2}),
         .vActions = restartWith(sExtEth1)},
        {.pcName = "LanAddressChangeRestarts",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = kLan,
         .vActions = restartWith(sAllow2),
         .vLines = {kLanLine, lanValues("192.168.1.1", "192.168.2.1", "255.255.255.0", "255.255.255.0"), kEnableLine}},
        {.pcName = "LanMaskChangeRestarts",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = {{"old_ipaddr", "172.16.5.4"},
                     {"new_ipaddr", "172.16.5.4"},
                     {"old_subnetmask", "255.255.255.0"},
                     {"new_subnetmask", "255.255.0.0"}},
         .vActions = restartWith(sedAllow("172.16.0.0/16"))},
        {.pcName = "LanMaskOfTwentyFive",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = {{"old_ipaddr", "192.168.1.200"},
                     {"new_ipaddr", "192.168.1.200"},
                     {"old_subnetmask", "255.255.255.0"},
                     {"new_subnetmask", "255.255.255.128"}},
         .vActions = restartWith(sedAllow("192.168.1.128/25"))},
        {.pcName = "LanUnchanged",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = {{"old_ipaddr", "10.0.0.1"},
                     {"new_ipaddr", "10.0.0.1"},
                     {"old_subnetmask", "255.0.0.0"},
                     {"new_subnetmask", "255.0.0.0"}},
         .vLines = {kLanLine, lanValues("10.0.0.1", "10.0.0.1", "255.0.0.0", "255.0.0.0")}},
        {.pcName = "LanAllAbsent", .unId = NOTIFY_DEFAULT_LAN_MODIFY, .vLines = {kLanLine, lanValues("", "", "", "")}},
        {.pcName = "LanValuesCutTo15",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = {{"old_ipaddr", "192.168.100.100"},
                     {"new_ipaddr", "192.168.100.100.7"},
                     {"old_subnetmask", "255.255.255.255"},
                     {"new_subnetmask", "255.255.255.2550"}},
         .vLines = {kLanLine, lanValues("192.168.100.100", "192.168.100.100", "255.255.255.255", "255.255.255.255")}},
        {.pcName = "LanSwitchOff",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .oSwitch = "False",
         .vParams = kLan,
         .vLines = {kLanLine}},
        {.pcName = "LanSwitchReadFails",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = kLan,
         .fnHost = [] { fake::host().nUpnpReadResult = -5; },
         .nStatus = -5,
         .vLines = {kLanLine, kFailedLine}},
        {.pcName = "LanStopRefused",
         .unId = NOTIFY_DEFAULT_LAN_MODIFY,
         .vParams = kLan,
         .fnHost = [] { fake::host().vSendResults = {7}; },
         .nStatus = 7,
         .vActions = {sAllow2, kSendFalse}},
        {.pcName = "DbUpdateOnlyLogged",
         .unId = NOTIFY_UPDATE_DB_FIELDS,
         .vParams = kWanEth1,
         .vLines = {"7 sl_upnp_notify: UPNP update DB fields notification\n"}},
        {.pcName = "DbUpdateSwitchReadFails",
         .unId = NOTIFY_UPDATE_DB_FIELDS,
         .fnHost = [] { fake::host().nUpnpReadResult = 9; },
         .nStatus = 9,
         .vLines = {"7 sl_upnp_notify: UPNP update DB fields notification\n", kFailedLine}},
        {.pcName = "SeventyFourIsUnfamiliar",
         .unId = NOTIFY_ID_74,
         .vParams = kWanEth1,
         .vLines = {"7 sl_upnp_notify: UPNP unfamiliar notification\n"}},
        {.pcName = "UnknownIdSwitchReadFails",
         .unId = 5000,
         .fnHost = [] { fake::host().nUpnpReadResult = 9; },
         .nStatus = 9,
         .vLines = {"7 sl_upnp_notify: UPNP unfamiliar notification\n", kFailedLine}},
        {.pcName = "SwitchReadWithoutMemory",
         .unId = NOTIFY_WAN_UP,
         .vParams = kWanEth1,
         .fnHost = [] { fake::host().nFailAllocAt = 0; },
         .nStatus = -12,
         .vLines = {kWanLine, kFailedLine}},
    };
}

// ModuleTest is a fixture already, so the row comes in through WithParamInterface; TestWithParam
// would bring in a second ::testing::Test base.
class NotifyTest : public ModuleTest, public ::testing::WithParamInterface<NotifyCase> {};

// Sets up the host from the row, sends one notification and compares the status, the actions and,
// where the row lists lines, the log.
TEST_P(NotifyTest, WhatFollows) {
    const NotifyCase &xCase = GetParam();
    logAll();
    host().oEnable = xCase.oSwitch;
    // An empty name stands for a file without the line, so the text read back is empty and not
    // "ext_ifname=" with nothing behind it. The name eth1 gives "ext_ifname=eth1\n".
    host().oReadBack = xCase.sFileIfName.empty() ? "" : "ext_ifname=" + xCase.sFileIfName + "\n";
    // Has to come after the two settings above, or they would overwrite what the row changes, and
    // before handle(), which meets the planted failure.
    xCase.fnHost();
    SlRequest xRequest = request(SL_OP_NOTIFY);
    // The request brings its own object list, so the handler has none to create; the tests after
    // the table cover a request without one.
    xRequest.pxObjList = fake::requestObjList();
    xRequest.xNotifyMsg.unNotifyId = xCase.unId;
    xRequest.xNotifyMsg.pxParamList = fake::requestParamList();
    // Keeps the order and the duplicates of the row. WanUpLaterNameCounts depends on this: eth7 is
    // added first and eth1 last, and the last one counts.
    for (const auto &[sName, sValue] : xCase.vParams)
        fake::addParam(xRequest.xNotifyMsg.pxParamList, sName.c_str(), sValue.c_str());

    // These checks do not end the test on a mismatch, so a wrong status still lets the actions and
    // the log be reported.
    EXPECT_EQ(handle(xRequest), xCase.nStatus);
    EXPECT_EQ(host().actions(), xCase.vActions);
    if (!xCase.vLines.empty()) {
        std::vector<std::string> vOwn;
        // Functions called on the way log under tags of their own. Only the lines of this
        // operation are kept, so the rows need not follow the logging of the helpers.
        for (const std::string &s : logMessages())
            if (s.find(" sl_upnp_notify: ") != std::string::npos)
                vOwn.push_back(s);
        // The first and the last line are the same for all rows and are added here, so vLines
        // holds only what lies between them.
        std::vector<std::string> vExpected = {"7 sl_upnp_notify: UPNP >> NOTIFY function: ops = 16\n"};
        for (const std::string &s : split(xCase.vLines))
            vExpected.push_back(s);
        // Expected after kFailedLine as well: a handling that fails still logs its end.
        vExpected.push_back("7 sl_upnp_notify: UPNP >> NOTIFY function done\n");
        EXPECT_EQ(vOwn, vExpected);
    }
}

// pcName becomes part of the test name, so GoogleTest needs it to be unique within the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, NotifyTest, ::testing::ValuesIn(notifyCases()),
                         [](const auto &xInfo) { return std::string(xInfo.param.pcName); });

// A request that comes without an object list goes back with a new, empty one, even for an id that
// the handler does not know. The status is not looked at here.
TEST_F(ModuleTest, NotifyLeavesANewListInARequestWithoutOne) {
    // The unary plus turns the ids into plain integers; a braced list in a range-for needs a
    // single element type.
    for (uint32_t unId : {+NOTIFY_WAN_UP, +NOTIFY_DEFAULT_LAN_MODIFY, +NOTIFY_UPDATE_DB_FIELDS, +NOTIFY_ID_74}) {
        SlRequest xRequest = request(SL_OP_NOTIFY);
        xRequest.xNotifyMsg.unNotifyId = unId;
        handle(xRequest);
        // Has to stop the test on failure, because the next line follows the pointer.
        ASSERT_NE(xRequest.pxObjList, nullptr) << unId;
        // The chain is circular, so a head that links to itself is an empty list.
        EXPECT_EQ(xRequest.pxObjList->xObjLink.pxNext, &xRequest.pxObjList->xObjLink);
        // The handler leaves the new list to the caller. The pointer is kept here because xRequest
        // goes away at the end of each turn.
        vKept.push_back(xRequest.pxObjList);
    }
}

// Both the request's list and the first allocation are missing. That allocation is the one for the
// list, and its failure is tolerated: the pointer stays null and the restart runs with status 0.
// In the row SwitchReadWithoutMemory the request has a list, so the same setting hits the switch
// read instead and gives -12.
TEST_F(ModuleTest, NotifyWithoutListOrMemoryGoesOn) {
    host().nFailAllocAt = 0;
    host().oReadBack = "ext_ifname=eth0\n";
    SlRequest xRequest = request(SL_OP_NOTIFY);
    xRequest.xNotifyMsg.unNotifyId = NOTIFY_WAN_UP;
    xRequest.xNotifyMsg.pxParamList = fake::requestParamList();
    fake::addParam(xRequest.xNotifyMsg.pxParamList, "addrtype", "DHCP");
    fake::addParam(xRequest.xNotifyMsg.pxParamList, "conn_ifname", "eth1");
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_EQ(xRequest.pxObjList, nullptr);
    EXPECT_THAT(host().actions(), ElementsAreArray(restartWith(sedLine("ext_ifname", "eth1"))));
}

// No parameter list is attached, so the four LAN values count as empty. Old and new are then
// equal, which means no change, no restart and status 0.
TEST_F(ModuleTest, NotifyWithNullParameterListCountsEveryValueEmpty) {
    logAll();
    SlRequest xRequest = request(SL_OP_NOTIFY);
    xRequest.pxObjList = fake::requestObjList();
    xRequest.xNotifyMsg.unNotifyId = NOTIFY_DEFAULT_LAN_MODIFY;
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_THAT(host().actions(), IsEmpty());
    // Element 0 is the line with the addresses; the line with the masks is not compared here.
    EXPECT_THAT(logMessages(), ::testing::Contains(split({lanValues("", "", "", "")})[0]));
}

// Names and values without a terminating zero: the walk reads within the
// record and the copies are cut to their buffers.
TEST_F(ModuleTest, NotifyFieldsWithoutTerminatorsStayInTheirRecords) {
    host().oReadBack = "ext_ifname=eth0\n";
    SlRequest xRequest = request(SL_OP_NOTIFY);
    xRequest.pxObjList = fake::requestObjList();
    xRequest.xNotifyMsg.unNotifyId = NOTIFY_WAN_UP;
    xRequest.xNotifyMsg.pxParamList = fake::requestParamList();
    // This record comes first, so the search has to get past a name without an end before it
    // reaches addrtype. A read beyond the field would run on into the value behind it.
    ParamList *pxJunk = fake::addParam(xRequest.xNotifyMsg.pxParamList, "", "");
    // Fills the whole field, including the place of the terminator that the empty string had left.
    memset(pxJunk->sParamName, 'a', sizeof pxJunk->sParamName);
    memset(pxJunk->sParamValue, 'b', sizeof pxJunk->sParamValue);
    fake::addParam(xRequest.xNotifyMsg.pxParamList, "addrtype", "DHCP");
    ParamList *pxName = fake::addParam(xRequest.xNotifyMsg.pxParamList, "conn_ifname", "");
    memset(pxName->sParamValue, 'c', sizeof pxName->sParamValue);
    logAll();
    EXPECT_EQ(handle(xRequest), 0);
    // A 1023-character name is refused by the edit; the restart follows.
    EXPECT_THAT(host().actions(), ElementsAreArray(seq({{kSendFalse}, kKilled, {kSendTrue, kLaunch}})));
    // The logged name has 1023 characters: the copy keeps the last byte of its buffer for the
    // terminator.
    EXPECT_THAT(logMessages(), ::testing::Contains("7 sl_upnp_notify: sConnIfName: " + std::string(1023, 'c') + "\n"));
}

}  // namespace
