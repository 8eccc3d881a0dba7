// SPDX-License-Identifier: MIT
#include "scratch.h"

namespace {

UpnpScratch gxScratch;

}  // namespace

UpnpScratch &upnp_scratch(void) {
    return gxScratch;
}
