// SPDX-License-Identifier: MIT
// The seam to the C library, as the shipped module uses it.
#include "os.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

// The version, for `strings libupnp.so`: kept through the section garbage
// collection, never exported.
extern "C" __attribute__((used, retain, visibility("hidden"))) const char sl_upnp_version[] =
    "sl_upnp version " SL_VERSION;

UpnpPipe *upnp_osPipeOpen(const char *pcCmd) {
    return reinterpret_cast<UpnpPipe *>(popen(pcCmd, "r"));
}

bool upnp_osPipeReadLine(UpnpPipe *pxPipe, char *pcBuf, int nSize) {
    return fgets(pcBuf, nSize, reinterpret_cast<FILE *>(pxPipe)) != nullptr;
}

void upnp_osPipeClose(UpnpPipe *pxPipe) {
    // The exit status of the read-back is not used: what it printed counts.
    (void)pclose(reinterpret_cast<FILE *>(pxPipe));
}

UpnpFileKind upnp_osFileKind(const char *pcPath) {
    struct stat xStat {};
    if (stat(pcPath, &xStat) != 0)
        return errno == ENOENT || errno == ENOTDIR ? UPNP_FILE_MISSING : UPNP_FILE_OTHER;
    return S_ISREG(xStat.st_mode) ? UPNP_FILE_REGULAR : UPNP_FILE_OTHER;
}

int upnp_osOpenRegular(const char *pcPath, UpnpFileKind *peKind) {
    int nFd = open(pcPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) {
        *peKind = errno == ENOENT || errno == ENOTDIR ? UPNP_FILE_MISSING : UPNP_FILE_OTHER;
        return -1;
    }
    struct stat xStat {};
    if (fstat(nFd, &xStat) != 0 || !S_ISREG(xStat.st_mode)) {
        (void)close(nFd);
        *peKind = UPNP_FILE_OTHER;
        return -1;
    }
    *peKind = UPNP_FILE_REGULAR;
    return nFd;
}

long upnp_osRead(int nFd, char *pcBuf, unsigned long unSize) {
    for (;;) {
        ssize_t nRead = read(nFd, pcBuf, unSize);
        if (nRead >= 0 || errno != EINTR)
            return static_cast<long>(nRead);
    }
}

void upnp_osClose(int nFd) {
    // A file opened for reading has nothing left to lose on close.
    (void)close(nFd);
}

bool upnp_osUnlink(const char *pcPath) {
    return unlink(pcPath) == 0 || errno == ENOENT;
}

long upnp_osReadLink(const char *pcPath, char *pcBuf, unsigned long unSize) {
    return static_cast<long>(readlink(pcPath, pcBuf, unSize));
}

bool upnp_osIsExecutable(const char *pcPath) {
    return access(pcPath, X_OK) == 0;
}

void upnp_osSyslog(int nPriority, const char *pcFormat, va_list xArgs) {
    vsyslog(nPriority, pcFormat, xArgs);
}

void upnp_osConsoleText(const char *pcText) {
    // A console line that cannot be written is lost without notice.
    (void)printf("%s", pcText);
}

void upnp_osConsoleFormat(const char *pcFormat, va_list xArgs) {
    (void)vprintf(pcFormat, xArgs);
}

void upnp_osConsoleFlush(void) {
    (void)fflush(stdout);
}

time_t upnp_osNowSeconds(void) {
    struct timeval xNow = {};
    (void)gettimeofday(&xNow, nullptr);
    return xNow.tv_sec;
}

bool upnp_osLocalTime(time_t xSeconds, struct tm *pxCalendar) {
    return localtime_r(&xSeconds, pxCalendar) != nullptr;
}
