// SPDX-License-Identifier: MIT
#include "pidfile.h"

#include <string.h>

#include "buffers.h"
#include "os.h"
#include "paths.h"
#include "text.h"

namespace {

// Reads a small regular file into pcBuf (terminated); false when there is
// none or it could not be read.
bool readSmall(const char *pcPath, char *pcBuf, unsigned long unSize) {
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    int nFd = upnp_osOpenRegular(pcPath, &eKind);
    if (nFd < 0)
        return false;
    long nRead = upnp_osRead(nFd, pcBuf, unSize - 1);
    upnp_osClose(nFd);
    pcBuf[nRead > 0 ? nRead : 0] = '\0';
    return nRead >= 0;
}

// The PID the file holds: digits, blanks and a line end around them; 0
// for anything else.
unsigned long pidOf(const char *pc) {
    while (*pc == ' ' || *pc == '\t')
        ++pc;
    unsigned long unPid = 0;
    const char *pcDigits = pc;
    for (; *pc >= '0' && *pc <= '9' && unPid < 100000000UL; ++pc)
        unPid = unPid * 10 + static_cast<unsigned long>(*pc - '0');
    if (pc == pcDigits)
        return 0;
    while (*pc == ' ' || *pc == '\t' || *pc == '\n' || *pc == '\r')
        ++pc;
    return *pc == '\0' ? unPid : 0;
}

// True when the process is a miniupnpd that has not exited.
bool isRunningDaemon(unsigned long unPid) {
    sl::TextBuilder<32> xPath;
    xPath.append(kUpnpProcDir).appendDecimal(static_cast<uint32_t>(unPid)).append("/comm");
    char sComm[32];
    if (!readSmall(xPath.c_str(), sComm, sizeof sComm))
        return false;
    char *pcEnd = strchr(sComm, '\n');
    if (pcEnd != nullptr)
        *pcEnd = '\0';
    if (strcmp(sComm, kUpnpDaemonName) != 0)
        return false;
    // "PID (miniupnpd) S ...": a zombie (Z) or a dead task (X) has exited.
    xPath.clear();
    xPath.append(kUpnpProcDir).appendDecimal(static_cast<uint32_t>(unPid)).append("/stat");
    char sStat[64];
    if (!readSmall(xPath.c_str(), sStat, sizeof sStat))
        return false;
    const char *pcClose = strrchr(sStat, ')');
    if (pcClose == nullptr || pcClose[1] != ' ')
        return false;
    return pcClose[2] != 'Z' && pcClose[2] != 'X' && pcClose[2] != '\0';
}

}  // namespace

bool upnp_daemonRuns(void) {
    // The entries of /proc that are numbers: its processes.
    return upnp_osFindProcess(
        [](void *, const char *pcEntry) {
            const unsigned long unPid = pidOf(pcEntry);
            return unPid != 0 && isRunningDaemon(unPid);
        },
        nullptr);
}

void upnp_clearStalePidFile(void) {
    char sPid[32];
    // None, a folder or another non-file, or a file that cannot be read:
    // nothing here can tell, and the daemon says what it makes of it.
    if (!readSmall(kUpnpPidFilePath, sPid, sizeof sPid))
        return;
    unsigned long unPid = pidOf(sPid);
    if (unPid != 0 && isRunningDaemon(unPid))
        return;
    // A file that cannot be removed stays; the daemon then refuses to start
    // and its launch reports that.
    (void)upnp_osUnlink(kUpnpPidFilePath);
}
