// SPDX-License-Identifier: MIT
#include "conf_edits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "buffers.h"
#include "command.h"
#include "conf_keys.h"
#include "files.h"
#include "links.h"
#include "log.h"
#include "os.h"
#include "paths.h"
#include "text.h"
#include "text_rules.h"

namespace {

constexpr char kPortRange[] = "1024-65535";

constexpr char kReadBackCmd[] = "cat " UPNP_CONF_PATH " |grep ^" UPNP_EXT_IFNAME_KEY "=";
constexpr int32_t kFallbackPrefix = 24;

// An edit writes the whole new file or leaves the old one: sed writes into
// a fresh file beside the configuration (made by the shell, never over
// anything that stands there; mode and owner copied from the file), the
// result is compared with a second run of the same script, and only a
// whole result is renamed over the file. The second run is not for show:
// BusyBox sed exits 0 when only its last write to a full filesystem fails.
// A full or read-only filesystem leaves the file as it was and no
// temporary file behind; so does an edit that is terminated. $s holds the
// sed script, $f the file (the target of a link, so that the link stays).
constexpr char kGuardedEdit[] =
    "t=\"$f.$$\"; trap 'rm -f \"$t\"; exit 1' HUP INT TERM; set -C; "
    "if : >\"$t\" && cp -p \"$f\" \"$t\" && sed -e \"$s\" \"$f\" >|\"$t\" && sed -e \"$s\" \"$f\" | cmp -s - \"$t\" && "
    "mv -f \"$t\" \"$f\"; then exit 0; fi; rm -f \"$t\"; exit 1";

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;
// A sed script: the key, an interface name or a network, and fixed text.
using Script = sl::TextBuilder<UPNP_SCRIPT_SIZE>;

// A FIFO, device or folder in the file's place is neither read nor
// written: a read of it could block without end.
bool isReadable(const char *pcOp) {
    if (upnp_fileKind(pcOp, kUpnpConfPath) != UPNP_FILE_OTHER)
        return true;
    return false;
}

// The file an edit writes: the configuration, or where its links lead (a
// link from a read-only path to a file in a writable one stays a link).
// False, logged, when the links go round, lead to no regular file, or make
// a path too long.
bool editTarget(const char *pcOp, char (&sTarget)[UPNP_PATH_SIZE]) {
    static_assert(sizeof kUpnpConfPath <= sizeof sTarget, "the configuration's path fits");
    if (upnp_followLinks(kUpnpConfPath, sTarget))
        return isReadable(pcOp);
    LOG_ERROR(pcOp, "%s leads to no file that can be edited\n", kUpnpConfPath);
    return false;
}

// The longest edit: a target path of no quote, the longest script.
static_assert(sizeof "f=''; s=''; " - 1 + (UPNP_PATH_SIZE - 1) + (UPNP_SCRIPT_SIZE - 1) + sizeof kGuardedEdit <=
                  UPNP_CMD_SIZE,
              "an edit's command line fits");

// Runs one sed script on the configuration file, guarded as above. A
// script or a line that did not fit whole is never run.
int32_t runEdit(const char *pcOp, const Script &xScript) {
    char sTarget[UPNP_PATH_SIZE];
    if (!editTarget(pcOp, sTarget))
        return -1;
    CmdLine xCmd;
    upnp_appendShellWord(xCmd.append("f="), sTarget).append("; s='").append(xScript.c_str()).append("'; ");
    xCmd.append(kGuardedEdit);
    if (!xScript.complete() || !xCmd.complete()) {
        LOG_ERROR(pcOp, "Command too long, not run :[%s]\n", xCmd.c_str());
        return -1;
    }
    return upnp_runCmd(pcOp, xCmd.c_str());
}

// A dotted mask whose network bits are contiguous from the top, at least
// one of them.
bool isLanMask(const char *pcMask) {
    struct in_addr xMask = {};
    if (inet_pton(AF_INET, pcMask, &xMask) != 1)
        return false;
    uint32_t unBits = ntohl(xMask.s_addr);
    uint32_t unHost = ~unBits;
    return (unHost & (unHost + 1)) == 0 && unBits != 0;
}

// Replaces every line that sets pcKey ("pcKey=...") by "pcKey=pcIfName".
int32_t setInterfaceLine(const char *pcOp, const char *pcKey, const char *pcIfName) {
    if (!upnp_isInterfaceName(pcIfName)) {
        LOG_ERROR(pcOp, "Refused the value for the %s line: not an interface name\n", pcKey);
        return -1;
    }
    Script xScript;
    xScript.append("s#^").append(pcKey).append("=.*#").append(pcKey).append("=").append(pcIfName).append("#");
    return runEdit(pcOp, xScript);
}

}  // namespace

int32_t upnp_setExtIfName(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, kUpnpConfKeys[UPNP_KEY_EXT_IFNAME], pcIfName);
}

int32_t upnp_setListeningIp(const char *pcOp, const char *pcIfName) {
    return setInterfaceLine(pcOp, kUpnpConfKeys[UPNP_KEY_LISTENING_IP], pcIfName);
}

int32_t upnp_maskToPrefix(const char *pcMask) {
    if (!isLanMask(pcMask))
        return kFallbackPrefix;
    struct in_addr xMask = {};
    (void)inet_pton(AF_INET, pcMask, &xMask);
    uint32_t unBits = ntohl(xMask.s_addr);
    int32_t nPrefix = 0;
    for (; unBits != 0; unBits <<= 1)
        ++nPrefix;
    return nPrefix;
}

int32_t upnp_setAllowRule(const char *pcOp, const char *pcAddress, const char *pcMask) {
    int32_t nPrefix = upnp_maskToPrefix(pcMask);
    // A mask that describes no LAN gives way to the fallback prefix for the
    // network too: the address's own /24, never a network of no host.
    uint32_t unMask = inet_addr(pcMask);
    if (!isLanMask(pcMask))
        unMask = htonl(~0u << (32 - kFallbackPrefix));
    struct in_addr xNetwork = {};
    xNetwork.s_addr = inet_addr(pcAddress) & unMask;
    char sNetwork[UPNP_IPV4_TEXT_SIZE];
    (void)sl::copyText(sNetwork, inet_ntoa(xNetwork));  // 15 characters at most

    Script xScript;
    const char *pcAllow = kUpnpConfKeys[UPNP_KEY_ALLOW];
    xScript.append("s#^").append(pcAllow).append(".*#").append(pcAllow).append(" ").append(sNetwork);
    xScript.append("/").appendDecimal(static_cast<uint32_t>(nPrefix)).append(" ").append(kPortRange).append("#");
    return runEdit(pcOp, xScript);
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
        if (strstr(pcBuf, UPNP_EXT_IFNAME_KEY "=") == nullptr)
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
