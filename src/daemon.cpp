// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <signal.h>

#include "buffers.h"
#include "command.h"
#include "firewall.h"
#include "host.h"
#include "log.h"
#include "objlist.h"
#include "paths.h"
#include "scope.h"
#include "text.h"

namespace {

constexpr char kUpnpObject[] = "Device.UPnP";
constexpr char kWanConnection[] = "Device.X_TORVEN_COM_NwHardware.WANConnection.1.";
constexpr char kLanInterface[] = "Device.IP.Interface.1.";
constexpr char kLanAddress[] = "Device.IP.Interface.1.IPv4Address.1.";

}  // namespace

int32_t upnp_getUPnPStatus(char *pcSwitch) {
    static constexpr char kFn[] = "upnp_getUPnPStatus";
    LOG_DEBUG(kFn, "upnp_getUPnPStatus called\n");
    if (pcSwitch == nullptr) {
        LOG_ERROR(kFn, "upnp_getUPnPStatus called with NULL pointer!\n");
        return SL_STATUS_FAILED;
    }
    uint8_t aucDbArea[SL_DB_AREA_SIZE] = {};
    ObjList *pxList = HELP_CREATE_OBJ();
    if (pxList == nullptr)
        return SL_STATUS_NO_MEMORY;
    sl::ScopeExit xRelease([pxList] { upnp_releaseObjList(pxList); });

    int32_t nRet = pxSlToCall->pfnGetFromDb(pxList, aucDbArea, kUpnpObject, SL_DB_WHOLE_OBJECT,
                                            static_cast<const char *>(nullptr));
    if (nRet != 0)
        LOG_ERROR(kFn, "%s Get value from DB failed!!\n", kUpnpObject);
    else  // no switch in the list leaves the buffer empty, which reads as off
        (void)help_getValue(pxList, HELP_GET_VALUE_TEXT, HELP_GET_VALUE_FIRST_OBJECT, SL_PARAM_ID_UPNP_ENABLE,
                            pcSwitch);
    return nRet;
}

int32_t upnp_notify_broadcast(const char *pcValue) {
    ParamList *pxParams = HELP_CREATE_PARAM();
    if (pxParams == nullptr)
        return SL_STATUS_NO_MEMORY;
    sl::ScopeExit xRelease([pxParams] { upnp_releaseParamList(pxParams); });

    // A parameter the library could not add leaves the host an empty list;
    // the host's answer still decides.
    (void)help_paramListOnly(pxParams, SL_NOTIFY_PARAM_ENABLE, HELP_PARAM_NO_ID, pcValue, HELP_PARAM_NO_FLAGS);
    SlNotifyMsg xMsg{};
    xMsg.unNotifyId = NOTIFY_UPNP_SWITCH_STATUS_CHANGE;
    xMsg.unReserved = 0;
    xMsg.pxParamList = pxParams;
    LOG_INFO("upnp_notify_broadcast",
             "-------------- [NW SL]: Sent NOTIFY_UPNP_SWITCH_STATUS_CHANGE [Id:%d]-----------\n",
             NOTIFY_UPNP_SWITCH_STATUS_CHANGE);
    return pxSlToCall->pfnSendNotify(&xMsg, SL_SEND_MODE_BROADCAST);
}

int32_t start_upnpd(void) {
    static constexpr char kFn[] = "start_upnpd";
    char sValue[UPNP_VALUE_SIZE];
    char sAddress[UPNP_IPV4_TEXT_SIZE];
    char sMask[UPNP_IPV4_TEXT_SIZE];

    // A failed or refused edit has logged itself; the start goes on.
    int32_t nRet = upnp_getParamFromDb(kWanConnection, "ConnectionName", sValue);
    if (nRet != 0)
        return nRet;
    (void)upnp_setExtIfName(kFn, sValue);

    nRet = upnp_getParamFromDb(kLanInterface, "Name", sValue);
    if (nRet != 0)
        return nRet;
    (void)upnp_setListeningIp(kFn, sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "IPAddress", sValue);
    if (nRet != 0)
        return nRet;
    sl::copyText(sAddress, sValue, sizeof sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "SubnetMask", sValue);
    if (nRet != 0)
        return nRet;
    sl::copyText(sMask, sValue, sizeof sValue);

    (void)upnp_setAllowRule(kFn, sAddress, sMask);
    LOG_DEBUG(kFn, "UPNP - enable miniupnpd\n");
    nRet = upnp_notify_broadcast(kSwitchOn);
    if (nRet != 0)
        return nRet;
    return upnp_launchDaemon(kFn);
}

int32_t stop_upnpd(void) {
    static constexpr char kFn[] = "stop_upnpd";
    LOG_DEBUG(kFn, "UPNP - disable miniupnpd\n");
    int32_t nRet = upnp_notify_broadcast(kSwitchOff);
    if (nRet != 0)
        return nRet;
    nRet = scapi_killAll(kUpnpDaemonName, SIGKILL);
    if (nRet != 0)
        return nRet;
    // The daemon is gone; what it left must not outlive it: its rules would
    // go on forwarding, and its pid file could name a reused PID.
    int32_t nFlush = upnp_flushFirewall(kFn);
    int32_t nPidFile = upnp_removePidFile(kFn);
    return (nFlush != 0 || nPidFile != 0) ? SL_STATUS_FAILED : SL_STATUS_OK;
}
