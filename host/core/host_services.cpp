// SPDX-License-Identifier: MIT
#include "host_services.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "slhost_lib.h"

namespace slhost {
namespace {

// Serves a module's calls back into the host and converts between the library's lists and the
// host's own values. The functions in the table carry no host argument, so they find their host
// through one file-wide pointer that a Serving object sets and later restores. Table functions and
// library observers each build a trace event and pass it to a common recorder, which drops it
// unless tracing is on and the module is running. A Serving must therefore be alive before the
// handler is called.
constexpr int32_t kUnknownObject = 1;
constexpr int32_t kNoMemory = SL_STATUS_NO_MEMORY;

// Reads a fixed-size character field that may lack a terminating zero: the length stops at unSize,
// so a 4-byte field full with "abcd" yields four characters.
std::string field(const char *pc, size_t unSize) {
    return std::string(pc, strnlen(pc, unSize));
}

// The host of the request being served, or null.
HostServices *gpxServing = nullptr;

// Events arising while the host builds or releases its own lists are dropped, because bInModule is
// false then. With fnLive set the event goes straight there and vTrace stays empty.
void record(TraceEvent &&xEvent) {
    HostServices *pxHost = gpxServing;
    if (pxHost == nullptr || !pxHost->bTrace || !pxHost->bInModule)
        return;
    if (pxHost->fnLive)
        pxHost->fnLive(xEvent);
    else
        pxHost->vTrace.push_back(std::move(xEvent));
}

int32_t sendNotify(SlNotifyMsg *pxMsg, uint32_t unMode) {
    HostServices *pxHost = gpxServing;
    if (pxHost == nullptr || pxMsg == nullptr)
        return -1;
    fflush(stdout);  // what the module printed before it, in order
    // The parameters are copied out of the module's list at once, so the record does not depend on
    // how long that list lives.
    SentNotification xSent{pxMsg->unNotifyId, unMode, paramsOf(pxMsg->pxParamList)};
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::Notify);
    xEvent.nResult = pxHost->nSendResult;
    xEvent.unNumber = xSent.unId;
    xEvent.unCount = unMode;
    xEvent.vParams = xSent.vParams;
    record(std::move(xEvent));
    // Recorded whether or not tracing is on. The move comes last because the event above copies
    // from xSent.
    pxHost->vSent.push_back(std::move(xSent));
    return pxHost->nSendResult;
}

uint32_t getLogLevel(uint32_t) {
    return gpxServing != nullptr ? gpxServing->unLogSetting : 0;
}

int32_t readDb(ObjList *pxList, const char *pcPath, uint32_t unFlags, const char *pcParam, TraceEvent *pxEvent) {
    const ConfigDb *pxDb = gpxServing != nullptr ? gpxServing->pxDb : nullptr;
    const DbObject *pxObject = pxDb != nullptr && pcPath != nullptr ? pxDb->find(pcPath) : nullptr;
    // A missing host, database, path, object or list, and a one-parameter read without a name,
    // give the same result, and nothing is appended.
    if (pxObject == nullptr || pxList == nullptr || (unFlags == SL_DB_ONE_PARAM && pcParam == nullptr))
        return kUnknownObject;
    // Object names in the lists end in a dot, while the database keeps its paths without one.
    ObjList *pxObj = help_objAppend(pxList, (pxObject->sPath + ".").c_str());
    if (pxObj == nullptr)
        return kNoMemory;
    for (const DbParam &xParam : pxObject->vParams) {
        // With a null pcParam every parameter is taken. A name the object lacks skips them all, so
        // the caller gets an empty object and status 0.
        if (pcParam != nullptr && xParam.sName != pcParam)
            continue;
        if (help_objParamAppend(pxObj, xParam.sName.c_str(), xParam.unId, xParam.sValue.c_str()) == nullptr)
            return kNoMemory;
        pxEvent->vValues.push_back(DbValue{xParam.sName, xParam.unId, xParam.sValue});
    }
    return 0;
}

int32_t getFromDb(ObjList *pxList, void *, const char *pcPath, uint32_t unFlags, ...) {
    const char *pcParam = nullptr;
    // The variadic argument is read only under this flag. Reading it when the caller passed none
    // would be undefined behaviour.
    if (unFlags == SL_DB_ONE_PARAM) {
        va_list xArgs;
        va_start(xArgs, unFlags);
        pcParam = va_arg(xArgs, const char *);
        va_end(xArgs);
    }
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::DbRead, pcPath != nullptr ? pcPath : "(null)");
    xEvent.sParam = pcParam != nullptr ? pcParam : "";
    xEvent.nResult = readDb(pxList, pcPath, unFlags, pcParam, &xEvent);
    // Kept aside because record() takes the event over.
    int32_t nResult = xEvent.nResult;
    record(std::move(xEvent));
    return nResult;
}

