/* SPDX-License-Identifier: MIT */
/* The log setting a host answers a module (the call table's
 * pfnGetLogLevel, slhost's --log-setting): one decimal number whose tens
 * are the level, the highest a module writes, and whose units are the
 * sinks, bits of where it writes. 72 is DEBUG on the console; 31 ERROR to
 * the system log; 0 keeps what the module had. Compiles as C and as C++. */
#ifndef SL_LOG_H
#define SL_LOG_H

/* The levels, syslog's numbers: a module writes a line of a level when the
 * setting's level is that or higher. */
enum { SL_LOG_CRITICAL = 2, SL_LOG_ERROR = 3, SL_LOG_INFO = 6, SL_LOG_DEBUG = 7 };

/* The sinks: bits of the setting's units. */
enum { SL_LOG_SINK_SYSLOG = 1, SL_LOG_SINK_CONSOLE = 2 };

#define SL_LOG_SETTING(level, sinks) ((level)*10 + (sinks))
#define SL_LOG_SETTING_LEVEL(setting) ((setting) / 10)
#define SL_LOG_SETTING_SINKS(setting) ((setting) % 10)

#endif
