// SPDX-License-Identifier: MIT
// INIT, UNINIT, MODIFY and GET as the host requests them.
#include <functional>

#include "fake_kernel.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

const std::vector<std::string> kStartActions = {sedLine("ext_ifname", "eth0"), sedLine("listening_ip", "br0"),
                                                sedAllow("192.168.1.0/24"), kSendTrue, kLaunch};

class LifecycleTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
    }

    // A MODIFY request whose one object carries the given (id, value) pairs.
    SlRequest modify(const std::vector<std::pair<uint16_t, const char *>> &vParams) {
        SlRequest xRequest = request(SL_OP_MODIFY);
        xRequest.pxObjList = fake::requestObjList();
        ObjList *pxObj = fake::addObject(xRequest.pxObjList, "Device.UPnP.");
        for (const auto &[unId, pcValue] : vParams)
            fake::addParam(pxObj, "Enable", unId, pcValue);
        return xRequest;
    }
};

struct InitCase {
    std::optional<std::string> oSwitch;
    bool bStarts;
};

const InitCase kInitCases[] = {
    {"true", true}, {"TRUE", true}, {"True", true},        {"false", false},
    {"", false},    {"1", false},   {std::nullopt, false}, {"true ", false},
};

class InitTest : public LifecycleTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTest, StartsOnlyWhenTheSwitchIsOn) {
    host().oEnable = GetParam().oSwitch;
    SlRequest xRequest = request(SL_OP_INIT);
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_EQ(host().actions(), GetParam().bStarts ? kStartActions : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Switches, InitTest, ::testing::ValuesIn(kInitCases));

TEST_F(LifecycleTest, InitReportsTheStartResultAndLogsItsEnd) {
    logAll();
    host().fnSpawn = [](const std::string &s) {
        return fake::SpawnOutcome{0, s.find("-f") != std::string::npos ? 127 : 0};
    };
    SlRequest xRequest = request(SL_OP_INIT);
    EXPECT_EQ(handle(xRequest), -1);
    EXPECT_EQ(logMessages().back(), "7 sl_upnp_init: UPNP >> INIT function done\n");
}

TEST_F(LifecycleTest, InitWithFailedSwitchReadReportsItsCode) {
    host().nUpnpReadResult = 9002;
    SlRequest xRequest = request(SL_OP_INIT);
    EXPECT_EQ(handle(xRequest), 9002);
    EXPECT_THAT(host().actions(), IsEmpty());
}

TEST_F(LifecycleTest, InitWithoutMemory) {
    host().nFailAllocAt = 0;
    SlRequest xRequest = request(SL_OP_INIT);
    EXPECT_EQ(handle(xRequest), -12);
    EXPECT_THAT(host().actions(), IsEmpty());
}

struct UninitCase {
    std::vector<int32_t> vSendResults;
    int32_t nKill;
    std::vector<std::string> vActions;
};

const UninitCase kUninitCases[] = {
    {{}, 0, seq({{kSendFalse, kSendFalse}, kKilled})},
    {{5}, 0, seq({{kSendFalse, kSendFalse}, kKilled})},
    {{0, 5}, 0, {kSendFalse, kSendFalse}},
    {{}, -1, seq({{kSendFalse, kSendFalse, kKill}, kFlushNft})},
};

class UninitTest : public LifecycleTest, public ::testing::WithParamInterface<UninitCase> {};

TEST_P(UninitTest, AnnouncesFalseTwiceKillsAndReportsZero) {
    logAll();
    host().vSendResults = GetParam().vSendResults;
    host().nKillResult = GetParam().nKill;
    SlRequest xRequest = request(SL_OP_UNINIT);
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_EQ(host().actions(), GetParam().vActions);
    EXPECT_EQ(logMessages().front(), "7 sl_upnp_uninit: UPNP >> UNINIT function: ops = 8\n");
    EXPECT_EQ(logMessages().back(), "7 sl_upnp_uninit: UPNP >> UNINIT function done\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, UninitTest, ::testing::ValuesIn(kUninitCases));

TEST_F(LifecycleTest, UninitLogsAStopThatFailed) {
    host().nKillResult = -5;
    SlRequest xRequest = request(SL_OP_UNINIT);
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_THAT(logMessages(), ElementsAre("3 sl_upnp_uninit: UPNP >> UNINIT could not stop miniupnpd: -5\n"));
}

// MODIFY "false" reports -1 where a port may be left open: the daemon may
// still run, or a chain or tracked flow stayed. A refused announcement is
// the host's decision; a pid file left behind opens nothing.
struct ModifyFalseCase {
    const char *pcName;
    std::function<void()> fnArrange;
    int32_t nStatus;
};

const ModifyFalseCase kModifyFalseCases[] = {
    {"Closed", [] {}, 0},
    {"KillFails", [] { fake::host().nKillResult = -5; }, -1},
    {"FlushFails", [] { fake::kernel().mFlushErrors[fake::kInetNat] = EPERM; }, -1},
    {"NamesUnknown", [] { fake::host().mFiles[kConf].bRegular = false; }, -1},
    {"PidFileStays", [] { fake::host().sUnlinkFails.insert(paths::kPidFile); }, 0},
    {"AnnouncementRefused", [] { fake::host().vSendResults = {9}; }, 0},
};

class ModifyFalseTest : public LifecycleTest, public ::testing::WithParamInterface<ModifyFalseCase> {};

TEST_P(ModifyFalseTest, TellsWhetherWhatTheDaemonOpenedIsClosed) {
    GetParam().fnArrange();
    SlRequest xRequest = request(SL_OP_MODIFY);
    xRequest.pxObjList = fake::requestObjList();
    fake::addParam(fake::addObject(xRequest.pxObjList, "Device.UPnP."), "Enable", 3, "false");
    EXPECT_EQ(handle(xRequest), GetParam().nStatus);
}

INSTANTIATE_TEST_SUITE_P(Stops, ModifyFalseTest, ::testing::ValuesIn(kModifyFalseCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

struct ModifyCase {
    const char *pcName;
    std::vector<std::pair<uint16_t, const char *>> vParams;
    int32_t nStatus;
    std::vector<std::string> vActions;
    std::vector<std::string> vLines;  // between the start and end lines
};

std::vector<ModifyCase> modifyCases() {
    const std::string sStart = "7 sl_upnp_modify: UPNP - Modify UPnP feature was set to enable\n";
    const std::string sStop = "7 sl_upnp_modify: UPNP - Modify UPnP feature was set to disable\n";
    std::vector<std::string> vStartThenStop = kStartActions;
    vStartThenStop.insert(vStartThenStop.begin(), kKilled.begin(), kKilled.end());
    vStartThenStop.insert(vStartThenStop.begin(), kSendFalse);
    return {
        {"True", {{3, "true"}}, 0, kStartActions, {sStart}},
        {"FalseCapitalised", {{3, "False"}}, 0, seq({{kSendFalse}, kKilled}), {sStop}},
        {"NeitherWord", {{3, "yes"}}, -1, {}, {}},
        {"NeitherThenFalse", {{3, "1"}, {3, "false"}}, -1, seq({{kSendFalse}, kKilled}), {sStop}},
        {"FalseThenTrue", {{3, "false"}, {3, "TRUE"}}, 0, vStartThenStop, {sStop, sStart}},
        {"OtherId",
         {{4, "some value"}},
         0,
         {},
         {"7 sl_upnp_modify: UPNP modify called with param = some value but no handling is supported\n"}},
        {"NoParameters", {}, 0, {}, {}},
    };
}

class ModifyTest : public LifecycleTest, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyTest, SwitchParametersAreActedOnInOrder) {
    logAll();
    SlRequest xRequest = modify(GetParam().vParams);
    EXPECT_EQ(handle(xRequest), GetParam().nStatus);
    EXPECT_EQ(host().actions(), GetParam().vActions);
    std::vector<std::string> vOwn;
    for (const std::string &s : logMessages())
        if (s.find(" sl_upnp_modify: ") != std::string::npos)
            vOwn.push_back(s);
    std::vector<std::string> vExpected = {"7 sl_upnp_modify: UPNP >> MODIFY function: ops = 2\n"};
    vExpected.insert(vExpected.end(), GetParam().vLines.begin(), GetParam().vLines.end());
    vExpected.push_back("7 sl_upnp_modify: UPNP >> MODIFY function done with exit value " +
                        std::to_string(GetParam().nStatus) + "\n");
    EXPECT_EQ(vOwn, vExpected);
}

INSTANTIATE_TEST_SUITE_P(Lists, ModifyTest, ::testing::ValuesIn(modifyCases()),
                         [](const auto &xInfo) { return std::string(xInfo.param.pcName); });

TEST_F(LifecycleTest, ModifyReportsAFailedStart) {
    host().mDbErrors[fake::dbKey(kLanPath, "Name")] = 9004;
    SlRequest xRequest = modify({{3, "true"}});
    EXPECT_EQ(handle(xRequest), 9004);
}

TEST_F(LifecycleTest, ModifyWalksEveryObjectAndEveryParameter) {
    SlRequest xRequest = request(SL_OP_MODIFY);
    xRequest.pxObjList = fake::requestObjList();
    fake::addObject(xRequest.pxObjList, "Empty.");
    ObjList *pxSecond = fake::addObject(xRequest.pxObjList, "Second.");
    fake::addParam(pxSecond, "X", 1, "ignored");
    fake::addParam(pxSecond, "Enable", 3, "false");
    ObjList *pxThird = fake::addObject(xRequest.pxObjList, "Third.");
    fake::addParam(pxThird, "Enable", 3, "bogus");
    EXPECT_EQ(handle(xRequest), -1);
    EXPECT_THAT(host().actions(), ElementsAreArray(seq({{kSendFalse}, kKilled})));
}

TEST_F(LifecycleTest, ModifyWithoutListReportsZero) {
    logAll();
    SlRequest xRequest = request(SL_OP_MODIFY);
    EXPECT_EQ(handle(xRequest), 0);
    EXPECT_THAT(host().vEvents, IsEmpty());
    EXPECT_EQ(logMessages().size(), 2u);
}

TEST_F(LifecycleTest, ModifyValueWithoutTerminatorIsNeitherWord) {
    SlRequest xRequest = modify({{3, ""}, {4, ""}});
    ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(xRequest.pxObjList->xObjLink.pxNext);
    for (ListLink *p = pxObj->xParamList.pxNext; p != &pxObj->xParamList; p = p->pxNext)
        memset(HELP_PARAM_FROM_LINK(p)->sParamValue, 't', HELP_PARAM_VALUE_SIZE);
    logAll();
    EXPECT_EQ(handle(xRequest), -1);
    EXPECT_THAT(logMessages(), ::testing::Contains(::testing::HasSubstr(std::string(1024, 't') + " but no handling")));
}

TEST_F(LifecycleTest, GetPrintsTheRequestListAndReportsMinusOne) {
    logAll();
    SlRequest xRequest = request(SL_OP_GET);
    ObjList *pxList = fake::requestObjList();
    xRequest.pxObjList = pxList;
    EXPECT_EQ(handle(xRequest), -1);
    EXPECT_EQ(xRequest.pxObjList, pxList);
    EXPECT_THAT(host().vEvents, ElementsAre("print 4"));
    EXPECT_THAT(logMessages(), ElementsAre("7 sl_upnp_get: UPNP >> GET function: ops = 1\n",
                                           "7 sl_upnp_get: UPNP >> GET function: done\n"));
}

TEST_F(LifecycleTest, GetWithoutListLeavesANewOneWithTheRequest) {
    SlRequest xRequest = request(SL_OP_GET);
    EXPECT_EQ(handle(xRequest), -1);
    ASSERT_NE(xRequest.pxObjList, nullptr);
    EXPECT_EQ(xRequest.pxObjList->xObjLink.pxNext, &xRequest.pxObjList->xObjLink);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "print 4"));
    vKept.push_back(xRequest.pxObjList);
}

TEST_F(LifecycleTest, GetWithoutListOrMemoryPrintsNothing) {
    host().nFailAllocAt = 0;
    SlRequest xRequest = request(SL_OP_GET);
    EXPECT_EQ(handle(xRequest), -1);
    EXPECT_EQ(xRequest.pxObjList, nullptr);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj));
}

}  // namespace
