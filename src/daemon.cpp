// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <signal.h>

#include "buffers.h"
#include "command.h"
#include "conf_edits.h"
#include "conf_options.h"
#include "files.h"
#include "firewall.h"
#include "host.h"
#include "log.h"
#include "objlist.h"
#include "os.h"
#include "paths.h"
#include "pidfile.h"
#include "scope.h"
#include "scratch.h"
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

namespace {

// The database's values into the daemon's file; its buffers leave the
// stack before the launch. 0, or the read's failure.
__attribute__((noinline)) int32_t applyDbValues(const char *pcOp) {
    char sValue[UPNP_VALUE_SIZE];
    char sAddress[UPNP_IPV4_TEXT_SIZE];
    char sMask[UPNP_IPV4_TEXT_SIZE];

    // A failed or refused edit has logged itself; the start goes on.
    int32_t nRet = upnp_getParamFromDb(kWanConnection, "ConnectionName", sValue);
    if (nRet != 0)
        return nRet;
    (void)upnp_setExtIfName(pcOp, sValue);

    nRet = upnp_getParamFromDb(kLanInterface, "Name", sValue);
    if (nRet != 0)
        return nRet;
    (void)upnp_setListeningIp(pcOp, sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "IPAddress", sValue);
    if (nRet != 0)
        return nRet;
    // Only the first 15 characters of the address and of the mask count.
    (void)sl::copyText(sAddress, sValue, sizeof sValue);

    nRet = upnp_getParamFromDb(kLanAddress, "SubnetMask", sValue);
    if (nRet != 0)
        return nRet;
    (void)sl::copyText(sMask, sValue, sizeof sValue);

    (void)upnp_setAllowRule(pcOp, sAddress, sMask);
    return 0;
}

// A daemon that ended without the stop (killed from outside, a crash) left
// its lease file as its clients' descriptions wrote it, from which the new
// daemon restores every line, its rules in its chains, and its pid file,
// which only the stop removes: the file and the rules are closed as the
// stop would have closed them (a failed step logged). True when the lease
// file still stands unkept.
__attribute__((noinline)) bool leasesHeldForLaunch(const char *pcOp) {
    UpnpOptions &xOptions = upnp_scratch().xOptions;
    (void)upnp_readDaemonOptions(pcOp, &xOptions);  // an option it refused names no file
    const bool bDied = upnp_osFileKind(kUpnpPidFilePath) == UPNP_FILE_REGULAR && !upnp_daemonRuns();
    return upnp_closeForLaunch(pcOp, xOptions, bDied) != 0 &&
           upnp_osFileKind(upnp_leaseFile(xOptions)) == UPNP_FILE_REGULAR;
}

}  // namespace

int32_t start_upnpd(void) {
    static constexpr char kFn[] = "start_upnpd";
    int32_t nRet = applyDbValues(kFn);
    if (nRet != 0)
        return nRet;
    LOG_DEBUG(kFn, "UPNP - enable miniupnpd\n");
    nRet = upnp_notify_broadcast(kSwitchOn);
    if (nRet != 0)
        return nRet;
    // Rather no UPnP than a planted port.
    if (leasesHeldForLaunch(kFn))
        return SL_STATUS_FAILED;
    return upnp_launchDaemon(kFn);
}

int32_t upnp_launchDaemon(const char *pcOp) {
    // What stands at the pid file's path and is not a file would hold the
    // daemon in its check for a running copy of itself, answering nothing.
    if (upnp_fileKind(pcOp, kUpnpPidFilePath) == UPNP_FILE_OTHER)
        return SL_STATUS_FAILED;
    // A pid file of a daemon that is gone would make the new one quit.
    upnp_clearStalePidFile();
    sl::TextBuilder<UPNP_CMD_SIZE> xCmd;
    xCmd.append(kUpnpDaemonPath).append(" -f ").append(kUpnpConfPath);
    return upnp_runCmd(pcOp, xCmd.c_str());
}

