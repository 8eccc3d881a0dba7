// SPDX-License-Identifier: MIT
// The C library's system log, console, pipe and clock, as the module sees
// them through its seam: recorded in the fake host.
#include <stdio.h>
#include <string.h>

#include <string>

#include "fake_host.h"
#include "os.h"

struct UpnpPipe {
    std::string sText;
    size_t unAt = 0;
};

namespace {

std::string format(const char *pcFormat, va_list xArgs) {
    va_list xCopy;
    va_copy(xCopy, xArgs);
    int nLen = vsnprintf(nullptr, 0, pcFormat, xCopy);
    va_end(xCopy);
    std::string s(static_cast<size_t>(nLen > 0 ? nLen : 0), '\0');
    vsnprintf(s.data(), s.size() + 1, pcFormat, xArgs);
    return s;
}

}  // namespace

UpnpPipe *upnp_osPipeOpen(const char *pcCmd) {
    fake::Host &h = fake::host();
    h.vEvents.push_back(std::string("popen ") + pcCmd + " r");
    const std::optional<std::string> &oText =
        std::string(pcCmd).find("grep upnp_") != std::string::npos ? h.oOptions : h.oReadBack;
    if (!oText)
        return nullptr;
    return new UpnpPipe{*oText, 0};
}

// fgets: up to nSize - 1 characters, stopping after a line feed.
bool upnp_osPipeReadLine(UpnpPipe *pxPipe, char *pcBuf, int nSize) {
    if (pxPipe->unAt >= pxPipe->sText.size() || nSize < 2)
        return false;
    size_t unMax = static_cast<size_t>(nSize - 1);
    size_t unLen = 0;
    while (unLen < unMax && pxPipe->unAt < pxPipe->sText.size()) {
        char c = pxPipe->sText[pxPipe->unAt++];
        pcBuf[unLen++] = c;
        if (c == '\n')
            break;
    }
    pcBuf[unLen] = '\0';
    return true;
}

void upnp_osPipeClose(UpnpPipe *pxPipe) {
    fake::host().vEvents.push_back("pclose");
    delete pxPipe;
}

void upnp_osSyslog(int nPriority, const char *pcFormat, va_list xArgs) {
    fake::host().vSyslog.push_back({nPriority, format(pcFormat, xArgs)});
}

void upnp_osConsoleText(const char *pcText) {
    fake::host().sConsole += pcText;
}

void upnp_osConsoleFormat(const char *pcFormat, va_list xArgs) {
    fake::host().sConsole += format(pcFormat, xArgs);
}

void upnp_osConsoleFlush(void) {
    ++fake::host().nConsoleFlushes;
}

time_t upnp_osNowSeconds(void) {
    return fake::host().oNow.value_or(0);
}

bool upnp_osLocalTime(time_t xSeconds, struct tm *pxCalendar) {
    if (!fake::host().oNow)
        return false;
    return gmtime_r(&xSeconds, pxCalendar) != nullptr;
}
