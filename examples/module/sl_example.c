/* SPDX-License-Identifier: MIT */
/* A service module to start from: its descriptor and tables, the contract
 * version it was built for, and an entry that serves each operation. It
 * reads Device.Example.Greeting (id 1) from the host's database, logs at
 * the host's log setting, and answers GET with the greeting and the
 * number of requests it served. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "help_api.h"
#include "help_objlist.h"
#include "sl_log.h"
#include "sl_module.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT const char *const supported[1] = {"Device.Example"};
EXPORT const uint32_t depends[1] = {0};
EXPORT const uint32_t notify[1] = {NOTIFY_WAN_UP};
/* The name, 11 and zeros in the framework's words, the tables and counts. */
EXPORT const SlDescriptor _sl_id = {"sl_example", 11, 0, supported, 1, depends, 0, {0, 0, 0, 0}, notify, 1, 0};
SL_MODULE_ABI(sl_example);

enum { kGreetingId = 1 };
static uint32_t gunServed;
static uint32_t gunLogLevel;

static void say(uint32_t unLevel, const char *pcText) {
    if (gunLogLevel >= unLevel)
        printf("sl_example: %s\n", pcText);
}

/* help_objlist.h asks each module for these two: an empty list head from
 * the host's allocator, or NULL. */
ObjList *HELP_CREATE_OBJ(void) {
    ObjList *pxHead = help_allocObjHead();
    if (pxHead == NULL)
        say(SL_LOG_CRITICAL, "out of memory");
    return pxHead;
}

ParamList *HELP_CREATE_PARAM(void) {
    ParamList *pxHead = help_allocParamHead();
    if (pxHead == NULL)
        say(SL_LOG_CRITICAL, "out of memory");
    return pxHead;
}

/* The greeting from the database into pcOut (HELP_GET_VALUE_OUT_SIZE
 * bytes); 0, or -1 when the database has none. */
static int32_t readGreeting(SlCallTable *pxHost, char *pcOut) {
    ObjList *pxList = HELP_CREATE_OBJ();
    char acArea[SL_DB_AREA_SIZE] = {0};
    int32_t nResult = -1;
    if (pxList == NULL)
        return -1;
    if (pxHost->pfnGetFromDb(pxList, acArea, "Device.Example", SL_DB_WHOLE_OBJECT, NULL) == 0)
        nResult = help_getValue(pxList, HELP_GET_VALUE_TEXT, 0, kGreetingId, pcOut);
    (void)help_delObj(pxList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    return nResult;
}

/* GET: the objects asked for come in the request's list; this module adds
 * its own with the values it answers. */
static int32_t answerGet(SlCallTable *pxHost, SlRequest *pxRequest) {
    char acGreeting[HELP_GET_VALUE_OUT_SIZE] = {0};
    char acServed[16];
    ObjList *pxObj;
    if (pxRequest->pxObjList == NULL)
        return SL_STATUS_FAILED;
    if (readGreeting(pxHost, acGreeting) != 0)
        strcpy(acGreeting, "hello");
    snprintf(acServed, sizeof acServed, "%u", (unsigned)gunServed);
    pxObj = help_objAppend(pxRequest->pxObjList, "Device.Example.");
    if (pxObj == NULL || help_objParamAppend(pxObj, "Greeting", kGreetingId, acGreeting) == NULL ||
        help_objParamAppend(pxObj, "Served", 2, acServed) == NULL)
        return SL_STATUS_NO_MEMORY;
    return SL_STATUS_OK;
}

EXPORT void sl_example_handler(SlCallTable *pxHost, SlRequest *pxRequest);
EXPORT void sl_example_handler(SlCallTable *pxHost, SlRequest *pxRequest) {
    gunLogLevel = SL_LOG_SETTING_LEVEL(pxHost->pfnGetLogLevel(pxRequest->unModuleId));
    ++gunServed;
    switch (pxRequest->unOps) {
        case SL_OP_GET:
            pxRequest->nStatus = answerGet(pxHost, pxRequest);
            break;
        case SL_OP_INIT:
        case SL_OP_UNINIT:
        case SL_OP_MODIFY:
        case SL_OP_NOTIFY:
            say(SL_LOG_DEBUG, "a request served");
            pxRequest->nStatus = SL_STATUS_OK;
            break;
        default:
            say(SL_LOG_ERROR, "an operation this module does not know");
            pxRequest->nStatus = SL_STATUS_UNKNOWN_OP;
            break;
    }
}
