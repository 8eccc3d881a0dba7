// SPDX-License-Identifier: MIT
// The NOTIFY operation: the daemon follows WAN and LAN changes.
#pragma once

#include "host.h"

void sl_upnp_notify(SlRequest *pxRequest);
