// SPDX-License-Identifier: MIT
// The host as the module sees it: the call table of the current request and
// the framework library.
#pragma once

#include "export.h"
#include "help_api.h"
#include "help_objlist.h"
#include "sl_module.h"

extern "C" {
SL_EXPORT extern SlCallTable *pxSlToCall;
}
