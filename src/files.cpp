// SPDX-License-Identifier: MIT
#include "files.h"

#include "log.h"

namespace {

void logNotRegular(const char *pcOp, const char *pcPath) {
    LOG_ERROR(pcOp, "%s is not a regular file\n", pcPath);
}

}  // namespace

UpnpFileKind upnp_fileKind(const char *pcOp, const char *pcPath) {
    const UpnpFileKind eKind = upnp_osFileKind(pcPath);
    // Only this kind is logged. Missing and regular files pass through silently for the caller to
    // judge.
    if (eKind == UPNP_FILE_OTHER)
        logNotRegular(pcOp, pcPath);
    return eKind;
}

int upnp_openRegular(const char *pcOp, const char *pcPath, UpnpFileKind *peKind) {
    const int nFd = upnp_osOpenRegular(pcPath, peKind);
    // Nothing standing at the path gives -1 without a log line, so *peKind tells the caller which
    // failure it was.
    if (nFd < 0 && *peKind != UPNP_FILE_MISSING)
        logNotRegular(pcOp, pcPath);
    return nFd;
}
