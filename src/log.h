// The module log: levelled lines to syslog and to a coloured console line.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "export.h"

extern "C" {
SL_EXPORT extern uint16_t unsl_upnpLogLevel;
SL_EXPORT extern uint16_t unsl_upnpLogType;
}

enum : uint16_t {
    SL_LOG_CRITICAL = 2,
    SL_LOG_ERROR = 3,
    SL_LOG_INFO = 6,
    SL_LOG_DEBUG = 7,
};

enum : uint16_t {
    SL_SINK_SYSLOG = 1,
    SL_SINK_CONSOLE = 2,
};

// Writes one line of the given level to the selected sinks. The format
// begins with "sl_upnp{%s, %d}:", filled by the function name and line.
void upnp_logWrite(uint16_t unLevel, const char *pcFormat, ...) __attribute__((format(printf, 2, 3)));

// The console sink: header with colour, time stamp and level name, then the
// message, then the closing colour sequence.
void upnp_logConsole(const char *pcColour, const char *pcLevelName, const char *pcFormat, va_list xArgs)
    __attribute__((format(printf, 3, 0)));

// Takes over the host's log setting for the module (decimal: level * 10 +
// sink bits); a setting of 0 keeps the current values.
void upnp_refreshLogSetting(uint16_t unModuleId);

// The level is tested before any argument is evaluated.
#define SL_LOG(level, fn, fmt, ...)                                                   \
    do {                                                                              \
        if (unsl_upnpLogLevel >= (level))                                             \
            upnp_logWrite((level), fmt, (fn), __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define LOG_CRITICAL(fn, fmt, ...) SL_LOG(SL_LOG_CRITICAL, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fn, fmt, ...) SL_LOG(SL_LOG_ERROR, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(fn, fmt, ...) SL_LOG(SL_LOG_INFO, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(fn, fmt, ...) SL_LOG(SL_LOG_DEBUG, fn, fmt __VA_OPT__(, ) __VA_ARGS__)
