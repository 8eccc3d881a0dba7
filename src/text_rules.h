// SPDX-License-Identifier: MIT
// What text from outside the module (the database, a notification, the
// daemon's file) may become part of a command line or of a firewall name,
// and how a word is quoted for the shell: every such rule of the module,
// in one place.
//
// - An interface name, for the edits: at most UPNP_IFNAME_MAX characters,
//   each a letter, digit, point, hyphen or underscore; the empty name too.
// - A table or chain name, for the stop: 1 to UPNP_FIREWALL_NAME_MAX bytes
//   (what nftables takes), no control byte (below 0x20, or 0x7F).
// - A lease file path, for the stop and the start: at most
//   UPNP_LEASE_PATH_MAX bytes, no control byte.
// - A shell word: the text between single quotes, every byte taken
//   literally, a quote inside written as '\''. Nothing else is quoted
//   by the module.
#pragma once

#include <stddef.h>

#include "text.h"

[[nodiscard]] bool upnp_isInterfaceName(const char *pcName);
[[nodiscard]] bool upnp_isFirewallName(const char *pcName);
[[nodiscard]] bool upnp_isLeasePath(const char *pcPath);

// Appends text to xText as one single-quoted word of the shell.
template <size_t N>
sl::TextBuilder<N> &upnp_appendShellWord(sl::TextBuilder<N> &xText, const char *pcWord) {
    xText.append("'");
    for (; *pcWord != '\0'; ++pcWord) {
        const char acOne[2] = {*pcWord, '\0'};
        xText.append(*pcWord == '\'' ? "'\\''" : acOne);
    }
    return xText.append("'");
}
