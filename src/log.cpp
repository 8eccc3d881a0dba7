#include "log.h"

#include <sys/time.h>
#include <syslog.h>

#include <cstdio>
#include <ctime>

#include "host.h"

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
    {SL_LOG_CRITICAL, "\033[31m", "CRITICAL"},
    {SL_LOG_ERROR, "\033[38;5;214m", "ERROR"},
    {SL_LOG_INFO, kColourReset, "INFO"},
    {SL_LOG_DEBUG, kColourReset, "DEBUG"},
};

const LevelStyle *styleOf(uint16_t unLevel) {
    for (const LevelStyle &xStyle : kLevelStyles)
        if (xStyle.unLevel == unLevel)
            return &xStyle;
    return nullptr;
}

}  // namespace

void upnp_logConsole(const char *pcColour, const char *pcLevelName, const char *pcFormat, va_list xArgs) {
    struct timeval xNow {};
    gettimeofday(&xNow, nullptr);
    time_t xSeconds = xNow.tv_sec;
    struct tm xCalendar {};
    char sTimestamp[50] = {};
    if (localtime_r(&xSeconds, &xCalendar) != nullptr)
        strftime(sTimestamp, sizeof sTimestamp, "%d-%m-%Y %T", &xCalendar);

    char sHeader[256];
    snprintf(sHeader, sizeof sHeader, "%s<%s> [%s] ", pcColour, sTimestamp, pcLevelName);
    printf("%s", sHeader);
    vprintf(pcFormat, xArgs);
    printf("%s", kColourReset);
    fflush(stdout);
}

void upnp_logWrite(uint16_t unLevel, const char *pcFormat, ...) {
    const LevelStyle *pxStyle = styleOf(unLevel);
    if (pxStyle == nullptr || unsl_upnpLogLevel < unLevel)
        return;
    va_list xArgs;
    if (unsl_upnpLogType & SL_SINK_SYSLOG) {
        va_start(xArgs, pcFormat);
        vsyslog(unLevel, pcFormat, xArgs);
        va_end(xArgs);
    }
    if (unsl_upnpLogType & SL_SINK_CONSOLE) {
        va_start(xArgs, pcFormat);
        upnp_logConsole(pxStyle->pcColour, pxStyle->pcName, pcFormat, xArgs);
        va_end(xArgs);
    }
}

void upnp_refreshLogSetting(uint16_t unModuleId) {
    if (pxSlToCall->pfnGetLogLevel(unModuleId) == 0)
        return;
    unsl_upnpLogLevel = static_cast<uint16_t>(pxSlToCall->pfnGetLogLevel(unModuleId) / 10);
    unsl_upnpLogType = static_cast<uint16_t>(pxSlToCall->pfnGetLogLevel(unModuleId) % 10);
}
