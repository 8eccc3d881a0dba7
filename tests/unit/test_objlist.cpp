// SPDX-License-Identifier: MIT
// List heads, taking a value out of a list, and one database read.
#include <cstring>

#include "module_test.h"
#include "objlist.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Tells whether all bytes outside the skipped range are zero. With size 10, start 4 and length 2
// it looks at bytes 0 to 3 and 6 to 9. Padding between members is checked too, so setting the
// members one by one would not be enough to pass.
bool allZeroExcept(const void *pv, size_t unSize, size_t unSkipFrom, size_t unSkipLen) {
    const auto *puc = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < unSize; ++i)
        if ((i < unSkipFrom || i >= unSkipFrom + unSkipLen) && puc[i] != 0)
            return false;
    return true;
}

TEST_F(ModuleTest, FreshHeadsAreZeroWithAnEmptyChain) {
    ObjList *pxObj = HELP_CREATE_OBJ();
    ParamList *pxParam = HELP_CREATE_PARAM();
    ASSERT_NE(pxObj, nullptr);
    ASSERT_NE(pxParam, nullptr);
    EXPECT_EQ(pxObj->xObjLink.pxNext, &pxObj->xObjLink);
    EXPECT_EQ(pxObj->xObjLink.pxPrev, &pxObj->xObjLink);
    // The link is skipped because its two pointers hold the address of the head and so cannot be
    // zero.
    EXPECT_TRUE(allZeroExcept(pxObj, sizeof *pxObj, offsetof(ObjList, xObjLink), sizeof(ListLink)));
    EXPECT_EQ(pxParam->xParamLink.pxNext, &pxParam->xParamLink);
    EXPECT_EQ(pxParam->xParamLink.pxPrev, &pxParam->xParamLink);
    EXPECT_TRUE(allZeroExcept(pxParam, sizeof *pxParam, offsetof(ParamList, xParamLink), sizeof(ListLink)));
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, kAllocParam));
    // The header's own path and line go with each block.
    EXPECT_THAT(host().mBlocks.at(pxObj).sFile, ::testing::EndsWith("help_objlist.h"));
    // Released only after the events were compared, since a deletion is an event as well and would
    // add to the list.
    help_delObj(pxObj, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    help_delParam(pxParam, HELP_DELPARAM_MODE);
}

TEST_F(ModuleTest, HeadCreationFailureIsCriticalAndNull) {
    host().nFailAllocAt = 0;
    EXPECT_EQ(HELP_CREATE_OBJ(), nullptr);
    // The count of allocations goes on from the first call, which used up number 0, so the second
    // call is number 1.
    host().nFailAllocAt = 1;
    EXPECT_EQ(HELP_CREATE_PARAM(), nullptr);
    EXPECT_THAT(logMessages(),
                ElementsAre("2 HELP_CREATE_OBJ:  malloc failed\n", "2 HELP_CREATE_PARAM:  malloc failed\n"));
}

// Gives each test an object list with nothing in it and a result buffer full of 'x', so that bytes
// the function did not write can be told from zeros it did write.
class InterfaceNameTest : public ModuleTest {
  protected:
    void SetUp() override {
        // This override hides the SetUp of the base, which would not run without the explicit
        // call.
        ModuleTest::SetUp();
        pxHead = fake::requestObjList();
        memset(sValue, 'x', sizeof sValue);
        // Keeps the filled buffer a valid string, as the function logs its content even when it
        // finds no value.
        sValue[sizeof sValue - 1] = '\0';
    }
    ObjList *pxHead = nullptr;
    char sValue[UPNP_VALUE_SIZE];
};

// With no object in the list the result is -1 and the caller's text stays, so callers have to look
// at the status before they use the buffer.
TEST_F(InterfaceNameTest, FreshHeadGivesMinusOneAndLeavesTheBuffer) {
    logAll();
    strcpy(sValue, "before");
    EXPECT_EQ(utils_getInterfaceName(pxHead, "Device.IP.Interface.1.", sValue), -1);
    EXPECT_STREQ(sValue, "before");
    EXPECT_THAT(logMessages(), ElementsAre("7 utils_getInterfaceName: UPNP pxObjName>>:Device.IP.Interface.1. \n",
                                           "7 utils_getInterfaceName: Interface Name Returns [-1][before] \n"));
}

