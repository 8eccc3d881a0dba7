/* SPDX-License-Identifier: MIT */
/* Records shared between the service manager (the host) and its modules:
 * the module descriptor, the request, the notification and the host's call
 * table. Compiles as C and as C++. */
#ifndef SL_MODULE_H
#define SL_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation bits of SlRequest.unOps. */
enum { SL_OP_GET = 1, SL_OP_MODIFY = 2, SL_OP_INIT = 4, SL_OP_UNINIT = 8, SL_OP_NOTIFY = 16 };

/* The version of this contract: the records, the call table and the
 * entry. A module may say which it was built for by exporting
 * <name>_abi (SL_MODULE_ABI(sl_mine) defines sl_mine_abi); a host refuses
 * a module that names another version. One that exports none, as the
 * framework's own modules, is taken for version 1. */
#define SL_MODULE_ABI_VERSION 1u
#ifdef __cplusplus
#define SL_MODULE_ABI(name) \
    extern "C" __attribute__((visibility("default"))) const uint32_t name##_abi = SL_MODULE_ABI_VERSION
#else
#define SL_MODULE_ABI(name) __attribute__((visibility("default"))) const uint32_t name##_abi = SL_MODULE_ABI_VERSION
#endif

/* Notification ids. */
enum {
    NOTIFY_WAN_UP = 73,             /* the WAN connection came up */
    NOTIFY_ID_74 = 74,              /* subscribed by UPnP; its meaning is the host's */
    NOTIFY_DEFAULT_LAN_MODIFY = 90, /* the default LAN's address or mask changed */
    NOTIFY_UPDATE_DB_FIELDS = 124,  /* fields of the database were updated */
    NOTIFY_UPNP_SWITCH_STATUS_CHANGE = 155
};

/* Parameters the notifications carry. */
#define SL_NOTIFY_PARAM_ADDRTYPE "addrtype"             /* NOTIFY_WAN_UP */
#define SL_NOTIFY_PARAM_CONN_IFNAME "conn_ifname"       /* NOTIFY_WAN_UP */
#define SL_NOTIFY_PARAM_OLD_IPADDR "old_ipaddr"         /* NOTIFY_DEFAULT_LAN_MODIFY */
#define SL_NOTIFY_PARAM_NEW_IPADDR "new_ipaddr"         /* NOTIFY_DEFAULT_LAN_MODIFY */
#define SL_NOTIFY_PARAM_OLD_SUBNETMASK "old_subnetmask" /* NOTIFY_DEFAULT_LAN_MODIFY */
#define SL_NOTIFY_PARAM_NEW_SUBNETMASK "new_subnetmask" /* NOTIFY_DEFAULT_LAN_MODIFY */
#define SL_NOTIFY_PARAM_ENABLE "enable"                 /* NOTIFY_UPNP_SWITCH_STATUS_CHANGE */

/* The values of SL_NOTIFY_PARAM_ADDRTYPE: how the WAN got its address. */
#define SL_ADDRTYPE_DHCP "DHCP"
#define SL_ADDRTYPE_PPPOE "PPPoE"
#define SL_ADDRTYPE_STATIC "Static"

/* The mode word of pfnSendNotify. */
enum { SL_SEND_MODE_BROADCAST = 1 };

/* Parameter ids within their object. */
enum { SL_PARAM_ID_UPNP_ENABLE = 3 }; /* Device.UPnP's enable switch */

/* Status codes of SlRequest.nStatus that the framework defines. */
enum { SL_STATUS_OK = 0, SL_STATUS_FAILED = -1, SL_STATUS_UNKNOWN_OP = -10, SL_STATUS_NO_MEMORY = -12 };

typedef struct SlNotifyMsg {
    uint32_t unNotifyId;
    uint32_t unReserved;
    ParamList *pxParamList;
} SlNotifyMsg;

/* One request. Modules use the first 36 bytes; a host may append more. */
typedef struct SlRequest {
    uint16_t unModuleId;
    uint8_t aucReserved1[2];
    uint32_t unOps;
    uint8_t aucReserved2[4];
    ObjList *pxObjList;
    uint8_t aucReserved3[4];
    SlNotifyMsg xNotifyMsg;
    int32_t nStatus;
} SlRequest;

/* Flags of pfnGetFromDb. */
enum {
    SL_DB_WHOLE_OBJECT = 4, /* tail: NULL */
    SL_DB_ONE_PARAM = 256   /* tail: parameter name, "__st__", NULL */
};
enum { SL_DB_AREA_SIZE = 260 };
#define SL_DB_TAIL_MARK "__st__"

typedef void (*SlUnusedSlot)(void);

