/* SPDX-License-Identifier: MIT */
/* A host in C, built with musl-gcc and run by musl's own dynamic loader: it
 * loads the module built against musl and runs INIT, MODIFY "false" and a
 * restarting WAN-up against a recording call table and framework library.
 * Commands are recorded, never run. Runs in a sandbox: the module's
 * read-back reads the daemon's file, which this host writes first.
 * Usage: smoke_host MODULE */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "help_api.h"
#include "help_objlist.h"
#include "sl_module.h"

/* Plays both sides of the module: the exported functions are the library it calls, and main is the
   caller that sends it requests through a call table. Spawns, kills and notifications go into one
   shared event log in the order they happen. After each request expectEvents compares that log
   with the wanted sequence and empties it, so the three requests must stay in order and each needs
   its own check. A count of live blocks runs through the whole program and must be back at zero at
   the end. */
#define EXPORT __attribute__((visibility("default")))

/* An event longer than 1099 characters is cut. The checks compare only the beginnings, so a cut
   tail does not matter to them. */
static char g_asEvents[32][1100];
static int g_nEvents;
/* Raised by help_calloc and lowered by release, for the host's blocks and the module's alike. */
static int g_nLive;

static void record(const char *pcFormat, ...) {
    /* Events after the 32nd are dropped without a sign, so a longer expected sequence needs a
       larger array. */
    if (g_nEvents == 32)
        return;
    va_list xArgs;
    va_start(xArgs, pcFormat);
    vsnprintf(g_asEvents[g_nEvents++], sizeof g_asEvents[0], pcFormat, xArgs);
    va_end(xArgs);
}

/* A null source becomes an empty text, and a text too long for the field is cut but still
   terminated. */
static void copyText(char *pcDst, size_t unSize, const char *pcSrc) {
    snprintf(pcDst, unSize, "%s", pcSrc != NULL ? pcSrc : "");
}

static void release(void *pv) {
    /* A null pointer must not lower the count, since help_calloc did not raise it for a failed
       allocation. */
    if (pv != NULL) {
        --g_nLive;
        free(pv);
    }
}

EXPORT void *help_calloc(uint32_t unCount, uint32_t unSize, const char *pcFile, uint32_t unLine) {
    (void)pcFile;
    (void)unLine;
    void *pv = calloc(unCount, unSize);
    g_nLive += pv != NULL;
    return pv;
}

static ParamList *newParam(const char *pcName, uint32_t unId, const char *pcValue) {
    /* The block comes zeroed and its link joins no list yet; the caller has to append it. */
    ParamList *pxParam = help_calloc(1, sizeof(ParamList), __FILE__, __LINE__);
    copyText(pxParam->sParamName, sizeof pxParam->sParamName, pcName);
    copyText(pxParam->sParamValue, sizeof pxParam->sParamValue, pcValue);
    pxParam->unParamId = (uint16_t)unId;
    return pxParam;
}

EXPORT int32_t help_paramListOnly(ParamList *pxHead, const char *pcName, uint32_t unId, const char *pcValue,
                                  uint32_t unFlags) {
    (void)unFlags;
    help_linkAppend(&pxHead->xParamLink, &newParam(pcName, unId, pcValue)->xParamLink);
    return 0;
}

/* Frees what hangs on the anchor but not the anchor, which is embedded in a list head or an
   object. The next link is read before the release because it lies inside the block being freed. */
static void releaseParams(ListLink *pxAnchor) {
    for (ListLink *p = pxAnchor->pxNext; p != pxAnchor;) {
        ListLink *pxNext = p->pxNext;
        release(HELP_PARAM_FROM_LINK(p));
        p = pxNext;
    }
}

EXPORT int32_t help_delParam(ParamList *pxHead, uint32_t unMode) {
    (void)unMode;
    /* The chain goes first: its anchor is part of the head freed on the next line. */
    releaseParams(&pxHead->xParamLink);
    release(pxHead);
    return 0;
}

