// SPDX-License-Identifier: MIT
/* What libslhost offers a host beyond the functions that modules call:
 * building lists and looking at the allocations it tracks. */
#ifndef SLHOST_LIB_H
#define SLHOST_LIB_H

#include <stdint.h>

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* help_objAppend and help_objParamAppend (help_api.h) build lists for a
 * host too: an object named pcName appended to a list head, a parameter
 * to an object; null when out of memory. */

/* Visits every block help_calloc handed out and nobody released yet, with
 * the file and line it was asked for; returns how many there are. */
typedef void (*HelpBlockVisitor)(const char *pcFile, uint32_t unLine, uint32_t unSize, void *pvContext);
uint32_t help_liveBlocks(HelpBlockVisitor pfnVisit, void *pvContext);

/* How many releases named a block that was not live (released twice, or
 * never handed out). */
uint32_t help_badReleases(void);

/* The time a command of scapi_spawn may take before it is killed with its
 * process group and reported with the exit status 128 + 9
 * (SCAPI_SPAWN_TIMEOUT_DEFAULT_MS unless set). */
#define SCAPI_SPAWN_TIMEOUT_DEFAULT_MS 30000u
void scapi_setSpawnTimeout(uint32_t unMillis);

/* Gives the whole process the environment of scapi_spawn's commands (the
 * fixed PATH, TZ, nothing else), so that the pipes a module opens itself
 * (popen) run with it too. A host calls it once, before its first request. */
void help_useCommandEnvironment(void);

/* Whom scapi_killAll may signal. Guarded (the default): run as root in the
 * machine's initial PID namespace, where every process of the name on the
 * machine would be hit, it refuses and returns non-zero. System: it
 * signals every process of the name it can see (on the router itself). */
enum { HELP_KILL_GUARDED = 0, HELP_KILL_SYSTEM = 1 };
void scapi_setKillScope(int nScope);

/* Sees every call a module makes into the library, for tracing. Each
 * function may be null. */
typedef struct HelpObserver {
    /* nReturn: what scapi_spawn returned; nExitStatus as stored. */
    void (*pfnSpawn)(void *pvContext, const char *pcCmd, int32_t nReturn, int32_t nExitStatus, uint64_t unMicros);
    void (*pfnKill)(void *pvContext, const char *pcName, int32_t nSignal, int32_t nResult, uint32_t unSignalled);
    /* A list block handed out (bAlloc 1) or released (0), with the file and
     * line it was asked for. */
    void (*pfnBlock)(void *pvContext, int bAlloc, const char *pcFile, uint32_t unLine, uint32_t unSize);
    void *pvContext;
} HelpObserver;
void help_setObserver(const HelpObserver *pxObserver);

/* Sees each help_getValue that finds its object but no parameter of the id
 * asked for (a database may number its parameters otherwise), for
 * tracing. Null: none. */
typedef void (*HelpMissObserver)(void *pvContext, const struct ObjList *pxObj, uint32_t unParamId);
void help_setMissObserver(HelpMissObserver pfnMiss, void *pvContext);

#ifdef __cplusplus
}
#endif

#endif
