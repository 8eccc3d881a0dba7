// SPDX-License-Identifier: MIT
// The entry: which operation each set of bits reaches, the log setting the
// entry takes over from the host, and the exported descriptor.
#include <cstring>

#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One row per operation mask. The masks with several bits show the order of choice: 12 is 4 + 8
// and runs INIT, 10 is 8 + 2 and runs UNINIT, 18 is 16 + 2 and runs MODIFY, 17 is 16 + 1 and runs
// NOTIFY. So the bits are tried in the order 4, 8, 2, 16, 1. In 33 the bit 32 selects nothing, and
// GET runs on bit 1.
struct DispatchCase {
    uint32_t unOps;
    const char *pcEndLine;  // last line the chosen operation logs; null: none
    // -10 is the answer when none of the five known bits is set, as in 0xFFFFFFE0, whose low five
    // bits are clear.
    int32_t nStatus;
};

// Each operation's closing line tells which one ran. The switch reads
// "false", so that INIT and NOTIFY do no more than their reads.
const DispatchCase kDispatchCases[] = {
    {SL_OP_INIT, "UPNP >> INIT function done\n", 0},
    {SL_OP_UNINIT, "UPNP >> UNINIT function done\n", 0},
    {SL_OP_MODIFY, "UPNP >> MODIFY function done with exit value 0\n", 0},
    {SL_OP_NOTIFY, "UPNP >> NOTIFY function done\n", 0},
    {SL_OP_GET, "UPNP >> GET function: done\n", -1},
    {12, "UPNP >> INIT function done\n", 0},
    {10, "UPNP >> UNINIT function done\n", 0},
    {18, "UPNP >> MODIFY function done with exit value 0\n", 0},
    {17, "UPNP >> NOTIFY function done\n", 0},
    {31, "UPNP >> INIT function done\n", 0},
    {33, "UPNP >> GET function: done\n", -1},
    {0, nullptr, -10},
    {32, nullptr, -10},
    {0xFFFFFFE0u, nullptr, -10},
};

class DispatchTest : public ModuleTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, FirstBitInOrderSelectsTheOperation) {
    const DispatchCase &xCase = GetParam();
    host().unLogSetting = 71;  // level 7, system log
    host().oEnable = "false";
    SlRequest xRequest = request(xCase.unOps);
    EXPECT_EQ(handle(xRequest), xCase.nStatus);
    std::vector<std::string> vLines = logLines();
    if (xCase.pcEndLine == nullptr) {
        // A mask without a known bit must leave no trace at the host, neither a log line nor an
        // event.
        EXPECT_THAT(vLines, IsEmpty());
        EXPECT_THAT(host().vEvents, IsEmpty());
    } else {
        // An empty vector has to end the test here, since back() on it is undefined.
        ASSERT_FALSE(vLines.empty());
        EXPECT_NE(vLines.back().find(xCase.pcEndLine), std::string::npos) << vLines.back();
    }
    if (xRequest.pxObjList != nullptr)
        vKept.push_back(xRequest.pxObjList);
}

INSTANTIATE_TEST_SUITE_P(Bits, DispatchTest, ::testing::ValuesIn(kDispatchCases));

// The setting is read as two decimal digits, level first and type second: 75 gives level 7 and
// type 5, 3 gives level 0 and type 3, 10 gives level 1 and type 0. Zero changes nothing, so its
// row holds the level 5 and type 1 that stood before the request.
struct LogSettingCase {
    uint32_t unSetting;
    uint16_t unLevel;
    uint16_t unType;
    // Log-level calls the host counts during the request: one for a setting of zero, three for the
    // other rows.
    int nCalls;
};

const LogSettingCase kLogSettingCases[] = {
    {0, 5, 1, 1}, {75, 7, 5, 3}, {62, 6, 2, 3}, {3, 0, 3, 3}, {73, 7, 3, 3}, {10, 1, 0, 3},
};

class LogSettingTest : public ModuleTest, public ::testing::WithParamInterface<LogSettingCase> {};

TEST_P(LogSettingTest, SettingIsTakenOverEvenWithoutAnOperation) {
    const LogSettingCase &xCase = GetParam();
    host().unLogSetting = xCase.unSetting;
    // Cleared first, so that the pointer check below passes only if this request stored the table.
    pxSlToCall = nullptr;
    SlRequest xRequest = request(0);
    EXPECT_EQ(handle(xRequest), -10);
    EXPECT_EQ(pxSlToCall, &host().xTable);
    EXPECT_EQ(unsl_upnpLogLevel, xCase.unLevel);
    EXPECT_EQ(unsl_upnpLogType, xCase.unType);
    EXPECT_EQ(host().nLogLevelCalls, xCase.nCalls);
}

