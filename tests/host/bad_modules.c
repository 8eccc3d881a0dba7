/* Libraries that are not well-formed modules, for the host's checks. Each
 * is built with one of the BAD_* macros. */
#include <stdint.h>

#include "sl_module.h"

#define VISIBLE __attribute__((visibility("default")))

#if defined(BAD_COUNT) || defined(BAD_NULL_PATH) || defined(BAD_NULL_NAME) || defined(BAD_NO_ENTRY)
VISIBLE const char *const supported[2] = {"Device.X",
#ifdef BAD_NULL_PATH
                                          0
#else
                                          "Device.X.Y"
#endif
};
VISIBLE const uint32_t notify[1] = {73};
VISIBLE const uint32_t depends[1] = {0};

VISIBLE const SlDescriptor _sl_id = {
#ifdef BAD_NULL_NAME
    0,
#else
    "sl_bad",
#endif
    11, 0, supported,
#ifdef BAD_COUNT
    3,
#else
    2,
#endif
    depends, 0, {0, 0, 0, 0}, notify, 1, 0};
#endif

#ifndef BAD_NO_ENTRY
VISIBLE void sl_bad_handler(SlCallTable *pxCallTable, SlRequest *pxRequest);
VISIBLE void sl_bad_handler(SlCallTable *pxCallTable, SlRequest *pxRequest) {
    (void)pxCallTable;
    pxRequest->nStatus = 0;
}
#endif
