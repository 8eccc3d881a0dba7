// SPDX-License-Identifier: MIT
// The database values of a router that the start sequence reads.
#pragma once

#include <string>

#include "test_paths.h"

namespace router {

// Sets the enable switch on and the four values the start reads, through
// the database's own setter.
template <class Db>
void setStartValues(Db &xDb, const char *pcWan = "eth0", const char *pcLan = "br0",
                    const char *pcAddress = "192.168.1.1", const char *pcMask = "255.255.255.0") {
    xDb.set(std::string(paths::kEnable) + "[3]", "true");  // the enable switch's id
    xDb.set(paths::kWanName, pcWan);
    xDb.set(paths::kLanName, pcLan);
    xDb.set(paths::kLanAddress, pcAddress);
    xDb.set(paths::kLanMask, pcMask);
}

}  // namespace router
