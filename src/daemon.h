// SPDX-License-Identifier: MIT
// Control of the UPnP daemon: the enable switch, its announcement, and the
// start and stop sequences.
#pragma once

#include <stdint.h>

inline constexpr char kSwitchOn[] = "true";
inline constexpr char kSwitchOff[] = "false";

// The names upnp_getUPnPStatus, upnp_notify_broadcast, start_upnpd and
// stop_upnpd are the framework contract's, not the project's
// upnp_camelCase; so are the log lines' texts.

// Reads the enable switch of Device.UPnP into pcSwitch (UPNP_SWITCH_SIZE
// bytes, zeroed by the caller). 0, -1 for a null buffer, -12, or the
// database's code.
[[nodiscard]] int32_t upnp_getUPnPStatus(char *pcSwitch);

// Tells the other modules the switch state ("true" or "false"). The host's
// result, or -12 when no parameter list can be made.
[[nodiscard]] int32_t upnp_notify_broadcast(const char *pcValue);

// Writes the database's WAN and LAN values into the configuration file,
// announces "true" and launches the daemon.
[[nodiscard]] int32_t start_upnpd(void);

// What a stop did. nStatus is stop_upnpd's result: the refused
// announcement's code, the kill's code, -1 when a step after a successful
// kill failed, or 0.
struct UpnpStop {
    int32_t nStatus;
    bool bAnnounced;  // "false" was announced and the kill tried
    bool bAlive;      // a daemon may still run: not killed, or the kill failed
    bool bClosed;     // its chains and tracked flows were all closed
};

// What each request that stops the daemon reports of the stop, the one
// place where a stop's outcome becomes a status:
// - MODIFY "false": -1 when the stop could not close what the daemon opened
//   (it may still run, or a chain or flow stayed); 0 otherwise, also when
//   the host refused the announcement (its own decision) or a file stayed.
// - the restart: the stop's own status (the kill's, else -1 for anything
//   left open or behind); the launch adds its own.
// - UNINIT: 0 whatever the stop gave (a failed stop is logged).
enum class UpnpStopFor { ModifyFalse, Restart, Uninit };
[[nodiscard]] int32_t upnp_stopStatus(const UpnpStop &xStop, UpnpStopFor eFor);

// Announces "false" and kills the daemon; then, whatever the kill gave,
// closes its chains and tracked flows; removes its pid file when the kill
// succeeded, and with bForgetMappings its lease file. Nothing after the
// refused announcement.
[[nodiscard]] UpnpStop upnp_stopDaemon(bool bForgetMappings);

// The stop as the framework names it (the mappings kept): its status.
[[nodiscard]] int32_t stop_upnpd(void);

// Launches the daemon on its configuration file, after removing a pid file
// that names no running daemon. 0, or -1 when the command failed.
[[nodiscard]] int32_t upnp_launchDaemon(const char *pcOp);

// Stops the daemon and, unless it may still run, announces "true" and
// launches it again, logging under pcOp. The status of the notification:
// the stop's code when the daemon was not killed; otherwise -1 when a step
// of the stop or the launch failed, else 0.
[[nodiscard]] int32_t upnp_restartDaemon(const char *pcOp);
