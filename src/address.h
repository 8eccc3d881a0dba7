// SPDX-License-Identifier: MIT
// Numbers in text that the stop reads (lease lines, saved rules), read
// strictly: anything but the plain form the daemon and the tools write is
// no number. A leading zero is refused: some readers take "010" for eight.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A port: 1 to 5 digits, 1 to 65535.
[[nodiscard]] inline bool upnp_parsePort(const char *pc, size_t unLen, uint16_t *pusPort) {
    if (unLen == 0 || unLen > 5 || pc[0] == '0')
        return false;
    uint32_t un = 0;
    for (size_t i = 0; i < unLen; ++i) {
        if (pc[i] < '0' || pc[i] > '9')
            return false;
        un = un * 10 + static_cast<uint32_t>(pc[i] - '0');
    }
    if (un == 0 || un > 65535)
        return false;
    *pusPort = static_cast<uint16_t>(un);
    return true;
}

// A dotted IPv4 address: four numbers of 1 to 3 digits, each at most 255.
[[nodiscard]] inline bool upnp_parseIpv4(const char *pc, size_t unLen, uint8_t (&aucAddr)[4]) {
    size_t i = 0;
    for (int nPart = 0; nPart < 4; ++nPart) {
        if (nPart > 0) {
            if (i >= unLen || pc[i] != '.')
                return false;
            ++i;
        }
        uint32_t un = 0;
        size_t unDigits = 0;
        const size_t unFirst = i;
        for (; i < unLen && pc[i] >= '0' && pc[i] <= '9' && unDigits < 4; ++i, ++unDigits)
            un = un * 10 + static_cast<uint32_t>(pc[i] - '0');
        if (unDigits == 0 || unDigits > 3 || un > 255 || (unDigits > 1 && pc[unFirst] == '0'))
            return false;
        aucAddr[nPart] = static_cast<uint8_t>(un);
    }
    return i == unLen;
}
