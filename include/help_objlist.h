/* SPDX-License-Identifier: MIT */
/* Object and parameter lists shared by the host, its framework library and
 * its modules. Compiles as C and as C++. */
#ifndef HELP_OBJLIST_H
#define HELP_OBJLIST_H

#include <stddef.h>
#include <stdint.h>

#include "help_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One link of a circular, doubly linked chain. A link points at the link
 * inside another record; an empty chain's anchor points at itself. */
typedef struct ListLink {
    struct ListLink *pxNext;
    struct ListLink *pxPrev;
} ListLink;

enum { HELP_OBJ_NAME_SIZE = 256, HELP_PARAM_NAME_SIZE = 256, HELP_PARAM_VALUE_SIZE = 1024 };

/* One data-model object, or the head of a list of objects. */
typedef struct ObjList {
    char sObjName[HELP_OBJ_NAME_SIZE];
    uint8_t aucReserved[1300];
    ListLink xParamList; /* anchor of the object's ParamList chain */
    ListLink xObjLink;   /* head: anchor of the objects; object: its link */
} ObjList;

/* One parameter, or the head of a list of parameters. */
typedef struct ParamList {
    char sParamName[HELP_PARAM_NAME_SIZE];
    char sParamValue[HELP_PARAM_VALUE_SIZE];
    uint16_t unParamId;
    uint8_t aucReserved[6];
    ListLink xParamLink; /* parameter: its link; head: anchor of the chain */
} ParamList;

#define HELP_OBJ_FROM_OBJLINK(link) ((ObjList *)(void *)((char *)(link)-offsetof(ObjList, xObjLink)))
#define HELP_PARAM_FROM_LINK(link) ((ParamList *)(void *)((char *)(link)-offsetof(ParamList, xParamLink)))

/* Walks of the chains, in order, for the host and the modules alike:
 *   for (ObjList *o = help_firstObj(h); o; o = help_nextObj(h, o))
 *       for (ParamList *p = help_firstParamOf(o); p; p = help_nextParamOf(o, p))
 * and, for a parameter list's head, help_firstParam / help_nextParam. Null
 * at the end. A walk that releases what it visits takes the next link
 * before it. */
static inline ObjList *help_objAt(const ObjList *pxHead, ListLink *pxLink) {
    return pxLink == &pxHead->xObjLink ? NULL : HELP_OBJ_FROM_OBJLINK(pxLink);
}
static inline ObjList *help_firstObj(const ObjList *pxHead) {
    return help_objAt(pxHead, pxHead->xObjLink.pxNext);
}
static inline ObjList *help_nextObj(const ObjList *pxHead, const ObjList *pxObj) {
    return help_objAt(pxHead, pxObj->xObjLink.pxNext);
}
/* The parameter at a link of the chain anchored at pxAnchor, or null at
 * the anchor: an object's parameters are anchored at its xParamList, a
 * head's at its own xParamLink. */
static inline ParamList *help_paramAt(const ListLink *pxAnchor, ListLink *pxLink) {
    return pxLink == pxAnchor ? NULL : HELP_PARAM_FROM_LINK(pxLink);
}
static inline ParamList *help_firstParamOf(const ObjList *pxObj) {
    return help_paramAt(&pxObj->xParamList, pxObj->xParamList.pxNext);
}
static inline ParamList *help_nextParamOf(const ObjList *pxObj, const ParamList *pxParam) {
    return help_paramAt(&pxObj->xParamList, pxParam->xParamLink.pxNext);
}
static inline ParamList *help_firstParam(const ParamList *pxHead) {
    return help_paramAt(&pxHead->xParamLink, pxHead->xParamLink.pxNext);
}
static inline ParamList *help_nextParam(const ParamList *pxHead, const ParamList *pxParam) {
    return help_paramAt(&pxHead->xParamLink, pxParam->xParamLink.pxNext);
}

static inline void help_linkInit(ListLink *pxAnchor) {
    pxAnchor->pxNext = pxAnchor;
    pxAnchor->pxPrev = pxAnchor;
}

/* Links pxLink in as the last element of the chain anchored at pxAnchor. */
static inline void help_linkAppend(ListLink *pxAnchor, ListLink *pxLink) {
    pxLink->pxNext = pxAnchor;
    pxLink->pxPrev = pxAnchor->pxPrev;
    pxAnchor->pxPrev->pxNext = pxLink;
    pxAnchor->pxPrev = pxLink;
}

/* Allocation of empty list heads. The header's own path and line go to
 * help_calloc, which tracks every block by them. Null when memory is
 * exhausted; the caller reports that. */
static inline ObjList *help_allocObjHead(void) {
    ObjList *pxHead = (ObjList *)help_calloc(1, sizeof(ObjList), __FILE__, __LINE__);
    if (pxHead != NULL)
        help_linkInit(&pxHead->xObjLink);
    return pxHead;
}

static inline ParamList *help_allocParamHead(void) {
    ParamList *pxHead = (ParamList *)help_calloc(1, sizeof(ParamList), __FILE__, __LINE__);
    if (pxHead != NULL)
        help_linkInit(&pxHead->xParamLink);
    return pxHead;
}

/* Supplied by each user of this header, so that an allocation failure is
 * reported in that user's own log: an empty head, or null when memory is
 * exhausted. */
ObjList *HELP_CREATE_OBJ(void);
ParamList *HELP_CREATE_PARAM(void);

#if UINTPTR_MAX == 0xffffffffu
#ifdef __cplusplus
#define HELP_STATIC_ASSERT static_assert
#else
#define HELP_STATIC_ASSERT _Static_assert
#endif
HELP_STATIC_ASSERT(sizeof(ListLink) == 8, "ListLink size");
HELP_STATIC_ASSERT(offsetof(ListLink, pxPrev) == 4, "ListLink.pxPrev");
HELP_STATIC_ASSERT(sizeof(ObjList) == 1572, "ObjList size");
HELP_STATIC_ASSERT(offsetof(ObjList, sObjName) == 0, "ObjList.sObjName");
HELP_STATIC_ASSERT(offsetof(ObjList, xParamList) == 1556, "ObjList.xParamList");
HELP_STATIC_ASSERT(offsetof(ObjList, xObjLink) == 1564, "ObjList.xObjLink");
HELP_STATIC_ASSERT(sizeof(ParamList) == 1296, "ParamList size");
HELP_STATIC_ASSERT(offsetof(ParamList, sParamName) == 0, "ParamList.sParamName");
HELP_STATIC_ASSERT(offsetof(ParamList, sParamValue) == 256, "ParamList.sParamValue");
HELP_STATIC_ASSERT(offsetof(ParamList, unParamId) == 1280, "ParamList.unParamId");
HELP_STATIC_ASSERT(offsetof(ParamList, xParamLink) == 1288, "ParamList.xParamLink");
#endif

#ifdef __cplusplus
}
#endif

#endif
