// SPDX-License-Identifier: MIT
#include "text_rules.h"

#include <string.h>

#include "buffers.h"

namespace {

// Leaves out #, & and the backslash, which would end or alter the sed replacement a name is put
// into.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Takes an unsigned char because a signed one would make bytes from 0x80 up negative, so below
// 0x20 and refused.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// At most unMax bytes (unMin at least), none of them a control byte.
bool isPlainText(const char *pc, size_t unMin, size_t unMax) {
    // Looks one byte past the limit: a result of unMax + 1 means too long, however long the text
    // really is.
    const size_t unLen = strnlen(pc, unMax + 1);
    if (unLen < unMin || unLen > unMax)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if (isControl(static_cast<unsigned char>(pc[i])))
            return false;
    return true;
}

}  // namespace

bool upnp_isInterfaceName(const char *pcName) {
    const size_t unLen = strnlen(pcName, UPNP_IFNAME_MAX + 1);
    if (unLen > UPNP_IFNAME_MAX)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if (!isNameChar(pcName[i]))
            return false;
    return true;
}

bool upnp_isFirewallName(const char *pcName) {
    return isPlainText(pcName, 1, UPNP_FIREWALL_NAME_MAX);
}

// An empty path passes, and so do quotes and spaces, so a shell line needs it quoted.
bool upnp_isLeasePath(const char *pcPath) {
    return isPlainText(pcPath, 0, UPNP_LEASE_PATH_MAX);
}
