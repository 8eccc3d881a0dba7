// SPDX-License-Identifier: MIT
#include "log.h"

#include <stdio.h>
#include <time.h>

#include "buffers.h"
#include "host.h"
#include "os.h"

// The values at load, before the host has been asked: level 5 is none of
// the defined levels on purpose (CRITICAL and ERROR pass it, INFO and DEBUG
// do not), sink 1 is the system log. Both are part of the contract.
extern "C" {
SL_EXPORT uint16_t unsl_upnpLogLevel = 5;
SL_EXPORT uint16_t unsl_upnpLogType = 1;
}

namespace {

struct LevelStyle {
    uint16_t unLevel;
    const char *pcColour;
    const char *pcName;
};

constexpr char kColourReset[] = "\033[0m";

constexpr LevelStyle kLevelStyles[] = {
    {UPNP_LOG_CRITICAL, "\033[31m", "CRITICAL"},
    {UPNP_LOG_ERROR, "\033[38;5;214m", "ERROR"},
    {UPNP_LOG_INFO, kColourReset, "INFO"},
    {UPNP_LOG_DEBUG, kColourReset, "DEBUG"},
};

const LevelStyle *styleOf(uint16_t unLevel) {
    for (const LevelStyle &xStyle : kLevelStyles)
        if (xStyle.unLevel == unLevel)
            return &xStyle;
    return nullptr;
}

}  // namespace

void upnp_logConsole(const char *pcColour, const char *pcLevelName, const char *pcFormat, va_list xArgs) {
    struct tm xCalendar = {};
    char sTimestamp[UPNP_TIMESTAMP_SIZE] = {};
    if (upnp_osLocalTime(upnp_osNowSeconds(), &xCalendar))
        (void)strftime(sTimestamp, sizeof sTimestamp, "%d-%m-%Y %T", &xCalendar);  // 19 characters always fit

    char sHeader[UPNP_LOG_HEADER_SIZE];
    // The fixed colours and names with the time stamp never come near the size.
    (void)snprintf(sHeader, sizeof sHeader, "%s<%s> [%s] ", pcColour, sTimestamp, pcLevelName);
    upnp_osConsoleText(sHeader);
    upnp_osConsoleFormat(pcFormat, xArgs);
    upnp_osConsoleText(kColourReset);
    upnp_osConsoleFlush();
}

void upnp_logWrite(uint16_t unLevel, const char *pcFormat, ...) {
    const LevelStyle *pxStyle = styleOf(unLevel);
    if (pxStyle == nullptr || unsl_upnpLogLevel < unLevel)
        return;
    va_list xArgs;
    if (unsl_upnpLogType & UPNP_SINK_SYSLOG) {
        va_start(xArgs, pcFormat);
        upnp_osSyslog(unLevel, pcFormat, xArgs);
        va_end(xArgs);
    }
    if (unsl_upnpLogType & UPNP_SINK_CONSOLE) {
        va_start(xArgs, pcFormat);
        upnp_logConsole(pxStyle->pcColour, pxStyle->pcName, pcFormat, xArgs);
        va_end(xArgs);
    }
}

// The host is asked three times (once to test for a setting, once for each
// half), as this framework's modules do: the three reads are part of the
// contract, not a slip.
void upnp_refreshLogSetting(uint16_t unModuleId) {
    if (pxSlToCall->pfnGetLogLevel(unModuleId) == 0)
        return;
    unsl_upnpLogLevel = static_cast<uint16_t>(SL_LOG_SETTING_LEVEL(pxSlToCall->pfnGetLogLevel(unModuleId)));
    unsl_upnpLogType = static_cast<uint16_t>(SL_LOG_SETTING_SINKS(pxSlToCall->pfnGetLogLevel(unModuleId)));
}