INSTANTIATE_TEST_SUITE_P(Settings, LogSettingTest, ::testing::ValuesIn(kLogSettingCases));

TEST_F(ModuleTest, SettingOfZeroKeepsWhatAnEarlierRequestSet) {
    host().unLogSetting = 62;
    SlRequest xRequest = request(0);
    handle(xRequest);
    host().unLogSetting = 0;
    handle(xRequest);
    EXPECT_EQ(unsl_upnpLogLevel, 6);
    EXPECT_EQ(unsl_upnpLogType, 2);
}

TEST_F(ModuleTest, LevelZeroSilencesEveryLine) {
    host().unLogSetting = 3;  // level 0, both sinks
    // The failed read comes back as the status, which shows that INIT did run and that the empty
    // log is due to the level.
    host().nUpnpReadResult = -7;
    SlRequest xRequest = request(SL_OP_INIT);
    EXPECT_EQ(handle(xRequest), -7);
    EXPECT_THAT(logLines(), IsEmpty());
}

TEST_F(ModuleTest, LatestCallTableIsKept) {
    // A copy has the same contents at another address, so the pointer alone tells the two tables
    // apart. The second request puts the host's table back before this local one goes out of
    // scope.
    SlCallTable xOther = host().xTable;
    SlRequest xRequest = request(0);
    sl_upnp_handler(&xOther, &xRequest);
    EXPECT_EQ(pxSlToCall, &xOther);
    handle(xRequest);
    EXPECT_EQ(pxSlToCall, &host().xTable);
}

TEST_F(ModuleTest, ReservedBytesOfTheRequestAreNeitherReadNorWritten) {
    SlRequest xClean = request(SL_OP_GET);
    SlRequest xDirty = request(SL_OP_GET);
    memset(xDirty.aucReserved1, 0xEE, sizeof xDirty.aucReserved1);
    memset(xDirty.aucReserved2, 0xEE, sizeof xDirty.aucReserved2);
    memset(xDirty.aucReserved3, 0xEE, sizeof xDirty.aucReserved3);
    // Both requests share one object list, so the reserved bytes are what sets them apart.
    xClean.pxObjList = xDirty.pxObjList = fake::requestObjList();
    EXPECT_EQ(handle(xClean), handle(xDirty));
    for (uint8_t uc : xDirty.aucReserved1)
        EXPECT_EQ(uc, 0xEE);
    for (uint8_t uc : xDirty.aucReserved2)
        EXPECT_EQ(uc, 0xEE);
    for (uint8_t uc : xDirty.aucReserved3)
        EXPECT_EQ(uc, 0xEE);
}

TEST(Descriptor, CarriesNameTablesAndCounts) {
    EXPECT_STREQ(_sl_id.pxSlName, "sl_upnp");
    EXPECT_EQ(_sl_id.unWord1, 11u);
    EXPECT_EQ(_sl_id.unWord2, 0u);
    // Pointers are compared here: the descriptor must refer to the array itself, not to a copy of
    // it.
    EXPECT_EQ(_sl_id.pxSupported, supported);
    EXPECT_EQ(_sl_id.unSupportedCount, 10u);
    EXPECT_NE(_sl_id.pxDepends, nullptr);
    EXPECT_EQ(_sl_id.unDependsCount, 0u);
    EXPECT_THAT(_sl_id.aunWords7To10, ElementsAre(0u, 0u, 0u, 0u));
    EXPECT_EQ(_sl_id.pxNotify, notify);
    EXPECT_EQ(_sl_id.unNotifyCount, 4u);
    EXPECT_EQ(_sl_id.unWord13, 0u);
    EXPECT_THAT(std::vector<uint32_t>(notify, notify + 4), ElementsAre(124u, 73u, 74u, 90u));
    // Ten is the count checked above. As strings the paths are compared by their text, and in
    // order.
    std::vector<std::string> vPaths(supported, supported + 10);
    EXPECT_THAT(
        vPaths,
        ElementsAre("Device.UPnP", "Device.UPnP.Device", "Device.UPnP.Discovery", "Device.UPnP.Discovery.RootDevice",
                    "Device.UPnP.Discovery.Device", "Device.UPnP.Discovery.Service", "Device.UPnP.Description",
                    "Device.UPnP.Description.DeviceDescription", "Device.UPnP.Description.DeviceInstance",
                    "Device.UPnP.Description.ServiceInstance"));
}

}  // namespace
