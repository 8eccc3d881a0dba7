#include "daemon.h"

#include <csignal>
#include <cstring>

#include "command.h"
#include "host.h"
#include "log.h"
#include "objlist.h"
#include "scope.h"
#include "text.h"

namespace {

constexpr char kUpnpObject[] = "Device.UPnP";
constexpr char kWanConnection[] = "Device.X_TORVEN_COM_NwHardware.WANConnection.1.";
constexpr char kLanInterface[] = "Device.IP.Interface.1.";
constexpr char kLanAddress[] = "Device.IP.Interface.1.IPv4Address.1.";
constexpr uint32_t kEnableParamId = 3;

}  // namespace

int32_t upnp_getUPnPStatus(char *pcSwitch) {
    static constexpr char kFn[] = "upnp_getUPnPStatus";
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:upnp_getUPnPStatus called\n");
    if (pcSwitch == nullptr) {
        LOG_ERROR(kFn, "sl_upnp{%s, %d}:upnp_getUPnPStatus called with NULL pointer!\n");
        return SL_STATUS_FAILED;
    }
    uint8_t aucDbArea[SL_DB_AREA_SIZE] = {};
    ObjList *pxList = HELP_CREATE_OBJ();
    if (pxList == nullptr)
        return SL_STATUS_NO_MEMORY;
    sl::ScopeExit xRelease([pxList] { help_delObj(pxList, 256, 3); });

    int32_t nRet = pxSlToCall->pfnGetFromDb(pxList, aucDbArea, kUpnpObject, SL_DB_WHOLE_OBJECT,
                                            static_cast<const char *>(nullptr));
    if (nRet != 0)
        LOG_ERROR(kFn, "sl_upnp{%s, %d}:%s Get value from DB failed!!\n", kUpnpObject);
    else
        help_getValue(pxList, HELP_GET_VALUE_TEXT, 0, kEnableParamId, pcSwitch);
    return nRet;
}

int32_t upnp_notify_broadcast(const char *pcValue) {
    ParamList *pxParams = HELP_CREATE_PARAM();
    if (pxParams == nullptr)
        return SL_STATUS_NO_MEMORY;
    sl::ScopeExit xRelease([pxParams] { help_delParam(pxParams, 4); });

    help_paramListOnly(pxParams, "enable", 0, pcValue, 0);
    SlNotifyMsg xMsg{};
    xMsg.unNotifyId = NOTIFY_UPNP_SWITCH_STATUS_CHANGE;
    xMsg.unReserved = 0;
    xMsg.pxParamList = pxParams;
    LOG_INFO("upnp_notify_broadcast",
             "sl_upnp{%s, %d}:-------------- [NW SL]: Sent NOTIFY_UPNP_SWITCH_STATUS_CHANGE [Id:%d]-----------\n",
             NOTIFY_UPNP_SWITCH_STATUS_CHANGE);
    return pxSlToCall->pfnSendNotify(&xMsg, 1);
}

int32_t start_upnpd(void) {
    static constexpr char kFn[] = "start_upnpd";
    char sValue[SL_VALUE_SIZE];
    char sAddress[SL_IPV4_TEXT_SIZE];
    char sMask[SL_IPV4_TEXT_SIZE];

    int32_t nRet = upnp_getParamFromDb(kWanConnection, "ConnectionName", sValue);
    if (nRet != 0)
        return nRet;
    upnp_setExtIfName(kFn, sValue);

    nRet = upnp_getParamFromDb(kLanInterface, "Name", sValue);
    if (nRet != 0)
        return nRet;
    upnp_setListeningIp(kFn, sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "IPAddress", sValue);
    if (nRet != 0)
        return nRet;
    sl::copyText(sAddress, sValue, sizeof sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "SubnetMask", sValue);
    if (nRet != 0)
        return nRet;
    sl::copyText(sMask, sValue, sizeof sValue);

    upnp_setAllowRule(kFn, sAddress, sMask);
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP - enable miniupnpd\n");
    nRet = upnp_notify_broadcast(kSwitchOn);
    if (nRet != 0)
        return nRet;
    return upnp_launchDaemon(kFn);
}

int32_t stop_upnpd(void) {
    LOG_DEBUG("stop_upnpd", "sl_upnp{%s, %d}:UPNP - disable miniupnpd\n");
    int32_t nRet = upnp_notify_broadcast(kSwitchOff);
    if (nRet != 0)
        return nRet;
    return scapi_killAll(kUpnpDaemonName, SIGKILL);
}
