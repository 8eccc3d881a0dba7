// SPDX-License-Identifier: MIT
// Where a path's symbolic links lead, for the files the module rewrites:
// a rename replaces the file at the links' end, so that each link stays.
#pragma once

#include "buffers.h"

// Fills sTarget with the path the links of pcPath lead to (pcPath itself
// when it is no link), a relative link taken from its own folder. False
// when the links go round (more than UPNP_LINK_HOPS_MAX of them) or lead
// to a path too long for sTarget.
[[nodiscard]] bool upnp_followLinks(const char *pcPath, char (&sTarget)[UPNP_PATH_SIZE]);
