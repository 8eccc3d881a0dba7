// SPDX-License-Identifier: MIT
// Control of the UPnP daemon: the enable switch, its announcement, and the
// start and stop sequences.
#pragma once

#include <stdint.h>

inline constexpr char kSwitchOn[] = "true";
inline constexpr char kSwitchOff[] = "false";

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

// Announces "false", kills the daemon, empties its firewall chains and
// removes its pid file. The refused announcement's or the kill's code, or
// -1 when the chains or the pid file could not be cleared.
[[nodiscard]] int32_t stop_upnpd(void);
