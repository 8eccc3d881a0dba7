// SPDX-License-Identifier: MIT
// The module's face toward the host: descriptor, tables and the entry that
// routes each request to one operation.
#include "entry.h"

#include <stdint.h>

#include "lifecycle.h"
#include "log.h"
#include "notify.h"

extern "C" {

SL_EXPORT SlCallTable *pxSlToCall = nullptr;

const char *const supported[10] = {
    "Device.UPnP",
    "Device.UPnP.Device",
    "Device.UPnP.Discovery",
    "Device.UPnP.Discovery.RootDevice",
    "Device.UPnP.Discovery.Device",
    "Device.UPnP.Discovery.Service",
    "Device.UPnP.Description",
    "Device.UPnP.Description.DeviceDescription",
    "Device.UPnP.Description.DeviceInstance",
    "Device.UPnP.Description.ServiceInstance",
};

// The module depends on no other: an empty table whose address the
// descriptor still carries.
const uint32_t depends[0] = {};

const uint32_t notify[4] = {NOTIFY_UPDATE_DB_FIELDS, NOTIFY_WAN_UP, NOTIFY_ID_74, NOTIFY_DEFAULT_LAN_MODIFY};

const SlDescriptor _sl_id = {
    "sl_upnp",
    11,
    0,
    supported,
    sizeof supported / sizeof supported[0],
    depends,
    0,
    {0, 0, 0, 0},
    notify,
    sizeof notify / sizeof notify[0],
    0,
};

}  // extern "C"

namespace {

struct Route {
    uint32_t unBit;
    void (*pfnOperation)(SlRequest *);
};

// Tested in this order; the first bit found set wins.
constexpr Route kRoutes[] = {
    {SL_OP_INIT, sl_upnp_init},     {SL_OP_UNINIT, sl_upnp_uninit}, {SL_OP_MODIFY, sl_upnp_modify},
    {SL_OP_NOTIFY, sl_upnp_notify}, {SL_OP_GET, sl_upnp_get},
};

}  // namespace

void sl_upnp_handler(SlCallTable *pxCallTable, SlRequest *pxRequest) {
    pxSlToCall = pxCallTable;
    upnp_refreshLogSetting(pxRequest->unModuleId);
    for (const Route &xRoute : kRoutes) {
        if (pxRequest->unOps & xRoute.unBit) {
            xRoute.pfnOperation(pxRequest);
            return;
        }
    }
    pxRequest->nStatus = SL_STATUS_UNKNOWN_OP;
}
