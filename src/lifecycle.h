// SPDX-License-Identifier: MIT
// The operations the host requests on the UPnP branch: INIT, UNINIT, MODIFY
// and GET. Each writes the request's nStatus before it returns.
#pragma once

#include "host.h"

// The sl_upnp_* names are the framework contract's.
void sl_upnp_init(SlRequest *pxRequest);
void sl_upnp_uninit(SlRequest *pxRequest);
void sl_upnp_modify(SlRequest *pxRequest);
void sl_upnp_get(SlRequest *pxRequest);
