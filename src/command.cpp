#include "command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "buffers.h"
#include "host.h"
#include "log.h"
#include "os.h"
#include "paths.h"
#include "text.h"

namespace {

constexpr char kReadBackCmd[] = "cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname=";
constexpr char kAllowHead[] = "allow 1024-65535";
constexpr char kPortRange[] = "1024-65535";

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;

bool isInterfaceChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Replaces every line that begins with pcKey by "pcKey=pcIfName".
int32_t setInterfaceLine(const char *pcOp, const char *pcKey, const char *pcIfName) {
    if (!upnp_isInterfaceName(pcIfName)) {
        LOG_ERROR(pcOp, "Refused the value for the %s line: not an interface name\n", pcKey);
        return -1;
    }
    CmdLine xCmd;
    xCmd.append("sed -i -e 's#^").append(pcKey).append(".*#").append(pcKey).append("=").append(pcIfName);
    xCmd.append("#' ").append(kUpnpConfPath);
    return upnp_runCmd(pcOp, xCmd.c_str());
}

}  // namespace

int32_t upnp_runCmd(const char *pcOp, const char *pcCmd) {
    int32_t nExitStatus = -1;
    if (scapi_spawn(pcCmd, SCAPI_SPAWN_WAIT, &nExitStatus) != 0) {
        LOG_ERROR(pcOp, "Spwaning Error :[%s]", pcCmd);
        return -1;
    }
    // Only an exit status of 0 is success: 127 is a missing program, 1 or 2
    // a tool or daemon that refused its input.
    if (nExitStatus != 0) {
        LOG_ERROR(pcOp, "Command Failed :[Cmd:%s Exit Status:%d]", pcCmd, nExitStatus);
        return -1;
    }
    return 0;
}

bool upnp_isInterfaceName(const char *pcName) {
    size_t unLen = strnlen(pcName, UPNP_IFNAME_MAX + 1);
    if (unLen > UPNP_IFNAME_MAX)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if (!isInterfaceChar(pcName[i]))
            return false;
    return true;
}

int32_t upnp_setExtIfName(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, "ext_ifname", pcIfName);
}

int32_t upnp_setListeningIp(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, "listening_ip", pcIfName);
}

int32_t upnp_maskToPrefix(const char *pcMask) {
    constexpr int32_t kDefaultPrefix = 24;
    struct in_addr xMask = {};
    if (inet_pton(AF_INET, pcMask, &xMask) != 1)
        return kDefaultPrefix;
    uint32_t unBits = ntohl(xMask.s_addr);
    uint32_t unHost = ~unBits;
    if ((unHost & (unHost + 1)) != 0)  // the one bits are not contiguous from the top
        return kDefaultPrefix;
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

    CmdLine xCmd;
    xCmd.append("sed -i -e 's#^").append(kAllowHead).append(".*#").append(kAllowHead).append(" ");
    xCmd.append(sNetwork).append("/").appendDecimal(static_cast<uint32_t>(nPrefix)).append(" ").append(kPortRange);
    xCmd.append("#' ").append(kUpnpConfPath);
    return upnp_runCmd(pcOp, xCmd.c_str());
}

void upnp_getExtIfName(const char *pcOp, char *pcBuf) {
    memset(pcBuf, 0, UPNP_CMD_SIZE);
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

int32_t upnp_launchDaemon(const char *pcOp) {
    CmdLine xCmd;
    xCmd.append(kUpnpDaemonPath).append(" -f ").append(kUpnpConfPath);
    return upnp_runCmd(pcOp, xCmd.c_str());
}
