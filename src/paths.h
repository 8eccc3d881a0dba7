// SPDX-License-Identifier: MIT
// The daemon's fixed paths and name.
#pragma once

inline constexpr char kUpnpConfPath[] = "/usr/share/miniupnpd/miniupnpd.conf";
inline constexpr char kUpnpDaemonPath[] = "/usr/sbin/miniupnpd";
inline constexpr char kUpnpDaemonName[] = "miniupnpd";
inline constexpr char kUpnpPidFilePath[] = "/var/run/miniupnpd.pid";

// The folders of the commands' fixed search path, where the firewall and
// connection-tracking tools are looked for.
inline constexpr const char *kUpnpToolFolders[] = {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};
