/*
 * Answers the calls modules make through the call table, from the single state that services()
 * returns. A database read looks up an object by path and appends a copy of it to the caller's
 * list, while a notification is recorded as text and answered with a preset result. The host sets
 * pxDb before modules read; until then each read reports an unknown object.
 */
#include "host_services.h"

#include <cstdarg>
#include <cstring>

#include "slhost_lib.h"

namespace slhost {
namespace {

constexpr int32_t kUnknownObject = 1;
constexpr int32_t kNoMemory = -12;

std::string field(const char *pc, size_t unSize) { return std::string(pc, strnlen(pc, unSize)); }

int32_t sendNotify(SlNotifyMsg *pxMsg, uint32_t unMode) {
    // paramsOf copies the parameters into strings, so the record does not depend on the module
    // keeping its list.
    services().vSent.push_back(SentNotification{pxMsg->unNotifyId, pxMsg->unReserved, unMode,
                                                paramsOf(pxMsg->pxParamList)});
    return services().nSendResult;
}

uint32_t getLogLevel(uint32_t) { return services().unLogSetting; }

bool appendParam(ObjList *pxObj, const DbParam &xParam) {
    return help_objParamAppend(pxObj, xParam.sName.c_str(), xParam.unId, xParam.sValue.c_str()) != nullptr;
}

int32_t getFromDb(ObjList *pxList, void *, const char *pcPath, uint32_t unFlags, ...) {
    const ConfigDb *pxDb = services().pxDb;
    const DbObject *pxObject = pxDb != nullptr && pcPath != nullptr ? pxDb->find(pcPath) : nullptr;
    if (pxObject == nullptr || pxList == nullptr)
        return kUnknownObject;
    const char *pcParam = nullptr;
    // The extra argument may be read only under this flag; without one passed, va_arg would be
    // undefined behaviour.
    if (unFlags == SL_DB_ONE_PARAM) {
        va_list xArgs;
        va_start(xArgs, unFlags);
        pcParam = va_arg(xArgs, const char *);
        va_end(xArgs);
        if (pcParam == nullptr)
            return kUnknownObject;
    }
    ObjList *pxObj = help_objAppend(pxList, (pxObject->sPath + ".").c_str());
    if (pxObj == nullptr)
        return kNoMemory;
    // A name the object lacks still answers 0, with an object that has no parameters. When memory
    // runs out, what was already appended stays in the caller's list.
    for (const DbParam &xParam : pxObject->vParams)
        if ((pcParam == nullptr || xParam.sName == pcParam) && !appendParam(pxObj, xParam))
            return kNoMemory;
    return 0;
}

// The entries are positional and must follow the member order of SlCallTable; null marks a slot
// this host does not serve.
SlCallTable gxTable = {nullptr, sendNotify, nullptr, nullptr, getLogLevel, getFromDb};

}  // namespace

HostServices &services() {
    static HostServices xServices;
    return xServices;
}

SlCallTable *callTable() { return &gxTable; }

ObjList *modifyList(const std::string &sObject, const std::string &sParam, uint16_t unId, const std::string &sValue) {
    ObjList *pxHead = help_allocObjHead();
    ObjList *pxObj = pxHead != nullptr ? help_objAppend(pxHead, (sObject + ".").c_str()) : nullptr;
    if (pxObj == nullptr || help_objParamAppend(pxObj, sParam.c_str(), unId, sValue.c_str()) == nullptr) {
        if (pxHead != nullptr)
            help_delObj(pxHead, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
        return nullptr;
    }
    return pxHead;
}

std::vector<std::pair<std::string, std::string>> paramsOf(const ParamList *pxHead) {
    std::vector<std::pair<std::string, std::string>> v;
    if (pxHead == nullptr)
        return v;
    // The head's own link is the anchor of the ring and carries no parameter, so the walk starts
    // after it and ends on returning to it.
    const ListLink *pxAnchor = &pxHead->xParamLink;
    for (const ListLink *p = pxAnchor->pxNext; p != pxAnchor; p = p->pxNext) {
        const ParamList *pxParam = HELP_PARAM_FROM_LINK(p);
        v.emplace_back(field(pxParam->sParamName, sizeof pxParam->sParamName),
                       field(pxParam->sParamValue, sizeof pxParam->sParamValue));
    }
    return v;
}

}  // namespace slhost
