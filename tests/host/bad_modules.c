/* SPDX-License-Identifier: MIT */
/* Libraries that are not well-formed modules, or modules that do what a
 * module should not, for the host's checks. Each is built with one of the
 * BAD_* or CALLS_* macros. */
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "help_api.h"
#include "sl_module.h"

#define VISIBLE __attribute__((visibility("default")))

/* The tables: exported, or the module's own (STATIC_TABLES). */
#ifdef STATIC_TABLES
#define TABLE static
#else
#define TABLE VISIBLE
#endif

#ifdef CRASH_CONSTRUCTOR
/* Faults while the library is being loaded. */
__attribute__((constructor)) static void faultOnLoad(void) {
    *(volatile int *)(uintptr_t)8 = 1;
}
#endif

#if defined(BAD_SHORT_ID)
/* An _sl_id of 4 bytes, where the host reads 56. */
VISIBLE const uint32_t _sl_id = 11;
#elif !defined(BAD_NO_DESCRIPTOR)
TABLE const char *const supported[2] = {"Device.X",
#ifdef BAD_NULL_PATH
                                        0
#elif defined(BAD_WILD_PATH)
                                        (const char *)0x1000
#else
                                        "Device.X.Y"
#endif
};
TABLE const uint32_t notify[1] = {73};
#ifndef STATIC_TABLES
VISIBLE const uint32_t depends[1] = {0};
#endif

VISIBLE const SlDescriptor _sl_id = {
#ifdef BAD_NULL_NAME
    0,
#elif defined(BAD_WILD_NAME)
    (const char *)0x10,
#else
    "sl_bad",
#endif
    11,        0,
    supported,
#ifdef BAD_COUNT
    3,
#else
    2,
#endif
#ifdef STATIC_TABLES
    0, /* no depends table, and a count of 0 */
#else
    depends,
#endif
    0,         {0, 0, 0, 0},
    notify,    1,
    0};
#endif

#ifdef BAD_OTHER_ABI
/* Built for another version of the module contract. */
VISIBLE const uint32_t sl_bad_abi = SL_MODULE_ABI_VERSION + 1;
#endif

#if defined(DATA_ENTRY)
/* An entry that is an array of data. */
VISIBLE const unsigned char sl_bad_handler[16] = {0};
#elif !defined(BAD_NO_ENTRY)
typedef int32_t (*AnySlot)(void);

VISIBLE void sl_bad_handler(SlCallTable *pxCallTable, SlRequest *pxRequest);
VISIBLE void sl_bad_handler(SlCallTable *pxCallTable, SlRequest *pxRequest) {
    (void)pxCallTable;
    pxRequest->nStatus = 0;
#ifdef CALLS_SLOTS
    /* Slots the host's header does not name: 2, and 20 past the six. */
    AnySlot *apfn = (AnySlot *)(void *)pxCallTable;
    pxRequest->nStatus = apfn[2]() + apfn[20]();
#endif
#ifdef CALLS_KILL
    /* A kill by name, of a name no process has. */
    pxRequest->nStatus = scapi_killAll("sl-guard-probe", 9);
#endif
#if defined(CALLS_ECHO) || defined(CRASH_HANDLER)
    /* A command that prints, and a print of its own. */
    int32_t nExit = -1;
    pxRequest->nStatus = scapi_spawn("echo hello from a command", 1, &nExit);
    printf("hello from the module\n");
    fflush(stdout);
#endif
#ifdef CRASH_HANDLER
    *(volatile int *)(uintptr_t)8 = pxRequest->nStatus;
#endif
#ifdef HANGS_COMMAND
    /* A command that outlives any request's bound. */
    int32_t nSlept = -1;
    pxRequest->nStatus = scapi_spawn("sleep 100", 1, &nSlept);
#endif
#ifdef HANGS_ENTRY
    /* An entry that never returns. */
    for (;;)
        sleep(1);
#endif
#ifdef LEAVES_CHILD
    /* A process of its own, left running in the module's process group. */
    if (fork() == 0) {
        execl("/bin/sleep", "sleep", "100", (char *)NULL);
        _exit(127);
    }
#endif
#ifdef WRITES_OUTSIDE
    /* A file outside every folder a sandbox names, then files in /tmp and
     * /run: the command's status is the last two's. */
    int32_t nTouched = -1;
    pxRequest->nStatus =
        scapi_spawn("(echo x >" SL_PROBE_PATH ") 2>/dev/null; touch /tmp/sl-probe /run/sl-probe", 1, &nTouched);
    if (pxRequest->nStatus == 0)
        pxRequest->nStatus = nTouched;
#endif
#ifdef PRINTS_FIRST
    /* A line of its own, not flushed, then a command that prints. */
    int32_t nEcho = -1;
    printf("first, from the module\n");
    pxRequest->nStatus = scapi_spawn("echo second, from a command", 1, &nEcho);
#endif
}
#endif
