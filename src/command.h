// SPDX-License-Identifier: MIT
// The command runner, and the daemon's configuration file: the three line
// edits and the read-back of the WAN interface (conffile.cpp). pcOp is the
// name of the operation on whose behalf the work is done; it heads every
// line logged here.
#pragma once

#include <stdint.h>

// Runs one command line to its end. 0 when it was started and exited 0;
// -1 otherwise.
[[nodiscard]] int32_t upnp_runCmd(const char *pcOp, const char *pcCmd);
// As upnp_runCmd, for a line that adds nFlag (a power of two) to its exit
// status to report a finding: *pbFlag tells whether it did, and is true
// as well where the status cannot tell (not started, or outside the
// line's own statuses below 2 * nFlag).
[[nodiscard]] int32_t upnp_runCmdFlagging(const char *pcOp, const char *pcCmd, int32_t nFlag, bool *pbFlag);

// True for an interface name the edits accept: at most 15 characters, each
// a letter, digit, point, hyphen or underscore (the empty name included).
[[nodiscard]] bool upnp_isInterfaceName(const char *pcName);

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