EXPORT int32_t help_getValue(ObjList *pxHead, uint32_t unKind, uint32_t unObj, uint32_t unId, char *pcOut) {
    (void)unKind;
    (void)unObj;
    /* Lists are circular, so an empty one has its head pointing at itself; without this test the
       head would be read as an object. Only the first object is searched, whatever index is asked
       for. */
    if (pxHead->xObjLink.pxNext == &pxHead->xObjLink)
        return -1;
    ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(pxHead->xObjLink.pxNext);
    for (ListLink *p = pxObj->xParamList.pxNext; p != &pxObj->xParamList; p = p->pxNext)
        if (HELP_PARAM_FROM_LINK(p)->unParamId == unId) {
            copyText(pcOut, HELP_GET_VALUE_OUT_SIZE, HELP_PARAM_FROM_LINK(p)->sParamValue);
            return 0;
        }
    return -1;
}

EXPORT int32_t help_delObj(ObjList *pxHead, uint32_t unMode, uint32_t unFlags) {
    (void)unMode;
    (void)unFlags;
    for (ListLink *p = pxHead->xObjLink.pxNext; p != &pxHead->xObjLink;) {
        ListLink *pxNext = p->pxNext;
        /* The parameters must go before their object, which holds their anchor, and the objects
           before the list head. */
        releaseParams(&HELP_OBJ_FROM_OBJLINK(p)->xParamList);
        release(HELP_OBJ_FROM_OBJLINK(p));
        p = pxNext;
    }
    release(pxHead);
    return 0;
}

EXPORT int32_t help_printObj(ObjList *pxHead, uint32_t unMode) {
    (void)pxHead;
    (void)unMode;
    return 0;
}

EXPORT int32_t scapi_spawn(const char *pcCmd, uint32_t unWait, int32_t *pnExitStatus) {
    record("spawn %s", pcCmd);
    /* The status is written only for a waiting call, and as 0, so every waited command appears to
       succeed. */
    if (unWait == SCAPI_SPAWN_WAIT)
        *pnExitStatus = 0;
    return 0;
}

EXPORT int32_t scapi_killAll(const char *pcName, int32_t nSignal) {
    record("kill %s %d", pcName, (int)nSignal);
    return 0;
}

static int32_t sendNotify(SlNotifyMsg *pxMsg, uint32_t unMode) {
    /* Only the first parameter is recorded. The list must hold at least one, or the anchor itself
       would be read as a parameter. */
    ListLink *pxFirst = pxMsg->pxParamList->xParamLink.pxNext;
    record("notify %u mode %u %s=%s", (unsigned)pxMsg->unNotifyId, (unsigned)unMode,
           HELP_PARAM_FROM_LINK(pxFirst)->sParamName, HELP_PARAM_FROM_LINK(pxFirst)->sParamValue);
    return 0;
}

static uint32_t getLogLevel(uint32_t unModuleId) {
    (void)unModuleId;
    return 0;
}

static const char *const g_apcValues[][2] = {
    {"ConnectionName", "wan0"}, {"Name", "br0"}, {"IPAddress", "192.168.1.1"}, {"SubnetMask", "255.255.255.0"}};

