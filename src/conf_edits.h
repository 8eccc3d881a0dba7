// SPDX-License-Identifier: MIT
// The daemon's configuration file: the three line edits and the read-back
// of the WAN interface. pcOp is the name of the operation on whose behalf
// the work is done; it heads every line logged here.
#pragma once

#include <stdint.h>

// The edits, each of every line that sets its option: 0, or -1 when the
// name is refused or the command failed (the file is then unchanged).
[[nodiscard]] int32_t upnp_setExtIfName(const char *pcOp, const char *pcIfName);
[[nodiscard]] int32_t upnp_setListeningIp(const char *pcOp, const char *pcIfName);

// Prefix length of a contiguous dotted netmask of at least one network
// bit; 24 for any other text (0.0.0.0 included).
[[nodiscard]] int32_t upnp_maskToPrefix(const char *pcMask);

[[nodiscard]] int32_t upnp_setAllowRule(const char *pcOp, const char *pcAddress, const char *pcMask);

// Fills pcBuf (UPNP_CMD_SIZE bytes) with the name of the first ext_ifname=
// line of the configuration file, or the empty text.
void upnp_getExtIfName(const char *pcOp, char *pcBuf);
