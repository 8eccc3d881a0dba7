// SPDX-License-Identifier: MIT
// The daemon's fixed paths and name.
#pragma once

// As a literal too, for the command lines built from it.
#define UPNP_CONF_PATH "/usr/share/miniupnpd/miniupnpd.conf"
inline constexpr char kUpnpConfPath[] = UPNP_CONF_PATH;
inline constexpr char kUpnpDaemonPath[] = "/usr/sbin/miniupnpd";
inline constexpr char kUpnpDaemonName[] = "miniupnpd";
inline constexpr char kUpnpPidFilePath[] = "/var/run/miniupnpd.pid";

// The folders of the commands' fixed search path, where the firewall and
// connection-tracking tools are looked for.
inline constexpr const char *kUpnpToolFolders[] = {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};

// What the kernel shows of processes and of this network namespace's
// legacy tables.
inline constexpr char kUpnpProcDir[] = "/proc/";
inline constexpr char kUpnpProcNetDir[] = "/proc/net";
inline constexpr const char *kUpnpLegacyTableLists[] = {"/proc/net/ip_tables_names", "/proc/net/ip6_tables_names"};
