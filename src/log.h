// SPDX-License-Identifier: MIT
// The module log: levelled lines to syslog and to a coloured console line.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "export.h"
#include "sl_log.h"

extern "C" {
SL_EXPORT extern uint16_t unsl_upnpLogLevel;
SL_EXPORT extern uint16_t unsl_upnpLogType;
}

enum : uint16_t {
    UPNP_LOG_CRITICAL = SL_LOG_CRITICAL,
    UPNP_LOG_ERROR = SL_LOG_ERROR,
    UPNP_LOG_INFO = SL_LOG_INFO,
    UPNP_LOG_DEBUG = SL_LOG_DEBUG,
};

enum : uint16_t {
    UPNP_SINK_SYSLOG = SL_LOG_SINK_SYSLOG,
    UPNP_SINK_CONSOLE = SL_LOG_SINK_CONSOLE,
};

// Writes one line of the given level to the selected sinks.
void upnp_logWrite(uint16_t unLevel, const char *pcFormat, ...) __attribute__((format(printf, 2, 3)));

// The console sink: header with colour, time stamp and level name, then the
// message, then the closing colour sequence.
void upnp_logConsole(const char *pcColour, const char *pcLevelName, const char *pcFormat, va_list xArgs)
    __attribute__((format(printf, 3, 0)));

// Takes over the host's log setting for the module (decimal: level * 10 +
// sink bits); a setting of 0 keeps the current values.
void upnp_refreshLogSetting(uint16_t unModuleId);

// Every line begins with the module's prefix, filled with the function name
// and the source line of the statement; each statement gives only its own
// text. The level is tested before any argument is evaluated.
#define UPNP_LOG_PREFIX "sl_upnp{%s, %d}:"
#define UPNP_LOG(level, fn, fmt, ...)                                                               \
    do {                                                                                            \
        if (unsl_upnpLogLevel >= (level))                                                           \
            upnp_logWrite((level), UPNP_LOG_PREFIX fmt, (fn), __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define LOG_CRITICAL(fn, fmt, ...) UPNP_LOG(UPNP_LOG_CRITICAL, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fn, fmt, ...) UPNP_LOG(UPNP_LOG_ERROR, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(fn, fmt, ...) UPNP_LOG(UPNP_LOG_INFO, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(fn, fmt, ...) UPNP_LOG(UPNP_LOG_DEBUG, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
