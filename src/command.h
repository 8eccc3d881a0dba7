// SPDX-License-Identifier: MIT
// The command runner and the character rule for interface names. pcOp is
// the name of the operation on whose behalf the work is done; it heads
// every line logged here.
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