static int32_t getFromDb(ObjList *pxList, void *pvArea, const char *pcPath, uint32_t unFlags, ...) {
    (void)pvArea;
    ObjList *pxObj = help_calloc(1, sizeof(ObjList), __FILE__, __LINE__);
    copyText(pxObj->sObjName, sizeof pxObj->sObjName, pcPath);
    help_linkInit(&pxObj->xParamList);
    /* The new object joins the caller's list, so it is freed when that list is released, and the
       live count shows whether this happened. */
    help_linkAppend(&pxList->xObjLink, &pxObj->xObjLink);
    if (unFlags == SL_DB_WHOLE_OBJECT) {
        /* The answer stays "true" even after MODIFY "false", since nothing here stores a change.
           The later WAN-up therefore still finds the service enabled and launches. */
        help_linkAppend(&pxObj->xParamList, &newParam("Enable", SL_PARAM_ID_UPNP_ENABLE, "true")->xParamLink);
        return 0;
    }
    va_list xArgs;
    va_start(xArgs, unFlags);
    /* Only the first name after the flags is read. A name not in the table still gives 0, with an
       object that has no parameters. */
    const char *pcParam = va_arg(xArgs, const char *);
    va_end(xArgs);
    for (size_t i = 0; i < sizeof g_apcValues / sizeof g_apcValues[0]; ++i)
        if (strcmp(pcParam, g_apcValues[i][0]) == 0)
            help_linkAppend(&pxObj->xParamList, &newParam(pcParam, 100, g_apcValues[i][1])->xParamLink);
    return 0;
}

static int g_nFailed;

static void expect(int bOk, const char *pcWhat) {
    printf("%s - %s\n", bOk ? "ok" : "not ok", pcWhat);
    g_nFailed += !bOk;
}

/* The recorded events, each expected to begin with the given text; kLines
 * stands for the stop's firewall lines, as many as this machine has tools
 * (none included). */
static const char kLines[] = "spawn set -f;";

/* Walks the wanted entries and the log together, with nAt as the position in the log. Take a stop
   that logged the notification, the kill and two firewall lines: the first two entries move nAt to
   2, kLines moves it to 4, and that equals g_nEvents, so the check passes. */