// One function per slot the host does not serve, so that a module calling
// one learns so instead of jumping through a null pointer.
template <int N>
int32_t unservedSlot() {
    fprintf(stderr, "slhost: slot %d is not served by slhost\n", N);
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::UnservedSlot);
    xEvent.unNumber = N;
    record(std::move(xEvent));
    return -1;
}

using Slot = void (*)(void);

template <int... N>
std::array<Slot, sizeof...(N)> unservedSlots(std::integer_sequence<int, N...>) {
    // Expands to one function address per number, from 0 to 31 with the present table size, so
    // each slot can report its own number.
    return {reinterpret_cast<Slot>(&unservedSlot<N>)...};
}

// The table as modules read it: the call table's six slots, then the rest.
union Table {
    SlCallTable xTable;
    Slot apfnSlots[kCallTableSlots];
};

Table makeTable() {
    Table x{};
    const auto kUnserved = unservedSlots(std::make_integer_sequence<int, static_cast<int>(kCallTableSlots)>{});
    // Fill first, then overwrite: the three services assigned below replace their placeholders,
    // and the remaining slots keep theirs.
    for (size_t i = 0; i < kCallTableSlots; ++i)
        x.apfnSlots[i] = kUnserved[i];
    x.xTable.pfnSendNotify = sendNotify;
    x.xTable.pfnGetLogLevel = getLogLevel;
    x.xTable.pfnGetFromDb = getFromDb;
    return x;
}

Table gxTable = makeTable();

void appendDbObject(ObjList *pxHead, const std::string &sPath, const DbObject *pxObject, bool *pbOk) {
    // "A.B" becomes "A.B.", while an empty path or one already ending in a dot is passed on
    // unchanged.
    ObjList *pxObj = help_objAppend(pxHead, (sPath.empty() || sPath.back() == '.' ? sPath : sPath + ".").c_str());
    if (pxObj == nullptr) {
        *pbOk = false;
        return;
    }
    if (pxObject != nullptr)
        for (const DbParam &xParam : pxObject->vParams)
            *pbOk = *pbOk && help_objParamAppend(pxObj, xParam.sName.c_str(), xParam.unId, xParam.sValue.c_str());
}

void onSpawn(void *, const char *pcCmd, int32_t nReturn, int32_t nExitStatus, uint64_t unMicros) {
    // Does not look at bTrace, so commands are reported even when nothing is being traced.
    if (HostServices *pxHost = gpxServing; pxHost != nullptr && pxHost->bInModule && pxHost->fnCommand)
        pxHost->fnCommand(pcCmd);
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::Spawn, pcCmd);
    xEvent.nResult = nReturn;
    xEvent.nExitStatus = nExitStatus;
    xEvent.unMicros = unMicros;
    record(std::move(xEvent));
}

void onKill(void *, const char *pcName, int32_t nSignal, int32_t nResult, uint32_t unSignalled) {
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::Kill, pcName);
    xEvent.nResult = nResult;
    xEvent.unNumber = static_cast<uint32_t>(nSignal);
    xEvent.unCount = unSignalled;
    record(std::move(xEvent));
}

// A parameter read by an id its object does not have: the object and what
// it holds instead.
void onMiss(void *, const ObjList *pxObj, uint32_t unParamId) {
    std::string sName = field(pxObj->sObjName, sizeof pxObj->sObjName);
    // Drops the list form's closing dot, so that the trace shows the name as the database writes
    // it.
    if (!sName.empty() && sName.back() == '.')
        sName.pop_back();
    TraceEvent xEvent = TraceEvent::of(TraceEvent::Kind::Miss, sName);
    xEvent.unNumber = unParamId;
    // The parameter list is a ring through the head embedded in the object: the walk ends on
    // returning to that head, and an empty list ends at once.
    for (ListLink *pxLink = pxObj->xParamList.pxNext; pxLink != &pxObj->xParamList; pxLink = pxLink->pxNext) {
        const ParamList *pxParam = HELP_PARAM_FROM_LINK(pxLink);
        xEvent.vValues.push_back(DbValue{field(pxParam->sParamName, sizeof pxParam->sParamName), pxParam->unParamId,
                                         field(pxParam->sParamValue, sizeof pxParam->sParamValue)});
    }
    record(std::move(xEvent));
}

