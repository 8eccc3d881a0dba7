// SPDX-License-Identifier: MIT
// The daemon's fixed paths and name.
#pragma once

inline constexpr char kUpnpConfPath[] = "/usr/share/miniupnpd/miniupnpd.conf";
inline constexpr char kUpnpDaemonPath[] = "/usr/sbin/miniupnpd";
inline constexpr char kUpnpDaemonName[] = "miniupnpd";