static void expectEvents(const char *pcWhat, const char *const *apcWant, int nWant) {
    int bOk = 1;
    int nAt = 0;
    for (int i = 0; bOk && i < nWant; ++i) {
        /* Compared by address, not by text: an entry counts as the wildcard only if it is kLines
           itself. */
        if (apcWant[i] == kLines) {
            while (nAt < g_nEvents && strncmp(g_asEvents[nAt], kLines, strlen(kLines)) == 0)
                ++nAt;
            continue;
        }
        bOk = nAt < g_nEvents && strncmp(g_asEvents[nAt], apcWant[i], strlen(apcWant[i])) == 0;
        ++nAt;
    }
    /* Events left over after the last wanted entry also fail the check. */
    bOk = bOk && nAt == g_nEvents;
    if (!bOk)
        for (int i = 0; i < g_nEvents; ++i)
            printf("# %s\n", g_asEvents[i]);
    expect(bOk, pcWhat);
    g_nEvents = 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: smoke_host MODULE\n");
        return 2;
    }
    FILE *pxConf = fopen("/usr/share/miniupnpd/miniupnpd.conf", "w");
    if (pxConf == NULL) {
        perror("/usr/share/miniupnpd/miniupnpd.conf");
        return 2;
    }
    /* The recorded sed commands never change this file, so it still says eth0 at the WAN-up. That
       is why eth1 counts as a change there and brings a restart. */
    fputs("ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n", pxConf);
    fclose(pxConf);

    /* RTLD_NOW resolves the module's functions at load, so one the host lacks stops the program
       here and not in the middle of a request. */
    void *pvModule = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (pvModule == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const SlDescriptor *pxDesc = dlsym(pvModule, "_sl_id");
    SlHandler pfnHandler = (SlHandler)dlsym(pvModule, "sl_upnp_handler");
    expect(pxDesc != NULL && pfnHandler != NULL && strcmp(pxDesc->pxSlName, "sl_upnp") == 0,
           "the descriptor and the entry are found");
    /* Status 1 means a check failed; 2 means the test could not be set up. */
    if (pxDesc == NULL || pfnHandler == NULL)
        return 1;
    SlCallTable xTable = {0};
    xTable.pfnSendNotify = sendNotify;
    xTable.pfnGetLogLevel = getLogLevel;
    xTable.pfnGetFromDb = getFromDb;

    SlRequest xInit = {0};
    xInit.unOps = SL_OP_INIT;
    pfnHandler(&xTable, &xInit);
    expect(xInit.nStatus == 0, "INIT gives 0");
    static const char *const kInit[] = {
        "spawn f='/usr/share/miniupnpd/miniupnpd.conf'; s='s#^ext_ifname=.*#ext_ifname=wan0#'",
        "spawn f='/usr/share/miniupnpd/miniupnpd.conf'; s='s#^listening_ip=.*#listening_ip=br0#'",
        "spawn f='/usr/share/miniupnpd/miniupnpd.conf'; s='s#^allow 1024-65535.*#allow 1024-65535 192.168.1.0/24 "
        "1024-65535#'",
        "notify 155 mode 1 enable=true",
        "spawn /usr/sbin/miniupnpd -f /usr/share/miniupnpd/miniupnpd.conf",
    };
    expectEvents("INIT edits the three lines, announces and launches", kInit, 5);

    ObjList *pxList = help_calloc(1, sizeof(ObjList), __FILE__, __LINE__);
    help_linkInit(&pxList->xObjLink);
    ObjList *pxObj = help_calloc(1, sizeof(ObjList), __FILE__, __LINE__);
    help_linkInit(&pxObj->xParamList);
    help_linkAppend(&pxList->xObjLink, &pxObj->xObjLink);
    help_linkAppend(&pxObj->xParamList, &newParam("Enable", SL_PARAM_ID_UPNP_ENABLE, "false")->xParamLink);
    SlRequest xModify = {0};
    xModify.unOps = SL_OP_MODIFY;
    xModify.pxObjList = pxList;
    pfnHandler(&xTable, &xModify);
    /* The request's list belongs to the host, so it is released here once the handler has
       returned. */
    help_delObj(pxList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    expect(xModify.nStatus == 0, "MODIFY false gives 0");
    static const char *const kStop[] = {
        "notify 155 mode 1 enable=false",
        "kill miniupnpd 9",
        kLines,
    };
    expectEvents("MODIFY false announces, kills and empties the chains", kStop, 3);

    ParamList *pxParams = help_calloc(1, sizeof(ParamList), __FILE__, __LINE__);
    help_linkInit(&pxParams->xParamLink);
    help_paramListOnly(pxParams, "addrtype", 0, "DHCP", 0);
    help_paramListOnly(pxParams, "conn_ifname", 0, "eth1", 0);
    SlRequest xWanUp = {0};
    xWanUp.unOps = SL_OP_NOTIFY;
    xWanUp.xNotifyMsg.unNotifyId = NOTIFY_WAN_UP;
    xWanUp.xNotifyMsg.pxParamList = pxParams;
    pfnHandler(&xTable, &xWanUp);
    help_delParam(pxParams, HELP_DELPARAM_MODE);
    /* The request started with a null object list, so a list found here was put there during the
       handler call and falls to the host to release. */
    if (xWanUp.pxObjList != NULL)
        help_delObj(xWanUp.pxObjList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    expect(xWanUp.nStatus == 0, "the WAN-up gives 0");
    static const char *const kWanUp[] = {
        "spawn f='/usr/share/miniupnpd/miniupnpd.conf'; s='s#^ext_ifname=.*#ext_ifname=eth1#'",
        "notify 155 mode 1 enable=false",
        "kill miniupnpd 9",
        kLines,
        "notify 155 mode 1 enable=true",
        "spawn /usr/sbin/miniupnpd -f /usr/share/miniupnpd/miniupnpd.conf",
    };
    expectEvents("the WAN-up reads eth0 back through musl's popen and restarts on eth1", kWanUp, 6);
    /* Must stay after the last release above, or the host's own blocks would be counted as leaks. */
    expect(g_nLive == 0, "every list was released");
    return g_nFailed == 0 ? 0 : 1;
}
