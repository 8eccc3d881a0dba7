// SPDX-License-Identifier: MIT
#include "notify.h"

#include <string.h>

#include "buffers.h"
#include "command.h"
#include "conf_edits.h"
#include "daemon.h"
#include "log.h"
#include "objlist.h"
#include "text.h"

namespace {

constexpr char kFn[] = "sl_upnp_notify";

struct ParamWanted {
    const char *pcName;
    char *pcBuf;
    size_t unBufSize;
};

// Walks a notification's parameters in chain order and copies the value of
// each wanted name, the later occurrence winning. Host fields are read
// within their sizes only.
template <size_t N>
void collectParams(const ParamList *pxHead, const ParamWanted (&axWanted)[N]) {
    if (pxHead == nullptr)
        return;
    for (const ParamList *pxParam = help_firstParam(pxHead); pxParam != nullptr;
         pxParam = help_nextParam(pxHead, pxParam)) {
        for (const ParamWanted &xWanted : axWanted)
            if (sl::fieldEquals(pxParam->sParamName, sizeof pxParam->sParamName, xWanted.pcName))
                // Each buffer takes what its use reads of the value.
                (void)sl::copyBounded(xWanted.pcBuf, xWanted.unBufSize, pxParam->sParamValue,
                                      sizeof pxParam->sParamValue);
    }
}

bool isKnownAddressType(const char *pcType) {
    return strcmp(pcType, SL_ADDRTYPE_DHCP) == 0 || strcmp(pcType, SL_ADDRTYPE_PPPOE) == 0 ||
           strcmp(pcType, SL_ADDRTYPE_STATIC) == 0;
}

// The WAN values of the notification: the new interface into sConnIfName
// (UPNP_VALUE_SIZE bytes); true when the address type is one acted on. The
// address type's buffer is gone when this returns.
__attribute__((noinline)) bool readWanUp(const SlRequest *pxRequest, char *pcConnIfName) {
    char sAddrType[UPNP_VALUE_SIZE] = {};
    memset(pcConnIfName, 0, UPNP_VALUE_SIZE);
    collectParams(pxRequest->xNotifyMsg.pxParamList,
                  {ParamWanted{SL_NOTIFY_PARAM_ADDRTYPE, sAddrType, sizeof sAddrType},
                   ParamWanted{SL_NOTIFY_PARAM_CONN_IFNAME, pcConnIfName, UPNP_VALUE_SIZE}});
    LOG_DEBUG(kFn, "addrtype: %s\n", sAddrType);
    LOG_DEBUG(kFn, "sConnIfName: %s\n", pcConnIfName);
    return isKnownAddressType(sAddrType);
}

// True when the file names an interface and it is not pcConnIfName. The
// read-back's 1 KiB buffer is gone when this returns, before any edit.
__attribute__((noinline)) bool fileNamesAnother(const char *pcConnIfName) {
    char sOldConnIfName[UPNP_CMD_SIZE];
    upnp_getExtIfName(kFn, sOldConnIfName);
    return sOldConnIfName[0] != '\0' && strcmp(sOldConnIfName, pcConnIfName) != 0;
}

// The WAN steps up to the restart: true when the interface changed and
// the daemon must be restarted. The 1 KiB buffers of the WAN values and
// the read-back are gone before the restart runs, so that they never add
// to its stack, and the read-back's before the edit.
__attribute__((noinline)) bool wanUpMovesTheDaemon(const SlRequest *pxRequest) {
    char sConnIfName[UPNP_VALUE_SIZE];
    if (!readWanUp(pxRequest, sConnIfName))
        return false;
    // The file is read back whatever the new name is.
    if (!fileNamesAnother(sConnIfName) || sConnIfName[0] == '\0')
        return false;
    // A failed or refused edit has logged itself; the restart follows.
    (void)upnp_setExtIfName(kFn, sConnIfName);
    return true;
}

// The LAN steps up to the restart, likewise.
__attribute__((noinline)) bool lanModifyMovesTheRule(const SlRequest *pxRequest) {
    char sOldIp[UPNP_IPV4_TEXT_SIZE] = {};
    char sNewIp[UPNP_IPV4_TEXT_SIZE] = {};
    char sOldMask[UPNP_IPV4_TEXT_SIZE] = {};
    char sNewMask[UPNP_IPV4_TEXT_SIZE] = {};
    collectParams(pxRequest->xNotifyMsg.pxParamList,
                  {ParamWanted{SL_NOTIFY_PARAM_OLD_IPADDR, sOldIp, sizeof sOldIp},
                   ParamWanted{SL_NOTIFY_PARAM_NEW_IPADDR, sNewIp, sizeof sNewIp},
                   ParamWanted{SL_NOTIFY_PARAM_OLD_SUBNETMASK, sOldMask, sizeof sOldMask},
                   ParamWanted{SL_NOTIFY_PARAM_NEW_SUBNETMASK, sNewMask, sizeof sNewMask}});
    LOG_DEBUG(kFn, "SL_UPNP_NOTIFY : Received IP - Old : %s, New : %s\n", sOldIp, sNewIp);
    LOG_DEBUG(kFn, "SL_UPNP_NOTIFY : Received SubNetMask - Old : %s, New : %s\n", sOldMask, sNewMask);
    if (strcmp(sOldIp, sNewIp) == 0 && strcmp(sOldMask, sNewMask) == 0)
        return false;
    (void)upnp_setAllowRule(kFn, sNewIp, sNewMask);
    return true;
}

}  // namespace

void sl_upnp_notify(SlRequest *pxRequest) {
    LOG_DEBUG(kFn, "UPNP >> NOTIFY function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    if (pxRequest->pxObjList == nullptr)
        pxRequest->pxObjList = HELP_CREATE_OBJ();

    char sSwitch[UPNP_SWITCH_SIZE] = {};
    int32_t nStatus = upnp_getUPnPStatus(sSwitch);
    const bool bOn = sl::fieldEqualsIgnoreCase(sSwitch, sizeof sSwitch, kSwitchOn);

    switch (pxRequest->xNotifyMsg.unNotifyId) {
        case NOTIFY_DEFAULT_LAN_MODIFY:
            LOG_DEBUG(kFn, "UPNP NOTIFY_DEFAULT_LAN_MODIFY notification\n");
            if (nStatus == 0 && bOn && lanModifyMovesTheRule(pxRequest))
                nStatus = upnp_restartDaemon(kFn);
            break;
        case NOTIFY_UPDATE_DB_FIELDS:
            LOG_DEBUG(kFn, "UPNP update DB fields notification\n");
            break;
        case NOTIFY_WAN_UP:
            LOG_DEBUG(kFn, "UPNP NOTIFY_WAN_UP notification\n");
            if (nStatus == 0 && bOn && wanUpMovesTheDaemon(pxRequest))
                nStatus = upnp_restartDaemon(kFn);
            break;
        default:
            LOG_DEBUG(kFn, "UPNP unfamiliar notification\n");
            break;
    }

    if (nStatus != 0)
        LOG_ERROR(kFn, "UPnP Notify handling failed\n");
    pxRequest->nStatus = nStatus;
    LOG_DEBUG(kFn, "UPNP >> NOTIFY function done\n");
}
