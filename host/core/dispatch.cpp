// SPDX-License-Identifier: MIT
#include "dispatch.h"

#include <cstdio>
#include <utility>

#include "slhost_lib.h"

namespace slhost {
namespace {

// Releases whatever lists a request holds when it goes.
struct RequestLists {
    // Both pointers start null, and the destructor skips a null one, so a request that never
    // builds a list releases nothing.
    ObjList *pxObjects = nullptr;
    ParamList *pxParams = nullptr;
    ~RequestLists() {
        if (pxObjects != nullptr)
            help_delObj(pxObjects, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
        if (pxParams != nullptr)
            help_delParam(pxParams, HELP_DELPARAM_MODE);
    }
};

}  // namespace

// The status comes out of the request structure, where the module leaves it. run()
// zero-initialises that structure, so a module that sets no status reads as 0.
int32_t Dispatcher::call(SlRequest &xRequest) {
    // Flushing before and after keeps the host's buffered text in order with output that bypasses
    // this buffer, such as that of a child process writing to the same descriptor.
    fflush(stdout);
    Serving xServing(xHost_);
    // Tracing and command reports depend on this flag, so it encloses the handler call and nothing
    // else.
    xHost_.bInModule = true;
    xModule_.pfnHandler(callTable(), &xRequest);
    xHost_.bInModule = false;
    fflush(stdout);
    return xRequest.nStatus;
}

RequestResult Dispatcher::run(const Request &xSpec) {
    RequestResult xResult;
    SlRequest xRequest{};
    xRequest.unModuleId = unModuleId_;
    // Declared ahead of the switch so that every early return below releases the lists built up to
    // that point.
    RequestLists xLists;
    auto fnHostFailed = [&xResult](const std::string &sWhy) {
        xResult.bHostFailed = true;
        xResult.sError = sWhy;
        return std::move(xResult);
    };
    switch (xSpec.eKind) {
        case RequestKind::Init:
            xRequest.unOps = SL_OP_INIT;
            break;
        case RequestKind::Uninit:
            xRequest.unOps = SL_OP_UNINIT;
            break;
        case RequestKind::Get:
            xRequest.unOps = SL_OP_GET;
            // A get without paths needs no database: the object list stays null and the module may
            // supply one itself.
            if (!xSpec.vPaths.empty() && xHost_.pxDb == nullptr)
                return fnHostFailed("no database to send objects from");
            if (!xSpec.vPaths.empty() && (xLists.pxObjects = objectList(*xHost_.pxDb, xSpec.vPaths)) == nullptr)
                return fnHostFailed("out of memory");
            break;
        case RequestKind::Set: {
            uint16_t unId = 0;
            std::string sObject, sParam, sError;
            if (xHost_.pxDb == nullptr)
                return fnHostFailed("no database to store " + xSpec.sPath + " in");
            // When splitPath fails, update is not tried and sError is still empty, which selects
            // the "names no parameter" text. Otherwise update stores the value and fills unId for
            // the list built below. The database thus holds the new value before the module hears
            // of it.
            if (!splitPath(xSpec.sPath, &sObject, &sParam) ||
                !xHost_.pxDb->update(xSpec.sPath, xSpec.sValue, &unId, &sError))
                return fnHostFailed(sError.empty() ? xSpec.sPath + ": names no parameter" : sError);
            xRequest.unOps = SL_OP_MODIFY;
            if ((xLists.pxObjects = modifyList(sObject, sParam, unId, xSpec.sValue)) == nullptr)
                return fnHostFailed("out of memory");
            break;
        }
        case RequestKind::Notify:
            xRequest.unOps = SL_OP_NOTIFY;
            xRequest.xNotifyMsg.unNotifyId = xSpec.unNotifyId;
            if ((xLists.pxParams = help_allocParamHead()) == nullptr)
                return fnHostFailed("out of memory");
            for (const auto &[sName, sValue] : xSpec.vParams)
                help_paramListOnly(xLists.pxParams, sName.c_str(), HELP_PARAM_NO_ID, sValue.c_str(),
                                   HELP_PARAM_NO_FLAGS);
            // The message borrows the list; xLists still owns and releases it.
            xRequest.xNotifyMsg.pxParamList = xLists.pxParams;
            break;
    }
    xRequest.pxObjList = xLists.pxObjects;
    xResult.nStatus = call(xRequest);
    // A list the module made for an empty request is the request's too.
    xLists.pxObjects = xRequest.pxObjList;
    // The contents are copied into strings here, because the list itself goes when xLists leaves
    // scope.
    if (xSpec.eKind == RequestKind::Get)
        xResult.vObjects = objectsOf(xRequest.pxObjList);
    xResult.vSent = std::move(xHost_.vSent);
    // A moved-from vector has no guaranteed contents, so the clear makes sure the next request
    // starts with an empty record.
    xHost_.vSent.clear();
    xResult.vTrace = std::move(xHost_.vTrace);
    xHost_.vTrace.clear();
    return xResult;
}

// sText is the printable form of the request; run() works from the other fields.
Request simpleRequest(RequestKind eKind) {
    Request x;
    x.eKind = eKind;
    x.sText = requestWord(eKind);
    return x;
}

Request notifyRequest(uint32_t unId, const std::vector<std::pair<std::string, std::string>> &vParams) {
    Request x;
    x.eKind = RequestKind::Notify;
    x.sText = std::string(requestWord(RequestKind::Notify)) + " " + std::to_string(unId);
    x.unNotifyId = unId;
    x.vParams = vParams;
    return x;
}

// Path "A.B" with value "1" gives the request word followed by " A.B=1" in sText, while path and
// value are also kept apart for run().
Request setRequest(const std::string &sPath, const std::string &sValue) {
    Request x;
    x.eKind = RequestKind::Set;
    x.sText = std::string(requestWord(RequestKind::Set)) + " " + sPath + "=" + sValue;
    x.sPath = sPath;
    x.sValue = sValue;
    return x;
}

}  // namespace slhost
