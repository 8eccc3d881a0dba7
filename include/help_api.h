/* SPDX-License-Identifier: MIT */
/* Functions of the host framework library that modules call. Compiles as C
 * and as C++. */
#ifndef HELP_API_H
#define HELP_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ObjList;
struct ParamList;

/* How a module answers a request, by its operation (SlRequest.unOps):
 * - SL_OP_GET: pxObjList holds one object for each path asked for, with
 *   the parameters the host's database gives it (none for a path it does
 *   not know). The module answers in that list: help_objAppend adds an
 *   object, help_objParamAppend a parameter to one (name, id, value); the
 *   host reads the list when the entry returns, and releases it. nStatus
 *   0 when it answered, SL_STATUS_FAILED when not.
 * - SL_OP_MODIFY: pxObjList holds the one object and parameter that
 *   changed (its id, its new value); SL_OP_INIT and SL_OP_UNINIT carry no
 *   list; SL_OP_NOTIFY carries xNotifyMsg (its id and parameters).
 * A module reads the database through the call table (pfnGetFromDb) into
 * a list it made (HELP_CREATE_OBJ), finds a value by its parameter id with
 * help_getValue, and releases the list with help_delObj. */
struct ObjList *help_objAppend(struct ObjList *pxHead, const char *pcName);
struct ParamList *help_objParamAppend(struct ObjList *pxObj, const char *pcName, uint16_t unParamId,
                                      const char *pcValue);

/* A zero-filled block of unCount * unSize bytes, or NULL. The library keeps
 * track of every live block by the file and line given. */
void *help_calloc(uint32_t unCount, uint32_t unSize, const char *pcFile, uint32_t unLine);

/* Modes and flags of the list functions below. */
enum {
    HELP_PARAM_NO_ID = 0,    /* help_paramListOnly: a parameter without an id */
    HELP_PARAM_NO_FLAGS = 0, /* help_paramListOnly */
    HELP_DELPARAM_MODE = 4,  /* help_delParam: the list and every parameter */
    HELP_DELOBJ_MODE = 256,  /* help_delObj: the list and every object ... */
    HELP_DELOBJ_FLAGS = 3,   /* ... with their parameters */
    HELP_PRINT_MODE = 4      /* help_printObj: objects with their parameters */
};

/* Appends one parameter (name, id, value) to a parameter-list head. */
int32_t help_paramListOnly(struct ParamList *pxHead, const char *pcName, uint32_t unParamId, const char *pcValue,
                           uint32_t unFlags);

/* Releases a parameter list with all its parameters. */
int32_t help_delParam(struct ParamList *pxHead, uint32_t unMode);

/* HELP_GET_VALUE_TEXT, object index, parameter id: copies the text of that
 * parameter of that object into pcOut (HELP_GET_VALUE_OUT_SIZE bytes,
 * always terminated); pcOut is left alone when nothing is found. */
enum { HELP_GET_VALUE_TEXT = 2, HELP_GET_VALUE_FIRST_OBJECT = 0, HELP_GET_VALUE_OUT_SIZE = 256 };
int32_t help_getValue(struct ObjList *pxHead, uint32_t unKind, uint32_t unObjIndex, uint32_t unParamId, char *pcOut);

/* Releases an object list with all its objects and parameters. */
int32_t help_delObj(struct ObjList *pxHead, uint32_t unMode, uint32_t unFlags);

/* Prints a list on standard output for diagnosis. */
int32_t help_printObj(struct ObjList *pxHead, uint32_t unMode);

/* Runs pcCmd (at most 1023 characters) through /bin/sh -c. With unWait
 * SCAPI_SPAWN_WAIT it
 * waits and stores the exit code, or 128 + the signal number, in
 * *pnExitStatus. 0 when the shell was started, non-zero otherwise. */
enum { SCAPI_SPAWN_WAIT = 1, SCAPI_CMD_MAX = 1023 };
int32_t scapi_spawn(const char *pcCmd, uint32_t unWait, int32_t *pnExitStatus);

/* Sends nSignal to every process named pcName except the caller, then waits
 * about 2 s at most until they are gone. 0 when none remains. */
int32_t scapi_killAll(const char *pcName, int32_t nSignal);

#ifdef __cplusplus
}
#endif

#endif