// The object name passed in is logged but does not select anything: no object here bears it, and
// br0 is still taken from "Other.Name.". An object without parameters is passed over, and the walk
// ends at the first parameter it finds.
TEST_F(InterfaceNameTest, FirstParameterOfTheFirstObjectThatHasOneWhateverItsName) {
    logAll();
    fake::addObject(pxHead, "Empty.");
    ObjList *pxSecond = fake::addObject(pxHead, "Other.Name.");
    fake::addParam(pxSecond, "Name", 1, "br0");
    fake::addParam(pxSecond, "Later", 2, "eth9");
    fake::addParam(fake::addObject(pxHead, "Third."), "Name", 1, "eth7");  // never reached
    EXPECT_EQ(utils_getInterfaceName(pxHead, "Device.IP.Interface.1.", sValue), 0);
    EXPECT_STREQ(sValue, "br0");
    // "br0" and its terminator take bytes 0 to 3. From 4 on the 'x' of SetUp must have become
    // zero, so the rest of the buffer is cleared as well.
    for (size_t i = 4; i < sizeof sValue; ++i)
        ASSERT_EQ(sValue[i], '\0') << i;
    EXPECT_THAT(logMessages(), ElementsAre("7 utils_getInterfaceName: UPNP pxObjName>>:Device.IP.Interface.1. \n",
                                           "7 utils_getInterfaceName: UPNP pxTmpObj->sObjName>>:Empty. \n",
                                           "7 utils_getInterfaceName: UPNP pxTmpObj->sObjName>>:Other.Name. \n",
                                           "7 utils_getInterfaceName: UPNP >> pxParam->sParamName:Name \n",
                                           "7 utils_getInterfaceName: Interface Name Returns [0][br0] \n"));
}

// Name and value fill their fields to the last byte, so neither the copy nor the log line may rely
// on a terminator.
TEST_F(InterfaceNameTest, ValueWithoutTerminatorIsCutTo1023) {
    logAll();
    ParamList *pxParam = fake::addParam(fake::addObject(pxHead, "O."), "N", 1, "");
    memset(pxParam->sParamValue, 'v', sizeof pxParam->sParamValue);
    memset(pxParam->sParamName, 'n', sizeof pxParam->sParamName);
    EXPECT_EQ(utils_getInterfaceName(pxHead, "O.", sValue), 0);
    EXPECT_EQ(strlen(sValue), 1023u);
    EXPECT_EQ(sValue[1023], '\0');
    ASSERT_GE(logMessages().size(), 3u);
    EXPECT_THAT(logMessages()[2], HasSubstr(std::string(256, 'n') + " \n"));
}

// The longest value that fits: 1023 characters and the terminator fill the buffer, and nothing is
// cut.
TEST_F(InterfaceNameTest, ValueOf1023CharactersIsCopiedWhole) {
    std::string s(1023, 'a');
    fake::addParam(fake::addObject(pxHead, "O."), "N", 1, s.c_str());
    EXPECT_EQ(utils_getInterfaceName(pxHead, "O.", sValue), 0);
    EXPECT_EQ(std::string(sValue), s);
}

// The order of events shows the life of the temporary list: it is created, handed to the database
// read and deleted after the value was taken out.
TEST_F(ModuleTest, DatabaseReadPassesSevenArgumentsAndReleasesItsList) {
    logAll();
    host().mDbValues[fake::dbKey(kLanPath, "Name")] = "br0";
    char sValue[UPNP_VALUE_SIZE];
    memset(sValue, 'x', sizeof sValue);
    EXPECT_EQ(upnp_getParamFromDb(kLanPath, "Name", sValue), 0);
    EXPECT_STREQ(sValue, "br0");
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "db256 Device.IP.Interface.1. Name __st__", "delObj 256 3"));
}

// A value that is not in the database gives status 0 and a buffer of zeros, so the status alone
// does not tell a caller that it is missing. A failed read leaves the buffer as it was.
TEST_F(ModuleTest, DatabaseReadWithoutValueSucceedsWithZeroBuffer) {
    char sValue[UPNP_VALUE_SIZE];
    memset(sValue, 'x', sizeof sValue);
    EXPECT_EQ(upnp_getParamFromDb(kLanPath, "Name", sValue), 0);
    for (char c : sValue)
        ASSERT_EQ(c, '\0');
}

TEST_F(ModuleTest, FailedDatabaseReadIsLoggedPassedOnAndLeavesTheBuffer) {
    host().mDbErrors[fake::dbKey(kLanPath, "Name")] = 9003;
    char sValue[UPNP_VALUE_SIZE] = "keep";
    EXPECT_EQ(upnp_getParamFromDb(kLanPath, "Name", sValue), 9003);
    EXPECT_STREQ(sValue, "keep");
    // The two dots are expected: the path ends with one, and the message puts another between path
    // and name.
    EXPECT_THAT(
        logMessages(),
        ElementsAre("3 start_upnpd: Error[9003]:Retrieving value of [Device.IP.Interface.1..Name] from DB failed\n"));
    // The list is released on the failing path too.
    EXPECT_EQ(host().vEvents.back(), "delObj 256 3");
}

// Without a list there is nothing to read into, so the function returns -12 before it reaches the
// database. The failed attempt is the only event, and no deletion follows it.
TEST_F(ModuleTest, DatabaseReadWithoutMemoryDoesNotCallTheDatabase) {
    host().nFailAllocAt = 0;
    char sValue[UPNP_VALUE_SIZE] = "keep";
    EXPECT_EQ(upnp_getParamFromDb(kLanPath, "Name", sValue), -12);
    EXPECT_STREQ(sValue, "keep");
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj));
    EXPECT_THAT(logMessages(),
                ElementsAre("2 HELP_CREATE_OBJ:  malloc failed\n", "2 start_upnpd: Creating Object List failed\n"));
}

}  // namespace
