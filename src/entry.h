// SPDX-License-Identifier: MIT
// The symbols the host looks up in the module.
#pragma once

#include <stdint.h>

#include "host.h"

extern "C" {
SL_EXPORT extern const SlDescriptor _sl_id;
SL_EXPORT extern const char *const supported[10];
SL_EXPORT extern const uint32_t depends[0];
SL_EXPORT extern const uint32_t notify[4];
SL_EXPORT void sl_upnp_handler(SlCallTable *pxCallTable, SlRequest *pxRequest);
}
