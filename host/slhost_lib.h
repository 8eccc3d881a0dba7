/* What libslhost offers a host beyond the functions that modules call:
 * building lists and looking at the allocations it tracks. */
#ifndef SLHOST_LIB_H
#define SLHOST_LIB_H

#include <stdint.h>

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends an object named pcName to a list head; null when out of memory. */
ObjList *help_objAppend(ObjList *pxHead, const char *pcName);

/* Appends a parameter to an object; null when out of memory. */
ParamList *help_objParamAppend(ObjList *pxObj, const char *pcName, uint16_t unParamId, const char *pcValue);

/* Visits every block help_calloc handed out and nobody released yet, with
 * the file and line it was asked for; returns how many there are. */
typedef void (*HelpBlockVisitor)(const char *pcFile, uint32_t unLine, uint32_t unSize, void *pvContext);
uint32_t help_liveBlocks(HelpBlockVisitor pfnVisit, void *pvContext);

/* How many releases named a block that was not live (released twice, or
 * never handed out). */
uint32_t help_badReleases(void);

#ifdef __cplusplus
}
#endif

#endif
