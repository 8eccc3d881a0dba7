// SPDX-License-Identifier: MIT
// The seam to the C library, as the shipped module uses it.
#include "os.h"

#include <stdio.h>
#include <sys/time.h>
#include <syslog.h>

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
