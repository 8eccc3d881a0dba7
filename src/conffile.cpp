// SPDX-License-Identifier: MIT
// The daemon's configuration file: the three line edits and the read-back
// of the WAN interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "buffers.h"
#include "command.h"
#include "log.h"
#include "os.h"
#include "paths.h"
#include "text.h"

namespace {

constexpr char kReadBackCmd[] = "cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname=";
constexpr char kAllowHead[] = "allow 1024-65535";
constexpr char kPortRange[] = "1024-65535";
constexpr int32_t kFallbackPrefix = 24;

// An edit writes the whole new file or leaves the old one: sed writes into
// a fresh file beside the configuration (mode and owner copied), the result
// is compared with a second run of the same script, and only a whole
// result is renamed over the file. A full or read-only filesystem, or a
// sed that drops a write error, leaves the file as it was and no temporary
// file behind; so does an edit that is terminated. $s holds the sed
// script, $f the file.
constexpr char kGuardedEdit[] =
    "t=$(mktemp \"$f.XXXXXX\") || exit 1; trap 'rm -f \"$t\"; exit 1' HUP INT TERM; "
    "if cp -p \"$f\" \"$t\" && sed -e \"$s\" \"$f\" >\"$t\" && sed -e \"$s\" \"$f\" | cmp -s - \"$t\" && "
    "mv -f \"$t\" \"$f\"; then exit 0; fi; rm -f \"$t\"; exit 1";

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;
// A sed script: the key, an interface name or a network, and fixed text.
using Script = sl::TextBuilder<UPNP_SCRIPT_SIZE>;

// A FIFO, device or folder in the file's place is neither read nor
// written: a read of it could block without end.
bool isReadable(const char *pcOp) {
    if (upnp_osFileKind(kUpnpConfPath) != UPNP_FILE_OTHER)
        return true;
    LOG_ERROR(pcOp, "%s is not a regular file\n", kUpnpConfPath);
    return false;
}

// Runs one sed script on the configuration file, guarded as above.
int32_t runEdit(const char *pcOp, const char *pcScript) {
    if (!isReadable(pcOp))
        return -1;
    CmdLine xCmd;
    xCmd.append("f=").append(kUpnpConfPath).append("; s='").append(pcScript).append("'; ").append(kGuardedEdit);
    return upnp_runCmd(pcOp, xCmd.c_str());
}

// Replaces every line that sets pcKey ("pcKey=...") by "pcKey=pcIfName".
int32_t setInterfaceLine(const char *pcOp, const char *pcKey, const char *pcIfName) {
    if (!upnp_isInterfaceName(pcIfName)) {
        LOG_ERROR(pcOp, "Refused the value for the %s line: not an interface name\n", pcKey);
        return -1;
    }
    Script xScript;
    xScript.append("s#^").append(pcKey).append("=.*#").append(pcKey).append("=").append(pcIfName).append("#");
    return runEdit(pcOp, xScript.c_str());
}

}  // namespace

int32_t upnp_setExtIfName(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, "ext_ifname", pcIfName);
}

int32_t upnp_setListeningIp(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, "listening_ip", pcIfName);
}

int32_t upnp_maskToPrefix(const char *pcMask) {
    struct in_addr xMask = {};
    if (inet_pton(AF_INET, pcMask, &xMask) != 1)
        return kFallbackPrefix;
    uint32_t unBits = ntohl(xMask.s_addr);
    uint32_t unHost = ~unBits;
    // Not contiguous from the top, or no network bit at all: no LAN.
    if ((unHost & (unHost + 1)) != 0 || unBits == 0)
        return kFallbackPrefix;
    int32_t nPrefix = 0;
    for (; unBits != 0; unBits <<= 1)
        ++nPrefix;
    return nPrefix;
}

int32_t upnp_setAllowRule(const char *pcOp, const char *pcAddress, const char *pcMask) {
    int32_t nPrefix = upnp_maskToPrefix(pcMask);
    struct in_addr xNetwork = {};
    xNetwork.s_addr = inet_addr(pcAddress) & inet_addr(pcMask);
    char sNetwork[UPNP_IPV4_TEXT_SIZE];
    sl::copyText(sNetwork, inet_ntoa(xNetwork));

    Script xScript;
    xScript.append("s#^").append(kAllowHead).append(".*#").append(kAllowHead).append(" ").append(sNetwork);
    xScript.append("/").appendDecimal(static_cast<uint32_t>(nPrefix)).append(" ").append(kPortRange).append("#");
    return runEdit(pcOp, xScript.c_str());
}

void upnp_getExtIfName(const char *pcOp, char *pcBuf) {
    memset(pcBuf, 0, UPNP_CMD_SIZE);
    if (!isReadable(pcOp))
        return;
    UpnpPipe *pxPipe = upnp_osPipeOpen(kReadBackCmd);
    if (pxPipe == nullptr)
        return;
    bool bFound = false;
    while (upnp_osPipeReadLine(pxPipe, pcBuf, UPNP_CMD_SIZE)) {
        if (strstr(pcBuf, "ext_ifname=") == nullptr)
            continue;
        const char *pcName = strchr(pcBuf, '=') + 1;
        memmove(pcBuf, pcName, strlen(pcName) + 1);
        char *pcLineEnd = strchr(pcBuf, '\n');
        if (pcLineEnd != nullptr)
            *pcLineEnd = '\0';
        LOG_DEBUG(pcOp, "sOldConnIfName: %s\n", pcBuf);
        bFound = true;
        break;
    }
    if (!bFound)
        pcBuf[0] = '\0';
    upnp_osPipeClose(pxPipe);
}