void onBlock(void *, int bAlloc, const char *pcFile, uint32_t unLine, uint32_t unSize) {
    TraceEvent xEvent =
        TraceEvent::of(bAlloc ? TraceEvent::Kind::ListAlloc : TraceEvent::Kind::ListRelease, pcFile ? pcFile : "?");
    xEvent.unNumber = unLine;
    xEvent.unCount = unSize;
    record(std::move(xEvent));
}

}  // namespace

// Remembers the host served before, so that nested objects unwind in order: with A outside and B
// inside, B's destructor makes A current again.
Serving::Serving(HostServices &xHost) : pxBefore_(gpxServing) {
    gpxServing = &xHost;
}

Serving::~Serving() {
    gpxServing = pxBefore_;
}

void startTracing(HostServices &xHost) {
    xHost.bTrace = true;
    watchCommands(xHost);
}

// The callbacks ignore their first argument and look up the host through gpxServing, so what they
// report goes to whichever host is being served at that moment.
void watchCommands(HostServices &) {
    HelpObserver xObserver{onSpawn, onKill, onBlock, nullptr};
    help_setObserver(&xObserver);
    help_setMissObserver(onMiss, nullptr);
}

SlCallTable *callTable() {
    return &gxTable.xTable;
}

ObjList *modifyList(const std::string &sObject, const std::string &sParam, uint16_t unId, const std::string &sValue) {
    ObjList *pxHead = help_allocObjHead();
    ObjList *pxObj = pxHead != nullptr ? help_objAppend(pxHead, (sObject + ".").c_str()) : nullptr;
    // A failure at any of the three steps ends here. Releasing the head, if there is one, also
    // covers an object already appended to it.
    if (pxObj == nullptr || help_objParamAppend(pxObj, sParam.c_str(), unId, sValue.c_str()) == nullptr) {
        if (pxHead != nullptr)
            help_delObj(pxHead, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
        return nullptr;
    }
    return pxHead;
}

ObjList *objectList(const ConfigDb &xDb, const std::vector<std::string> &vPaths) {
    ObjList *pxHead = help_allocObjHead();
    if (pxHead == nullptr)
        return nullptr;
    bool bOk = true;
    // The list follows the order of vPaths, and a repeated path is appended again.
    for (const std::string &sPath : vPaths)
        appendDbObject(pxHead, sPath, xDb.find(sPath), &bOk);
    if (!bOk) {
        help_delObj(pxHead, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
        return nullptr;
    }
    return pxHead;
}

// Order and repeated names are preserved; a null head gives an empty result.
NamedValues paramsOf(const ParamList *pxHead) {
    NamedValues v;
    if (pxHead == nullptr)
        return v;
    for (const ParamList *pxParam = help_firstParam(pxHead); pxParam != nullptr;
         pxParam = help_nextParam(pxHead, pxParam)) {
        v.emplace_back(field(pxParam->sParamName, sizeof pxParam->sParamName),
                       field(pxParam->sParamValue, sizeof pxParam->sParamValue));
    }
    return v;
}

std::vector<ListedObject> objectsOf(const ObjList *pxHead) {
    std::vector<ListedObject> v;
    if (pxHead == nullptr)
        return v;
    for (const ObjList *pxObj = help_firstObj(pxHead); pxObj != nullptr; pxObj = help_nextObj(pxHead, pxObj)) {
        // Names keep their closing dot here, unlike in the trace of a missed parameter.
        ListedObject xObj{field(pxObj->sObjName, sizeof pxObj->sObjName), {}};
        for (const ParamList *pxParam = help_firstParamOf(pxObj); pxParam != nullptr;
             pxParam = help_nextParamOf(pxObj, pxParam)) {
            xObj.vParams.push_back(DbValue{field(pxParam->sParamName, sizeof pxParam->sParamName), pxParam->unParamId,
                                           field(pxParam->sParamValue, sizeof pxParam->sParamValue)});
        }
        v.push_back(std::move(xObj));
    }
    return v;
}

}  // namespace slhost