/* The host's call table. Slots 0, 2 and 3 are the host's own. */
typedef struct SlCallTable {
    SlUnusedSlot pfnSlot0;
    int32_t (*pfnSendNotify)(SlNotifyMsg *pxMsg, uint32_t unMode);
    SlUnusedSlot pfnSlot2;
    SlUnusedSlot pfnSlot3;
    uint32_t (*pfnGetLogLevel)(uint32_t unModuleId);
    int32_t (*pfnGetFromDb)(ObjList *pxList, void *pvArea, const char *pcPath, uint32_t unFlags, ...);
} SlCallTable;

/* The descriptor a module exports as _sl_id: fourteen 32-bit words on the
 * router. The unnamed words are the framework's; modules set 11 and 0s. */
typedef struct SlDescriptor {
    const char *pxSlName;
    uint32_t unWord1;
    uint32_t unWord2;
    const char *const *pxSupported;
    uint32_t unSupportedCount;
    const void *pxDepends;
    uint32_t unDependsCount;
    uint32_t aunWords7To10[4];
    const uint32_t *pxNotify;
    uint32_t unNotifyCount;
    uint32_t unWord13;
} SlDescriptor;

typedef void (*SlHandler)(SlCallTable *pxCallTable, SlRequest *pxRequest);

/* What a host checks of a module before it calls anything of it:
 * - the descriptor is an exported object named _sl_id, of the size above;
 * - pxSlName is a text of 1 to 63 characters within the module's loaded
 *   segments, and the entry is the exported function <pxSlName>_handler
 *   (so "sl_upnp" is served by sl_upnp_handler);
 * - each table (supported, depends, notify) lies within the module's
 *   loaded segments with all its entries, exported or not (static); an
 *   exported table must hold its count; a table may be NULL when its count
 *   is 0;
 * - every supported path is a text of at most 255 characters within the
 *   module's loaded segments. */

#if UINTPTR_MAX == 0xffffffffu
HELP_STATIC_ASSERT(sizeof(SlNotifyMsg) == 12, "SlNotifyMsg size");
HELP_STATIC_ASSERT(offsetof(SlNotifyMsg, unNotifyId) == 0, "SlNotifyMsg.unNotifyId");
HELP_STATIC_ASSERT(offsetof(SlNotifyMsg, unReserved) == 4, "SlNotifyMsg.unReserved");
HELP_STATIC_ASSERT(offsetof(SlNotifyMsg, pxParamList) == 8, "SlNotifyMsg.pxParamList");
HELP_STATIC_ASSERT(sizeof(SlRequest) == 36, "SlRequest size");
HELP_STATIC_ASSERT(offsetof(SlRequest, unModuleId) == 0, "SlRequest.unModuleId");
HELP_STATIC_ASSERT(offsetof(SlRequest, unOps) == 4, "SlRequest.unOps");
HELP_STATIC_ASSERT(offsetof(SlRequest, pxObjList) == 12, "SlRequest.pxObjList");
HELP_STATIC_ASSERT(offsetof(SlRequest, xNotifyMsg) == 20, "SlRequest.xNotifyMsg");
HELP_STATIC_ASSERT(offsetof(SlRequest, nStatus) == 32, "SlRequest.nStatus");
HELP_STATIC_ASSERT(offsetof(SlCallTable, pfnSendNotify) == 4, "SlCallTable.pfnSendNotify");
HELP_STATIC_ASSERT(offsetof(SlCallTable, pfnGetLogLevel) == 16, "SlCallTable.pfnGetLogLevel");
HELP_STATIC_ASSERT(offsetof(SlCallTable, pfnGetFromDb) == 20, "SlCallTable.pfnGetFromDb");
HELP_STATIC_ASSERT(sizeof(SlDescriptor) == 56, "SlDescriptor size");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, pxSlName) == 0, "SlDescriptor.pxSlName");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unWord1) == 4, "SlDescriptor word 1");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unWord2) == 8, "SlDescriptor word 2");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, pxSupported) == 12, "SlDescriptor.pxSupported");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unSupportedCount) == 16, "SlDescriptor.unSupportedCount");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, pxDepends) == 20, "SlDescriptor.pxDepends");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unDependsCount) == 24, "SlDescriptor.unDependsCount");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, aunWords7To10) == 28, "SlDescriptor words 7 to 10");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, pxNotify) == 44, "SlDescriptor.pxNotify");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unNotifyCount) == 48, "SlDescriptor.unNotifyCount");
HELP_STATIC_ASSERT(offsetof(SlDescriptor, unWord13) == 52, "SlDescriptor word 13");
#endif

#ifdef __cplusplus
}
#endif

#endif
