// SPDX-License-Identifier: MIT
// The NOTIFY operation: the daemon follows WAN and LAN changes.
#pragma once

#include "host.h"

// The name is the framework contract's.
void sl_upnp_notify(SlRequest *pxRequest);
