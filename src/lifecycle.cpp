// SPDX-License-Identifier: MIT
#include "lifecycle.h"

#include "buffers.h"
#include "daemon.h"
#include "log.h"
#include "objlist.h"
#include "text.h"

namespace {

// Applies one parameter of a MODIFY request to the running status.
void applyModifyParam(const ParamList *pxParam, int32_t *pnStatus) {
    static constexpr char kFn[] = "sl_upnp_modify";
    const char *pcValue = pxParam->sParamValue;
    const size_t unCap = sizeof pxParam->sParamValue;
    // Parameters of other ids leave the status alone, so a request that holds nothing but those
    // still ends with SL_STATUS_OK.
    if (pxParam->unParamId != SL_PARAM_ID_UPNP_ENABLE) {
        LOG_DEBUG(kFn, "UPNP modify called with param = %.1024s but no handling is supported\n", pcValue);
        return;
    }
    // The field's size goes along with the value, which bounds the comparison to the parameter's
    // own buffer. A text that is neither switch word, an empty one included, starts and stops
    // nothing and fails the request.
    if (sl::fieldEqualsIgnoreCase(pcValue, unCap, kSwitchOn)) {
        *pnStatus = start_upnpd();
        LOG_DEBUG(kFn, "UPNP - Modify UPnP feature was set to enable\n");
    } else if (sl::fieldEqualsIgnoreCase(pcValue, unCap, kSwitchOff)) {
        // Switching off forgets the mappings.
        if (upnp_stopStatus(upnp_stopDaemon(true), UpnpStopFor::ModifyFalse) != SL_STATUS_OK)
            *pnStatus = SL_STATUS_FAILED;
        LOG_DEBUG(kFn, "UPNP - Modify UPnP feature was set to disable\n");
    } else {
        *pnStatus = SL_STATUS_FAILED;
    }
}

}  // namespace

// Starts the daemon only where the stored switch could be read and says on. A failed read is
// reported as the operation's status; a switch that says anything else leaves the read's 0 as the
// status, with no daemon started.
void sl_upnp_init(SlRequest *pxRequest) {
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    int32_t nStatus = upnp_getUPnPStatus(sSwitch);
    if (nStatus == 0 && sl::fieldEqualsIgnoreCase(sSwitch, sizeof sSwitch, kSwitchOn))
        nStatus = start_upnpd();
    pxRequest->nStatus = nStatus;
    LOG_DEBUG("sl_upnp_init", "UPNP >> INIT function done\n");
}

void sl_upnp_uninit(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_uninit";
    LOG_DEBUG(kFn, "UPNP >> UNINIT function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    // A stop that failed is logged; the announcements' answers are not
    // looked at.
    (void)upnp_notify_broadcast(kSwitchOff);
    // Here the argument is false, where switching off through MODIFY passes true: an uninit does
    // not ask for the mappings to be forgotten.
    const UpnpStop xStop = upnp_stopDaemon(false);
    if (xStop.nStatus != 0)
        LOG_ERROR(kFn, "UPNP >> UNINIT could not stop miniupnpd: %d\n", static_cast<int>(xStop.nStatus));
    // The host gets the status that upnp_stopStatus derives for an uninit, not the raw stop
    // result, which goes to the log alone.
    pxRequest->nStatus = upnp_stopStatus(xStop, UpnpStopFor::Uninit);
    LOG_DEBUG(kFn, "UPNP >> UNINIT function done\n");
}

void sl_upnp_modify(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_modify";
    LOG_DEBUG(kFn, "UPNP >> MODIFY function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    int32_t nStatus = SL_STATUS_OK;
    ObjList *pxHead = pxRequest->pxObjList;
    // A request without an object list changes nothing and succeeds.
    if (pxHead != nullptr) {
        // One status is shared by the parameters of every object, and the walk goes on after a
        // failure, so later parameters are still applied.
        for (ObjList *pxObj = help_firstObj(pxHead); pxObj != nullptr; pxObj = help_nextObj(pxHead, pxObj))
            for (ParamList *pxParam = help_firstParamOf(pxObj); pxParam != nullptr;
                 pxParam = help_nextParamOf(pxObj, pxParam))
                applyModifyParam(pxParam, &nStatus);
    }
    pxRequest->nStatus = nStatus;
    LOG_DEBUG(kFn, "UPNP >> MODIFY function done with exit value %d\n", nStatus);
}

void sl_upnp_get(SlRequest *pxRequest) {
    static constexpr char kFn[] = "sl_upnp_get";
    LOG_DEBUG(kFn, "UPNP >> GET function: ops = %d\n", static_cast<int>(pxRequest->unOps));
    // A list created here stays in the request after the return; it is not released in this
    // function.
    if (pxRequest->pxObjList == nullptr)
        pxRequest->pxObjList = HELP_CREATE_OBJ();
    if (pxRequest->pxObjList != nullptr)  // printed for diagnosis only
        (void)help_printObj(pxRequest->pxObjList, HELP_PRINT_MODE);
    // GET answers with failure whether or not there is a list: no value is read back for the
    // caller.
    pxRequest->nStatus = SL_STATUS_FAILED;
    LOG_DEBUG(kFn, "UPNP >> GET function: done\n");
}
