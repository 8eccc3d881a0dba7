// SPDX-License-Identifier: MIT
// What the tests know of the module's world: its fixed paths, the database
// objects it reads, and the command lines it runs.
#pragma once

#include <string>

namespace paths {

inline constexpr char kConf[] = "/usr/share/miniupnpd/miniupnpd.conf";
inline constexpr char kConfDir[] = "/usr/share/miniupnpd";
inline constexpr char kDaemon[] = "/usr/sbin/miniupnpd";
inline constexpr char kPidFile[] = "/var/run/miniupnpd.pid";

inline constexpr char kUpnpObject[] = "Device.UPnP";
inline constexpr char kEnable[] = "Device.UPnP.Enable";
inline constexpr char kWanObject[] = "Device.X_TORVEN_COM_NwHardware.WANConnection.1.";
inline constexpr char kLanObject[] = "Device.IP.Interface.1.";
inline constexpr char kAddrObject[] = "Device.IP.Interface.1.IPv4Address.1.";
inline constexpr char kWanName[] = "Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName";
inline constexpr char kLanName[] = "Device.IP.Interface.1.Name";
inline constexpr char kLanAddress[] = "Device.IP.Interface.1.IPv4Address.1.IPAddress";
inline constexpr char kLanMask[] = "Device.IP.Interface.1.IPv4Address.1.SubnetMask";

// The launch line, and the arguments the daemon receives from it.
inline const std::string kLaunchLine = std::string(kDaemon) + " -f " + kConf;
inline const std::string kLaunchArgs = std::string("-f ") + kConf;

}  // namespace paths