namespace {

// Removes the pid file of a daemon that was killed, and with bForget the
// lease files from which a new daemon would restore the mappings and the
// pinholes. A file that is not there is no failure.
__attribute__((noinline)) int32_t removeFiles(const char *pcOp, bool bKilled, bool bForget,
                                              const UpnpOptions &xOptions) {
    int32_t nResult = 0;
    const char *apcPath[] = {bKilled ? kUpnpPidFilePath : nullptr,
                             bForget ? upnp_leaseFile(xOptions, UPNP_OPT_LEASE_FILE) : nullptr,
                             bForget ? upnp_leaseFile(xOptions, UPNP_OPT_LEASE_FILE6) : nullptr};
    for (const char *pcPath : apcPath)
        if (pcPath != nullptr && !upnp_osUnlink(pcPath)) {
            LOG_ERROR(pcOp, "Removing %s failed\n", pcPath);
            nResult = -1;
        }
    return nResult;
}

// The daemon's chains and flows closed, its lease file kept to what its
// rules confirm (or removed with bForget) and its pid file removed, after
// the kill: true when the chains and flows are closed; *pnFiles the files'
// result.
__attribute__((noinline)) bool closeWhatItOpened(const char *pcOp, bool bKilled, bool bForget, int32_t *pnFiles) {
    UpnpOptions &xOptions = upnp_scratch().xOptions;
    int32_t nClosed = upnp_readDaemonOptions(pcOp, &xOptions);
    const UpnpClose xClose = upnp_closeFirewall(pcOp, xOptions, !bForget, !bKilled);
    if (xClose.nClosed != 0)
        nClosed = -1;
    *pnFiles = removeFiles(pcOp, bKilled, bForget, xOptions) != 0 || xClose.nLeases != 0 ? -1 : 0;
    return nClosed == 0;
}

}  // namespace

UpnpStop upnp_stopDaemon(bool bForgetMappings) {
    static constexpr char kFn[] = "stop_upnpd";
    LOG_DEBUG(kFn, "UPNP - disable miniupnpd\n");
    UpnpStop xStop{};
    xStop.nStatus = upnp_notify_broadcast(kSwitchOff);
    if (xStop.nStatus != 0) {
        xStop.bAlive = true;  // not killed: the host refused to hear of it
        return xStop;
    }
    xStop.bAnnounced = true;
    const int32_t nKill = scapi_killAll(kUpnpDaemonName, SIGKILL);
    xStop.bAlive = nKill != 0;

    // Whatever the kill gave: a daemon that could not be killed must not
    // go on forwarding either. Its pid file stays while it may be alive,
    // so that no second daemon starts beside it.
    int32_t nFiles = 0;
    xStop.bClosed = closeWhatItOpened(kFn, !xStop.bAlive, bForgetMappings, &nFiles);
    xStop.nStatus = nKill != 0 ? nKill : ((!xStop.bClosed || nFiles != 0) ? SL_STATUS_FAILED : SL_STATUS_OK);
    return xStop;
}

int32_t upnp_stopStatus(const UpnpStop &xStop, UpnpStopFor eFor) {
    switch (eFor) {
        case UpnpStopFor::ModifyFalse:
            return xStop.bAnnounced && (xStop.bAlive || !xStop.bClosed) ? SL_STATUS_FAILED : SL_STATUS_OK;
        case UpnpStopFor::Restart:
            return xStop.nStatus;
        case UpnpStopFor::Uninit:
            return SL_STATUS_OK;
    }
    return SL_STATUS_FAILED;
}

int32_t stop_upnpd(void) {
    return upnp_stopDaemon(false).nStatus;
}

int32_t upnp_restartDaemon(const char *pcOp) {
    const UpnpStop xStop = upnp_stopDaemon(false);
    LOG_DEBUG(pcOp, "UPNP - enable miniupnpd\n");
    int32_t nStatus = upnp_stopStatus(xStop, UpnpStopFor::Restart);
    // A daemon that may still run is not joined by a second one.
    if (xStop.bAlive)
        return nStatus;
    // After a kill nothing runs: a step of the stop that failed has been
    // logged and is reported, and the service still comes back.
    (void)upnp_notify_broadcast(kSwitchOn);  // the launch follows also when the host refused it
    if (upnp_launchDaemon(pcOp) != 0)
        nStatus = SL_STATUS_FAILED;
    return nStatus;
}
