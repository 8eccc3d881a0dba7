/* SPDX-License-Identifier: MIT */
/* The smallest service library an author could build against the
 * installed SDK: a descriptor, its tables and an entry that answers 0. */
#include <stdint.h>

#include "sl_module.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT const char *const supported[1] = {"Device.Tiny"};
EXPORT const uint32_t depends[1] = {0};
EXPORT const uint32_t notify[1] = {NOTIFY_WAN_UP};
EXPORT const SlDescriptor _sl_id = {"sl_tiny", 11, 0, supported, 1, depends, 0, {0, 0, 0, 0}, notify, 1, 0};

EXPORT void sl_tiny_handler(SlCallTable *pxCallTable, SlRequest *pxRequest);
EXPORT void sl_tiny_handler(SlCallTable *pxCallTable, SlRequest *pxRequest) {
    (void)pxCallTable;
    pxRequest->nStatus = 0;
}
