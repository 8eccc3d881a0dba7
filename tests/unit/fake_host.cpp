// SPDX-License-Identifier: MIT
#include "fake_host.h"
#include "fake_kernel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "command_lines.h"
#include "help_api.h"
#include "test_paths.h"

namespace fake {
namespace {

// Replaces the framework around the module for unit tests: the call table's callbacks and the
// library functions the module links against all work on this one object. A test sets the answers
// and failures it wants in it, sends a request, then reads back the recorded events, counters and
// blocks. Released blocks are only marked and overwritten, and stay allocated until reset, which
// is what lets double releases and leaks be told apart. Call reset before each test, since it also
// fills the call table.
Host gxHost;

// Gives zeroed memory and registers it by address with its origin and the place that asked for it.
// The origin later decides whether leaks expects a release.
void *newBlock(size_t unSize, Origin eOrigin, const char *pcFile, uint32_t unLine) {
    void *pv = calloc(1, unSize);
    gxHost.mBlocks[pv] = Block{eOrigin, pcFile != nullptr ? pcFile : "", unLine, 0};
    return pv;
}

// Marks a block released; its bytes are spoilt so that a later use shows.
void releaseBlock(void *pv, size_t unSize) {
    // An unknown address or a second release only raises nBadReleases and leaves the memory alone.
    // As blocks are not freed here, an address cannot be handed out again and hide a double
    // release.
    auto it = gxHost.mBlocks.find(pv);
    if (it == gxHost.mBlocks.end() || it->second.nReleases > 0) {
        ++gxHost.nBadReleases;
        return;
    }
    // The request's own lists belong to the caller, so releases of them are counted apart.
    if (it->second.eOrigin == Origin::Request)
        ++gxHost.nRequestReleases;
    ++it->second.nReleases;
    memset(pv, 0xA5, unSize);
}

void releaseParamChain(ListLink *pxAnchor) {
    ListLink *pxLink = pxAnchor->pxNext;
    while (pxLink != pxAnchor) {
        // Must be read before the release, which overwrites the link along with the rest of the
        // block.
        ListLink *pxNext = pxLink->pxNext;
        releaseBlock(HELP_PARAM_FROM_LINK(pxLink), sizeof(ParamList));
        pxLink = pxNext;
    }
}

// Appends a named object with an empty parameter list, so parameters can be added at once.
ObjList *newObject(ObjList *pxHead, const char *pcName, Origin eOrigin) {
    auto *pxObj = static_cast<ObjList *>(newBlock(sizeof(ObjList), eOrigin, "fake", __LINE__));
    snprintf(pxObj->sObjName, sizeof pxObj->sObjName, "%s", pcName);
    help_linkInit(&pxObj->xParamList);
    help_linkAppend(&pxHead->xObjLink, &pxObj->xObjLink);
    return pxObj;
}

ParamList *newParam(ListLink *pxAnchor, const char *pcName, uint16_t unId, const char *pcValue, Origin eOrigin) {
    auto *pxParam = static_cast<ParamList *>(newBlock(sizeof(ParamList), eOrigin, "fake", __LINE__));
    snprintf(pxParam->sParamName, sizeof pxParam->sParamName, "%s", pcName);
    snprintf(pxParam->sParamValue, sizeof pxParam->sParamValue, "%s", pcValue);
    pxParam->unParamId = unId;
    help_linkAppend(pxAnchor, &pxParam->xParamLink);
    return pxParam;
}

int32_t sendNotify(SlNotifyMsg *pxMsg, uint32_t unMode) {
    std::string sEvent = "notify " + std::to_string(pxMsg->unNotifyId) +
                         " reserved=" + std::to_string(pxMsg->unReserved) + " mode=" + std::to_string(unMode);
    ListLink *pxAnchor = &pxMsg->pxParamList->xParamLink;
    for (ListLink *p = pxAnchor->pxNext; p != pxAnchor; p = p->pxNext) {
        ParamList *pxParam = HELP_PARAM_FROM_LINK(p);
        sEvent += std::string(" ") + pxParam->sParamName + "=" + pxParam->sParamValue;
    }
    gxHost.vEvents.push_back(sEvent);
    // The copy is shallow: its pxParamList still points at the sender's list, whose bytes are
    // spoilt once it is released. The event text above keeps the parameters readable after that.
    gxHost.vSentMsgs.push_back(*pxMsg);
    // Results are taken by call number, and calls beyond the list give 0. With vSendResults {0,
    // -1} the second call fails and the third succeeds again.
    size_t unIndex = static_cast<size_t>(gxHost.nSendCalls++);
    return unIndex < gxHost.vSendResults.size() ? gxHost.vSendResults[unIndex] : 0;
}

uint32_t getLogLevel(uint32_t) {
    ++gxHost.nLogLevelCalls;
    return gxHost.unLogSetting;
}

// Lets getFromDb note a work area that was not cleared. As each read fills the area with 0x5A, a
// caller reusing it without clearing it is noticed on the next read.
bool areaIsZero(const void *pvArea) {
    const auto *puc = static_cast<const uint8_t *>(pvArea);
    for (size_t i = 0; i < SL_DB_AREA_SIZE; ++i)
        if (puc[i] != 0)
            return false;
    return true;
}

int32_t getFromDb(ObjList *pxList, void *pvArea, const char *pcPath, uint32_t unFlags, ...) {
    std::string sEvent = "db" + std::to_string(unFlags) + " " + pcPath;
    if (!areaIsZero(pvArea))
        sEvent += " area-not-zeroed";
    // An empty list has its head linked to itself; a null list is marked the same way.
    if (pxList == nullptr || pxList->xObjLink.pxNext != &pxList->xObjLink)
        sEvent += " list-not-empty";
    va_list xArgs;
    va_start(xArgs, unFlags);
    std::vector<std::string> vTail;
    // The names after the flags must end with a null pointer, in the whole-object form too, or the
    // loop runs past the arguments.
    while (const char *pc = va_arg(xArgs, const char *))
        vTail.push_back(pc);
    va_end(xArgs);
    for (const std::string &s : vTail)
        sEvent += " " + s;
    gxHost.vEvents.push_back(sEvent);
    memset(pvArea, 0x5A, SL_DB_AREA_SIZE);
    // Counted from 0, so nFailDbAt = 2 fails the third read. The event is already recorded and the
    // area already filled by then, but the list is left empty.
    if (gxHost.nDbCalls++ == gxHost.nFailDbAt)
        return gxHost.nDbFailCode;

    if (unFlags == SL_DB_WHOLE_OBJECT) {
        if (gxHost.nUpnpReadResult != 0)
            return gxHost.nUpnpReadResult;
        ObjList *pxObj = newObject(pxList, "Device.UPnP.", Origin::Host);
        newParam(&pxObj->xParamList, "Device", 1, "", Origin::Host);
        // With oEnable unset the object is still delivered, only without this parameter, so a test
        // can tell a missing switch from a failed read.
        if (gxHost.oEnable)
            newParam(&pxObj->xParamList, "Enable", 3, gxHost.oEnable->c_str(), Origin::Host);
        return 0;
    }
    // Only the first name takes part in the key; further names appear in the event alone.
    std::string sKey = dbKey(pcPath, vTail.empty() ? "" : vTail[0]);
    auto itErr = gxHost.mDbErrors.find(sKey);
    if (itErr != gxHost.mDbErrors.end())
        return itErr->second;
    auto it = gxHost.mDbValues.find(sKey);
    // The object is added even when no value is set for the key. Such a read gives 0 with an
    // object that has no parameters, unlike an entry in mDbErrors, which adds nothing.
    ObjList *pxObj = newObject(pxList, pcPath, Origin::Host);
    if (it != gxHost.mDbValues.end())
        newParam(&pxObj->xParamList, vTail[0].c_str(), 1, it->second.c_str(), Origin::Host);
    return 0;
}

}  // namespace

Host &host() {
    return gxHost;
}

void reset() {
    // The blocks must be freed before the assignment below, which drops the map holding their
    // addresses.
    for (auto &xEntry : gxHost.mBlocks)
        free(const_cast<void *>(xEntry.first));
    gxHost = Host{};
    resetKernel();
    gxHost.mFiles[paths::kConf] = File{};
    // A router without legacy tables: /proc/net lists none.
    gxHost.mFiles["/proc/net"] = File{false, "", false};
    // The fresh Host has lost these pointers, so they are set again on every reset.
    gxHost.xTable.pfnSendNotify = sendNotify;
    gxHost.xTable.pfnGetLogLevel = getLogLevel;
    gxHost.xTable.pfnGetFromDb = getFromDb;
}

// Joins path and name into one map key: "Device.X" and "Name" give "Device.X|Name". Tests must
// build their keys for mDbValues and mDbErrors the same way.
std::string dbKey(const std::string &sPath, const std::string &sParam) {
    return sPath + "|" + sParam;
}

// Length and hash of the text, with a line feed. std::hash promises equal results only within one
// run of the program, so a stamp should be computed and never written into a test as a constant.
std::string fileStamp(const std::string &sText) {
    return std::to_string(sText.size()) + " " + std::to_string(std::hash<std::string>{}(sText)) + "\n";
}

// Reduces the event log to what acts on the system, in order: commands by their role,
// notifications, kills, unlinks, and netlink flushes and flow deletions. "netlink flush x" becomes
// "flush x" because the first 8 characters are cut. Reads, allocations and "spawn-misuse" do not
// appear, so a test for those must look at vEvents.
std::vector<std::string> Host::actions() const {
    std::vector<std::string> v;
    for (const std::string &s : vEvents)
        if (s.rfind("spawn ", 0) == 0)
            v.push_back("spawn " + commands::role(s.substr(6)));
        else if (s.rfind("notify ", 0) == 0 || s.rfind("kill ", 0) == 0 || s.rfind("unlink ", 0) == 0)
            v.push_back(s);
        else if (s.rfind("netlink flush ", 0) == 0 && s.rfind("netlink flush? ", 0) != 0)
            v.push_back(s.substr(8));
        else if (s.rfind("netlink delete flow ", 0) == 0)
            v.push_back("end flow " + s.substr(20));
    return v;
}

std::string &Host::conf() {
    // Creates the entry if the file is not there. The reference does not outlive a reset, which
    // replaces the map.
    return mFiles[paths::kConf].sText;
}

// Reports blocks of the module and the host whose release count is wrong: 0 is wanted for those in
// vKept and 1 for the others. A block never released reads like "file.c:12 released 0 times". A
// second release does not raise this count; it shows in nBadReleases.
std::vector<std::string> Host::leaks(const std::vector<const void *> &vKept) const {
    std::vector<std::string> v;
    for (const auto &[pv, xBlock] : mBlocks) {
        if (xBlock.eOrigin == Origin::Request)
            continue;
        bool bKept = false;
        for (const void *pvKept : vKept)
            bKept = bKept || pvKept == pv;
        if (bKept ? xBlock.nReleases != 0 : xBlock.nReleases != 1)
            v.push_back(xBlock.sFile + ":" + std::to_string(xBlock.unLine) + " released " +
                        std::to_string(xBlock.nReleases) + " times");
    }
    return v;
}

ObjList *requestObjList() {
    // The Request origin keeps this list and what is added to it out of leaks, and makes a release
    // of it count in nRequestReleases.
    auto *pxHead = static_cast<ObjList *>(newBlock(sizeof(ObjList), Origin::Request, "request", 0));
    help_linkInit(&pxHead->xObjLink);
    return pxHead;
}

ObjList *addObject(ObjList *pxHead, const char *pcName) {
    return newObject(pxHead, pcName, Origin::Request);
}

ParamList *addParam(ObjList *pxObj, const char *pcName, uint16_t unId, const char *pcValue) {
    return newParam(&pxObj->xParamList, pcName, unId, pcValue, Origin::Request);
}

ParamList *requestParamList() {
    auto *pxHead = static_cast<ParamList *>(newBlock(sizeof(ParamList), Origin::Request, "request", 0));
    help_linkInit(&pxHead->xParamLink);
    return pxHead;
}

ParamList *addParam(ParamList *pxHead, const char *pcName, const char *pcValue) {
    return newParam(&pxHead->xParamLink, pcName, 0, pcValue, Origin::Request);
}

}  // namespace fake

