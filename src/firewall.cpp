// SPDX-License-Identifier: MIT
#include "firewall.h"

#include <string.h>

#include "buffers.h"
#include "command.h"
#include "log.h"
#include "os.h"
#include "text.h"

namespace {

constexpr char kOptionsCmd[] = "cat /usr/share/miniupnpd/miniupnpd.conf |grep upnp_";
constexpr char kRemovePidFileCmd[] = "rm -f /var/run/miniupnpd.pid";

// The daemon's options that name its tables and chains, with the defaults
// of its two firewall backends.
enum FirewallName { kTable, kNatTable, kForwardChain, kNatChain, kPostroutingChain, kNameCount };

struct NameOption {
    const char *pcKey;
    const char *pcNftDefault;
    const char *pcIptablesDefault;  // null: a table, fixed for iptables
};

constexpr NameOption kNameOptions[kNameCount] = {
    {"upnp_table_name", "filter", nullptr},
    {"upnp_nat_table_name", "filter", nullptr},
    {"upnp_forward_chain", "miniupnpd", "MINIUPNPD"},
    {"upnp_nat_chain", "prerouting_miniupnpd", "MINIUPNPD"},
    {"upnp_nat_postrouting_chain", "postrouting_miniupnpd", "MINIUPNPD-POSTROUTING"},
};

struct Names {
    char asValue[kNameCount][UPNP_FIREWALL_NAME_MAX + 1];
    bool abSet[kNameCount];
    bool abRefused[kNameCount];
};

// Cuts blanks and the line end off a value.
void trimEnd(char *pc) {
    size_t unLen = strlen(pc);
    while (unLen > 0 &&
           (pc[unLen - 1] == '\n' || pc[unLen - 1] == '\r' || pc[unLen - 1] == ' ' || pc[unLen - 1] == '\t'))
        pc[--unLen] = '\0';
}

char *skipBlanks(char *pc) {
    while (*pc == ' ' || *pc == '\t')
        ++pc;
    return pc;
}

// One "key=value" line of the file, blanks allowed around the key and the
// value as the daemon reads them; the later of two settings counts, as for
// the daemon. A value that may not reach the shell is refused.
void takeOption(const char *pcOp, char *pcLine, Names *pxNames) {
    char *pcKey = skipBlanks(pcLine);
    for (int i = 0; i < kNameCount; ++i) {
        size_t unKey = strlen(kNameOptions[i].pcKey);
        if (strncmp(pcKey, kNameOptions[i].pcKey, unKey) != 0)
            continue;
        char *pcEquals = skipBlanks(pcKey + unKey);
        if (*pcEquals != '=')
            continue;
        char *pcValue = skipBlanks(pcEquals + 1);
        trimEnd(pcValue);
        pxNames->abSet[i] = true;
        pxNames->abRefused[i] = !upnp_isFirewallName(pcValue);
        if (pxNames->abRefused[i])
            LOG_ERROR(pcOp, "Refused the value for the %s line: not a firewall name\n", kNameOptions[i].pcKey);
        else
            sl::copyText(pxNames->asValue[i], pcValue);
        return;
    }
}

// Each of the steps below has a 1 KiB buffer of its own; none is inlined,
// so that no two of those buffers share a frame.
__attribute__((noinline)) void readNames(const char *pcOp, Names *pxNames) {
    memset(pxNames, 0, sizeof *pxNames);
    UpnpPipe *pxPipe = upnp_osPipeOpen(kOptionsCmd);
    if (pxPipe == nullptr)
        return;  // the defaults hold
    char sLine[UPNP_CMD_SIZE];
    bool bLineStart = true;
    while (upnp_osPipeReadLine(pxPipe, sLine, sizeof sLine)) {
        // The rest of an over-long line is no option of its own.
        bool bWhole = strchr(sLine, '\n') != nullptr;
        if (bLineStart)
            takeOption(pcOp, sLine, pxNames);
        bLineStart = bWhole;
    }
    upnp_osPipeClose(pxPipe);
}

const char *nameOf(const Names &xNames, int nName, bool bNft) {
    if (xNames.abRefused[nName])
        return nullptr;
    if (xNames.abSet[nName])
        return xNames.asValue[nName];
    return bNft ? kNameOptions[nName].pcNftDefault : kNameOptions[nName].pcIptablesDefault;
}

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;

// Appends "f TABLE CHAIN" to the chain of calls, when both names may be used.
void addChain(CmdLine &xCmd, bool *pbFirst, const char *pcTable, const char *pcChain) {
    if (pcTable == nullptr || pcChain == nullptr)
        return;
    xCmd.append(*pbFirst ? " " : " && ").append("f ").append(pcTable).append(" ").append(pcChain);
    *pbFirst = false;
}

// The nftables chains, in family inet: f lists a chain, and flushes it
// when it exists.
__attribute__((noinline)) int32_t flushNft(const char *pcOp, const Names &xNames) {
    CmdLine xCmd;
    xCmd.append(
        "command -v nft >/dev/null 2>&1 || exit 0; f() { nft list chain inet \"$1\" \"$2\" >/dev/null 2>&1 || "
        "return 0; nft flush chain inet \"$1\" \"$2\"; };");
    bool bFirst = true;
    addChain(xCmd, &bFirst, nameOf(xNames, kTable, true), nameOf(xNames, kForwardChain, true));
    addChain(xCmd, &bFirst, nameOf(xNames, kNatTable, true), nameOf(xNames, kNatChain, true));
    addChain(xCmd, &bFirst, nameOf(xNames, kNatTable, true), nameOf(xNames, kPostroutingChain, true));
    return bFirst ? 0 : upnp_runCmd(pcOp, xCmd.c_str());
}

// The iptables chains in the filter and nat tables, and the IPv6 pinholes'
// chain of ip6tables.
__attribute__((noinline)) int32_t flushIptables(const char *pcOp, const Names &xNames) {
    CmdLine xCmd;
    xCmd.append(
        "command -v iptables >/dev/null 2>&1 || exit 0; f() { iptables -t \"$1\" -n -L \"$2\" >/dev/null 2>&1 || "
        "return 0; iptables -t \"$1\" -F \"$2\"; };");
    bool bFirst = true;
    addChain(xCmd, &bFirst, "filter", nameOf(xNames, kForwardChain, false));
    addChain(xCmd, &bFirst, "nat", nameOf(xNames, kNatChain, false));
    addChain(xCmd, &bFirst, "nat", nameOf(xNames, kPostroutingChain, false));
    if (!bFirst)
        xCmd.append(
            " && { ! command -v ip6tables >/dev/null 2>&1 || ! ip6tables -t filter -n -L MINIUPNPD >/dev/null "
            "2>&1 || ip6tables -t filter -F MINIUPNPD; }");
    return bFirst ? 0 : upnp_runCmd(pcOp, xCmd.c_str());
}

}  // namespace

int32_t upnp_flushFirewall(const char *pcOp) {
    Names xNames;
    readNames(pcOp, &xNames);
    bool bRefused = false;
    for (bool b : xNames.abRefused)
        bRefused = bRefused || b;
    // Both backends: whichever the daemon was built with has the chains.
    int32_t nNft = flushNft(pcOp, xNames);
    int32_t nIptables = flushIptables(pcOp, xNames);
    return (nNft != 0 || nIptables != 0 || bRefused) ? -1 : 0;
}

int32_t upnp_removePidFile(const char *pcOp) {
    return upnp_runCmd(pcOp, kRemovePidFileCmd);
}
