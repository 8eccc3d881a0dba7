#include "lifecycle.h"

#include "daemon.h"
#include "log.h"
#include "text.h"

namespace {

constexpr uint16_t kEnableParamId = 3;

// Applies one parameter of a MODIFY request to the running status.
void applyModifyParam(const ParamList *pxParam, int32_t *pnStatus) {
    static constexpr char kFn[] = "sl_upnp_modify";
    const char *pcValue = pxParam->sParamValue;
    const size_t unCap = sizeof pxParam->sParamValue;
    if (pxParam->unParamId != kEnableParamId) {
        LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP modify called with param = %.1024s but no handling is supported\n",
                  pcValue);
        return;
    }
    if (sl::fieldEqualsIgnoreCase(pcValue, unCap, kSwitchOn)) {
        *pnStatus = start_upnpd();
        LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP - Modify UPnP feature was set to enable\n");
    } else if (sl::fieldEqualsIgnoreCase(pcValue, unCap, kSwitchOff)) {
        stop_upnpd();
        LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP - Modify UPnP feature was set to disable\n");
    } else {
        *pnStatus = SL_STATUS_FAILED;
    }
}

}  // namespace

void sl_upnp_init(SlRequest *pxRequest) {
    char sSwitch[SL_SWITCH_SIZE] = {};
    int32_t nStatus = upnp_getUPnPStatus(sSwitch);
    if (nStatus == 0 && sl::fieldEqualsIgnoreCase(sSwitch, sizeof sSwitch, kSwitchOn))
        nStatus = start_upnpd();
    pxRequest->nStatus = nStatus;
    LOG_DEBUG("sl_upnp_init", "sl_upnp{%s, %d}:UPNP >> INIT function done\n");
}

void sl_upnp_uninit(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_uninit";
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> UNINIT function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    upnp_notify_broadcast(kSwitchOff);
    stop_upnpd();
    pxRequest->nStatus = SL_STATUS_OK;
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> UNINIT function done\n");
}

void sl_upnp_modify(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_modify";
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> MODIFY function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    int32_t nStatus = SL_STATUS_OK;
    ObjList *pxHead = pxRequest->pxObjList;
    if (pxHead != nullptr) {
        for (ListLink *pxObjLink = pxHead->xObjLink.pxNext; pxObjLink != &pxHead->xObjLink;
             pxObjLink = pxObjLink->pxNext) {
            ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(pxObjLink);
            for (ListLink *pxLink = pxObj->xParamList.pxNext; pxLink != &pxObj->xParamList; pxLink = pxLink->pxNext)
                applyModifyParam(HELP_PARAM_FROM_LINK(pxLink), &nStatus);
        }
    }
    pxRequest->nStatus = nStatus;
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> MODIFY function done with exit value %d\n", nStatus);
}

void sl_upnp_get(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_get";
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> GET function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    if (pxRequest->pxObjList == nullptr)
        pxRequest->pxObjList = HELP_CREATE_OBJ();
    if (pxRequest->pxObjList != nullptr)
        help_printObj(pxRequest->pxObjList, 4);
    pxRequest->nStatus = SL_STATUS_FAILED;
    LOG_DEBUG(kFn, "sl_upnp{%s, %d}:UPNP >> GET function: done\n");
}
