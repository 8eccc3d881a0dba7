// SPDX-License-Identifier: MIT
// The daemon's pid file. The daemon refuses to start while the file names
// a process that exists, so a file left by a daemon that died (a power
// loss, a kill, a zombie not yet reaped) must go before a launch.
#pragma once

// Removes the pid file when it names no running miniupnpd: no number, a
// process that is gone or a zombie, or a process of another name (its PID
// reused). A file that names a running daemon stays, so that the daemon
// refuses a duplicate of itself. What is not a regular file is left to
// the launch to report.
void upnp_clearStalePidFile(void);

// True when a miniupnpd runs (not a zombie) in this PID namespace, whatever
// its pid file says (it may be gone, or name another process): a daemon
// that may still add rules to its chains.
[[nodiscard]] bool upnp_daemonRuns(void);
