/* SPDX-License-Identifier: MIT */
/* The host's headers are usable from C. */
#include "help_api.h"
#include "help_objlist.h"
#include "sl_log.h"
#include "sl_module.h"

int headers_as_c_size(void);
int headers_as_c_size(void) {
    return (int)(sizeof(SlRequest) + sizeof(ObjList) + sizeof(ParamList));
}