using fake::gxHost;

// The framework library, as the module links against it.
extern "C" {

void *help_calloc(uint32_t unCount, uint32_t unSize, const char *pcFile, uint32_t unLine) {
    int nCall = gxHost.nAllocCalls++;
    gxHost.vEvents.push_back("calloc " + std::to_string(unCount) + "x" + std::to_string(unSize));
    // Counted from 0, so nFailAllocAt = 0 fails the first allocation. The event is recorded for a
    // failing call as well.
    if (nCall == gxHost.nFailAllocAt)
        return nullptr;
    // Widened before multiplying, so that the product is not cut to 32 bits where size_t is
    // larger.
    return fake::newBlock(static_cast<size_t>(unCount) * unSize, fake::Origin::Module, pcFile, unLine);
}

int32_t help_paramListOnly(ParamList *pxHead, const char *pcName, uint32_t unParamId, const char *pcValue,
                           uint32_t unFlags) {
    gxHost.vEvents.push_back(std::string("paramListOnly ") + pcName + " " + std::to_string(unParamId) + " " + pcValue +
                             " " + std::to_string(unFlags));
    // Though made for the module, the parameter has the Host origin, and leaks expects its release
    // all the same. The id is cut to 16 bits.
    fake::newParam(&pxHead->xParamLink, pcName, static_cast<uint16_t>(unParamId), pcValue, fake::Origin::Host);
    return 0;
}

int32_t help_delParam(ParamList *pxHead, uint32_t unMode) {
    gxHost.vEvents.push_back("delParam " + std::to_string(unMode));
    // The chain goes before the head, whose release would overwrite the anchor the walk starts
    // from.
    fake::releaseParamChain(&pxHead->xParamLink);
    fake::releaseBlock(pxHead, sizeof(ParamList));
    return 0;
}

int32_t help_getValue(ObjList *pxHead, uint32_t unKind, uint32_t unObjIndex, uint32_t unParamId, char *pcOut) {
    gxHost.vEvents.push_back("getValue " + std::to_string(unKind) + " " + std::to_string(unObjIndex) + " " +
                             std::to_string(unParamId));
    ListLink *pxFirst = pxHead->xObjLink.pxNext;
    // An empty list gives -1 and leaves pcOut as it was, as does an id that is not found. Only the
    // first object is searched; the index asked for is just recorded.
    if (pxFirst == &pxHead->xObjLink)
        return -1;
    ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(pxFirst);
    for (ListLink *p = pxObj->xParamList.pxNext; p != &pxObj->xParamList; p = p->pxNext) {
        ParamList *pxParam = HELP_PARAM_FROM_LINK(p);
        if (pxParam->unParamId == unParamId) {
            snprintf(pcOut, HELP_GET_VALUE_OUT_SIZE, "%.255s", pxParam->sParamValue);
            return 0;
        }
    }
    return -1;
}

int32_t help_delObj(ObjList *pxHead, uint32_t unMode, uint32_t unFlags) {
    gxHost.vEvents.push_back("delObj " + std::to_string(unMode) + " " + std::to_string(unFlags));
    ListLink *pxLink = pxHead->xObjLink.pxNext;
    while (pxLink != &pxHead->xObjLink) {
        ListLink *pxNext = pxLink->pxNext;
        ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(pxLink);
        // Parameters before their object, objects before the head: each release spoils the anchor
        // of what hangs below it.
        fake::releaseParamChain(&pxObj->xParamList);
        fake::releaseBlock(pxObj, sizeof(ObjList));
        pxLink = pxNext;
    }
    fake::releaseBlock(pxHead, sizeof(ObjList));
    return 0;
}

int32_t help_printObj(ObjList *, uint32_t unMode) {
    gxHost.vEvents.push_back("print " + std::to_string(unMode));
    return 0;
}

int32_t scapi_spawn(const char *pcCmd, uint32_t unWait, int32_t *pnExitStatus) {
    const std::string sEdit = commands::editOf(pcCmd);
    // A command recognised as an edit is logged in the short form editOf gives, others word for
    // word. vCommands keeps the full text of both.
    gxHost.vEvents.push_back("spawn " + (sEdit.empty() ? std::string(pcCmd) : sEdit));
    gxHost.vCommands.push_back(pcCmd);
    // A caller is expected to wait and to preset the status to -1, so that a spawn that never ran
    // cannot be taken for exit status 0.
    if (unWait != 1 || *pnExitStatus != -1)
        gxHost.vEvents.push_back("spawn-misuse");
    fake::SpawnOutcome xOutcome = gxHost.fnSpawn ? gxHost.fnSpawn(pcCmd) : fake::SpawnOutcome{};
    // When the spawn itself fails, the caller's status stays untouched.
    if (xOutcome.nReturn == 0)
        *pnExitStatus = xOutcome.nExitStatus;
    return xOutcome.nReturn;
}

int32_t scapi_killAll(const char *pcName, int32_t nSignal) {
    gxHost.vEvents.push_back(std::string("kill ") + pcName + " " + std::to_string(nSignal));
    return gxHost.nKillResult;
}

}  // extern "C"
