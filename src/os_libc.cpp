// SPDX-License-Identifier: MIT
// The seam to the C library, as the shipped module uses it.
#include "os.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "nfabi.h"

#ifndef AF_NETLINK
#define AF_NETLINK 16
#endif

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

bool upnp_osFileStamp(const char *pcPath, char *pcBuf, unsigned long unSize) {
    struct stat xStat {};
    if (stat(pcPath, &xStat) != 0 || !S_ISREG(xStat.st_mode))
        return false;
    const int nLen =
        snprintf(pcBuf, unSize, "%llu %llu %lld %lld.%09ld %lld.%09ld\n", static_cast<unsigned long long>(xStat.st_dev),
                 static_cast<unsigned long long>(xStat.st_ino), static_cast<long long>(xStat.st_size),
                 static_cast<long long>(xStat.st_mtim.tv_sec), static_cast<long>(xStat.st_mtim.tv_nsec),
                 static_cast<long long>(xStat.st_ctim.tv_sec), static_cast<long>(xStat.st_ctim.tv_nsec));
    return nLen > 0 && static_cast<unsigned long>(nLen) < unSize;
}

bool upnp_osFindProcess(bool (*pfnIs)(void *pv, const char *pcEntry), void *pv) {
    // The directory is read in small pieces with getdents64 (opendir
    // would allocate a buffer of up to 32 KiB).
    const int nProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nProc < 0)
        return false;
    alignas(8) char acEntries[512];
    bool bFound = false;
    for (long nRead; !bFound && (nRead = syscall(SYS_getdents64, nProc, acEntries, sizeof acEntries)) > 0;) {
        // Each entry: inode (8 bytes), offset (8), its length (2), type (1),
        // then its name, terminated.
        for (long nAt = 0; !bFound && nAt + 19 < nRead;) {
            unsigned short usLength = 0;
            memcpy(&usLength, acEntries + nAt + 16, sizeof usLength);
            if (usLength == 0 || nAt + usLength > nRead)
                break;
            const char *pcName = acEntries + nAt + 19;
            nAt += usLength;
            bFound = pfnIs(pv, pcName);
        }
    }
    (void)close(nProc);
    return bFound;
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

int upnp_osCreateLike(const char *pcPath, int nLikeFd) {
    struct stat xLike {};
    if (fstat(nLikeFd, &xLike) != 0)
        return -1;
    int nFd = open(pcPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (nFd < 0)
        return -1;
    // Another owner is kept where this process may give it; the mode
    // always.
    if (fchown(nFd, xLike.st_uid, xLike.st_gid) != 0) {
        // Not this process's to give: the file stays its own.
    }
    if (fchmod(nFd, xLike.st_mode & 07777) != 0) {
        (void)close(nFd);
        (void)unlink(pcPath);
        return -1;
    }
    return nFd;
}

bool upnp_osWriteAll(int nFd, const char *pcBuf, unsigned long unLen) {
    while (unLen > 0) {
        ssize_t nWritten = write(nFd, pcBuf, unLen);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        pcBuf += nWritten;
        unLen -= static_cast<unsigned long>(nWritten);
    }
    return true;
}

bool upnp_osSyncClose(int nFd) {
    bool bSynced = fsync(nFd) == 0;
    return close(nFd) == 0 && bSynced;
}

bool upnp_osRename(const char *pcFrom, const char *pcTo) {
    return rename(pcFrom, pcTo) == 0;
}

int upnp_osNetlinkOpen(void) {
    int nFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, nf::kNetlinkNetfilter);
    if (nFd < 0)
        return -errno;
    // An answer the kernel owes comes at once; a request never waits long
    // for one that does not come.
    struct timeval xWait = {5, 0};
    if (setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &xWait, sizeof xWait) != 0) {
        int nErr = errno;
        (void)close(nFd);
        return -nErr;
    }
    return nFd;
}

long upnp_osNetlinkSend(int nFd, const void *pv, unsigned long unLen) {
    // To the kernel: the address of port 0, no group.
    struct {
        unsigned short usFamily;
        unsigned short usPad;
        unsigned int unPid;
        unsigned int unGroups;
    } xKernel = {AF_NETLINK, 0, 0, 0};
    for (;;) {
        ssize_t n = sendto(nFd, pv, unLen, 0, reinterpret_cast<const struct sockaddr *>(&xKernel), sizeof xKernel);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -errno;
    }
}

long upnp_osNetlinkReceive(int nFd, void *pv, unsigned long unSize) {
    for (;;) {
        ssize_t n = recv(nFd, pv, unSize, MSG_TRUNC);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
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
