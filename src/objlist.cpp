// SPDX-License-Identifier: MIT
#include "objlist.h"

#include <string.h>

#include "buffers.h"
#include "log.h"
#include "scope.h"
#include "text.h"

// Makes list heads and reads single configuration values through them. A database read creates a
// list, lets the database call fill it, then takes the first parameter's value out of it and
// releases the list. Parameter names are not compared on the way out, so the result relies on the
// query asking for one parameter only. A head that cannot be allocated is logged and returned as
// null, which callers must check.
ObjList *HELP_CREATE_OBJ(void) {
    ObjList *pxHead = help_allocObjHead();
    if (pxHead == nullptr)
        LOG_CRITICAL("HELP_CREATE_OBJ", " malloc failed\n");
    return pxHead;
}

ParamList *HELP_CREATE_PARAM(void) {
    ParamList *pxHead = help_allocParamHead();
    if (pxHead == nullptr)
        LOG_CRITICAL("HELP_CREATE_PARAM", " malloc failed\n");
    return pxHead;
}

// pcValue must hold a terminated string on entry, since the closing log prints it even when
// nothing was copied. With a first object of no parameters and a second of two, the second
// object's first value is taken.
int32_t utils_getInterfaceName(ObjList *pxHead, const char *pcObjName, char *pcValue) {
    static constexpr char kFn[] = "utils_getInterfaceName";
    int32_t nResult = -1;
    LOG_DEBUG(kFn, "UPNP pxObjName>>:%s \n", pcObjName);
    for (ObjList *pxObj = help_firstObj(pxHead); pxObj != nullptr; pxObj = help_nextObj(pxHead, pxObj)) {
        LOG_DEBUG(kFn, "UPNP pxTmpObj->sObjName>>:%.256s \n", pxObj->sObjName);
        ParamList *pxParam = help_firstParamOf(pxObj);
        if (pxParam == nullptr)
            continue;
        LOG_DEBUG(kFn, "UPNP >> pxParam->sParamName:%.256s \n", pxParam->sParamName);
        // A value that fills its field without an end is cut to 1023.
        (void)sl::copyBounded(pcValue, UPNP_VALUE_SIZE, pxParam->sParamValue, sizeof pxParam->sParamValue);
        nResult = 0;
        break;
    }
    LOG_DEBUG(kFn, "Interface Name Returns [%d][%s] \n", nResult, pcValue);
    return nResult;
}

int32_t upnp_getParamFromDb(const char *pcObjPath, const char *pcParamName, char *pcValue) {
    // Reads are made on behalf of the start sequence and log under its name.
    static constexpr char kFn[] = "start_upnpd";
    uint8_t aucDbArea[SL_DB_AREA_SIZE] = {};
    ObjList *pxList = HELP_CREATE_OBJ();
    if (pxList == nullptr) {
        LOG_CRITICAL(kFn, "Creating Object List failed\n");
        return SL_STATUS_NO_MEMORY;
    }
    // Set up only after the null check, this releases the list on the error return as well as on
    // success.
    sl::ScopeExit xRelease([pxList] { upnp_releaseObjList(pxList); });

    int32_t nRet = pxSlToCall->pfnGetFromDb(pxList, aucDbArea, pcObjPath, SL_DB_ONE_PARAM, pcParamName, SL_DB_TAIL_MARK,
                                            static_cast<const char *>(nullptr));
    if (nRet != 0) {
        LOG_ERROR(kFn, "Error[%d]:Retrieving value of [%s.%s] from DB failed\n", nRet, pcObjPath, pcParamName);
        return nRet;
    }
    // Clearing waits for a successful query, so a failed one leaves the caller's buffer as it was.
    memset(pcValue, 0, UPNP_VALUE_SIZE);
    // A list without a parameter leaves the value empty, and the read still
    // succeeds.
    (void)utils_getInterfaceName(pxList, pcObjPath, pcValue);
    return 0;
}
