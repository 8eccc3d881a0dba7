// SPDX-License-Identifier: MIT
// The command runner.
#include "command.h"

#include <string.h>

#include "buffers.h"
#include "host.h"
#include "log.h"

int32_t upnp_runCmd(const char *pcOp, const char *pcCmd) {
    bool bFlag = false;
    return upnp_runCmdFlagging(pcOp, pcCmd, 0, &bFlag);
}

int32_t upnp_runCmdFlagging(const char *pcOp, const char *pcCmd, int32_t nFlag, bool *pbFlag) {
    int32_t nExitStatus = -1;
    *pbFlag = true;  // until the status says otherwise
    if (scapi_spawn(pcCmd, SCAPI_SPAWN_WAIT, &nExitStatus) != 0) {
        LOG_ERROR(pcOp, "Spwaning Error :[%s]", pcCmd);  // the contract's text, its typo included
        return -1;
    }
    // Only an exit status of 0 is success: 127 is a missing program, 1 or 2
    // a tool or daemon that refused its input. A status above the line's
    // own range says nothing of the finding either.
    int32_t nOwn = nExitStatus;
    if (nFlag > 0 && nExitStatus >= 0 && nExitStatus < 2 * nFlag) {
        *pbFlag = (nExitStatus & nFlag) != 0;
        nOwn = nExitStatus & ~nFlag;
    }
    if (nOwn != 0) {
        LOG_ERROR(pcOp, "Command Failed :[Cmd:%s Exit Status:%d]", pcCmd, nExitStatus);
        return -1;
    }
    return 0;
}
