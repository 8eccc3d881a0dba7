// SPDX-License-Identifier: MIT
// What the daemon leaves behind when it is stopped, and the means to close
// it: every chain it may have filled, with each firewall tool the router
// has, and the tracked flows of its mappings.
#include "firewall.h"

#include <string.h>

#include "buffers.h"
#include "command.h"
#include "log.h"
#include "options.h"
#include "os.h"
#include "paths.h"
#include "text.h"

namespace {

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;

// Each line below runs with globbing off, so that no listing a tool prints
// can expand to file names.
constexpr char kLineHead[] = "set -f;r=0 M=;";
constexpr char kLineTail[] = "exit $r";

// d PROTO EXT ADDR PORT deletes the tracked flows of one mapping (the
// external port EXT forwarded to ADDR:PORT); a mapping without flows is no
// failure.
#define SL_CONNTRACK_DELETE(ARGS)         \
    "c=$(conntrack -D " ARGS              \
    " 2>&1)||case $c in *\" 0 flow\"*);;" \
    "*)echo \"$c\">&2;r=1;;esac;};"
constexpr char kDeleteFlowsFn[] =
    "d(){ " SL_CONNTRACK_DELETE("-p $1 --orig-port-dst $2 --reply-src $3 --reply-port-src $4");
// d PROTO EXT deletes every forwarded (destination-translated) flow of the
// external port EXT.
constexpr char kDeleteFlowsOfPortFn[] = "d(){ " SL_CONNTRACK_DELETE("-p $1 --orig-port-dst $2 --dst-nat");
#undef SL_CONNTRACK_DELETE
// After the flush: the flows of every mapping collected in M as
// "PROTO,EXT,ADDR:PORT", where the numbers are numbers (o holds IFS).
constexpr char kDeleteCollected[] =
    "for w in $M;do IFS=,:;set -- $w;IFS=$o;case $2$3$4 in *[!0-9.]*|'');;*)d \"$@\";;esac;done;";

// The nftables chains, family inet, named by T, F (the forward chain), U,
// N and P (the nat table and chains). One run flushes them all; where one
// is missing (the whole run then fails), each is flushed by itself, and
// only "No such file or directory" is taken for a missing chain.
// A table that is not listed holds none of the chains (a router that does
// not use nftables: two nft runs in all).
// The pairs are the positional parameters; b is the run.
constexpr char kNftBatch[] = ";b=;for c;do b=\"$b;flush chain inet $c\";done;nft \"${b#;}\" 2>/dev/null||{ ";
constexpr char kNftEach[] =
    "for c;do set -- $c;case \"$t\n\" in :*|*\"inet $1\n\"*)e=$(nft flush chain inet $c 2>&1)||"
    "case $e in *\"No such file\"*);;*)echo \"$e\">&2;r=1;;esac;;esac;done;};";
// iptables-nft writes its chains into nftables tables of its own (ip
// filter, ip nat, ip6 filter): where nft lists none of them, no chain of
// the daemon can be there, and the nft line says so by leaving
// kIptNftTables out of its exit status. Asked, the line lists the tables
// before the flush, for the chains flushed one by one as well.
constexpr int32_t kIptNftTables = 2;
constexpr char kNftListTables[] = "t=$(nft list tables 2>/dev/null)||t=:;";
constexpr char kNftTellIptNft[] = "case $t in :|*\" ip \"[fn]*|*\" ip6 f\"*)r=$((r+2));;esac;";
// The mappings, from the nat chain's rules: "... 0x6 th dport EXT dnat ip
// to ADDR:PORT" (older nft: "tcp dport EXT dnat to ADDR:PORT").
constexpr char kNftCollect[] =
    "o=$IFS;IFS='\n';for l in $(nft list chain inet $U $N 2>/dev/null);do case $l in *\" dnat \"*\"to \"*)p=udp;"
    "case $l in *\" 0x6 \"*|*\" tcp \"*)p=tcp;;esac;e=${l#*dport };a=${l##* to };"
    "M=\"$M $p,${e%% *},${a%% *}\";;esac;done;IFS=$o;";

// The iptables chains, with one variant of the tools ($1 of g). The saved
// rule set tells whether any of the chains is there; a set that cannot be
// saved, or that the tool calls incompatible, is flushed chain by chain
// all the same. Only "No chain/target/match" ("No chain") and "does not exist" mean a
// missing chain. The xtables lock is waited for 2 s at most, well within
// the bound of a command.
constexpr char kIptFlushFn[] =
    "g(){ e=$($X -w 2 -t $1 -F \"$2\" 2>&1)||case $e in *\"No chain\"*|*\"does not exist\"*);;"
    "*)echo \"$e\">&2;r=1;;esac;};";
// The mappings, from the nat chain's saved rules: "-A CHAIN ... -p tcp ...
// --dport EXT -j DNAT ...". Only the protocol and the external port are
// taken: the tools cannot show the target of some daemons' rules ("-j DNAT
// [unsupported revision]"), and no other forward can share the port.
constexpr char kIptCollect[] =
    "o=$IFS;IFS='\n';for l in $s;do case $l in \"-A $J \"*\" -j DNAT \"*);;*)continue;;esac;p=udp;"
    "case $l in *\" -p tcp \"*)p=tcp;;esac;e=${l#*--dport };M=\"$M $p,${e%% *}\";done;IFS=$o;";
// Where the rule set could not be saved: the nat chain's rules alone (a
// missing chain has none).
constexpr char kIptListNat[] =
    "[ \"$s\" = : ]&&{ s=$($X -w 2 -t nat -S \"$J\" 2>&1)||case $s in *\"No chain\"*)s=;;*)s=:;;esac;};";
// After the flush: the flows of every port collected in M as "PROTO,EXT".
constexpr char kDeleteCollectedPorts[] =
    "for w in $M;do IFS=,;set -- $w;IFS=$o;case $2 in *[!0-9]*|'')continue;;esac;d $1 $2;done;";

struct IptablesVariant {
    const char *pcTool;
    const char *pcTool6;
};

// Where both variants are installed, either may hold the daemon's chains:
// it writes through one, the router's scripts may use the other.
constexpr IptablesVariant kVariants[] = {{"iptables-nft", "ip6tables-nft"}, {"iptables-legacy", "ip6tables-legacy"}};
constexpr size_t kIptNft = 0;
constexpr size_t kLegacy = 1;
constexpr IptablesVariant kPlainVariant = {"iptables", "ip6tables"};

struct Tools {
    bool bNft;
    bool bConntrack;
    bool abVariant[sizeof kVariants / sizeof kVariants[0]];
    bool bPlain;
};

bool hasTool(const char *pcTool) {
    for (const char *pcFolder : kUpnpToolFolders) {
        sl::TextBuilder<64> xPath;
        xPath.append(pcFolder).append(pcTool);
        if (xPath.complete() && upnp_osIsExecutable(xPath.c_str()))
            return true;
    }
    return false;
}

// nft's own names: a letter, underscore or point, then letters, digits
// and "/-_.". A name nft cannot be given cannot be flushed with it.
bool isNftName(const char *pc) {
    auto fnLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; };
    if (!fnLetter(*pc))
        return false;
    for (++pc; *pc != '\0'; ++pc)
        if (!fnLetter(*pc) && !(*pc >= '0' && *pc <= '9') && *pc != '/' && *pc != '-')
            return false;
    return true;
}

struct Chain {
    UpnpOption eTable;  // UPNP_OPT_COUNT: the fixed table of pcFixedTable
    const char *pcFixedTable;
    UpnpOption eChain;
    const char *pcDefault;
};

// The daemon's three chains under each backend, with its defaults.
constexpr Chain kNftChains[] = {
    {UPNP_OPT_TABLE, "filter", UPNP_OPT_FORWARD_CHAIN, "miniupnpd"},
    {UPNP_OPT_NAT_TABLE, "filter", UPNP_OPT_NAT_CHAIN, "prerouting_miniupnpd"},
    {UPNP_OPT_NAT_TABLE, "filter", UPNP_OPT_POSTROUTING_CHAIN, "postrouting_miniupnpd"},
};
// The daemon's own name for its iptables forward and nat chains.
constexpr char kIptChainDefault[] = "MINIUPNPD";
constexpr Chain kIptChains[] = {
    {UPNP_OPT_COUNT, "filter", UPNP_OPT_FORWARD_CHAIN, kIptChainDefault},
    {UPNP_OPT_COUNT, "nat", UPNP_OPT_NAT_CHAIN, kIptChainDefault},
    {UPNP_OPT_COUNT, "nat", UPNP_OPT_POSTROUTING_CHAIN, "MINIUPNPD-POSTROUTING"},
};
constexpr int kNatChain = 1;  // the chain of the forwards, in both tables above

// The name an option gives, its default, or null when it was refused.
const char *nameOf(const UpnpOptions &xOptions, UpnpOption eOption, const char *pcDefault) {
    if (xOptions.abRefused[eOption])
        return nullptr;
    return xOptions.abSet[eOption] ? xOptions.asName[eOption] : pcDefault;
}

const char *tableOf(const UpnpOptions &xOptions, const Chain &xChain) {
    return xChain.eTable == UPNP_OPT_COUNT ? xChain.pcFixedTable : nameOf(xOptions, xChain.eTable, xChain.pcFixedTable);
}

// Runs one line that was built whole; a line that did not fit is a
// failure, never run cut short.
// With pbTables, the line is an nft line asked about iptables-nft's
// tables (true where it could not tell).
int32_t runLine(const char *pcOp, const CmdLine &xCmd, bool *pbTables = nullptr) {
    if (!xCmd.complete()) {
        LOG_ERROR(pcOp, "Command too long, not run :[%s]\n", xCmd.c_str());
        return -1;
    }
    if (pbTables != nullptr)
        return upnp_runCmdFlagging(pcOp, xCmd.c_str(), kIptNftTables, pbTables);
    return upnp_runCmd(pcOp, xCmd.c_str());
}

// Runs the line fnBuild(pxCmd, bCollect) builds; pbTables for an nft
// line asked about iptables-nft. A line too long to end the flows as well
// is run without them, and the result is a failure: the chains are closed
// still. Its own frame: its line never shares the stack with the caller's.
template <class F>
__attribute__((noinline)) int32_t runBuilt(const char *pcOp, bool bCollect, F fnBuild, bool *pbTables = nullptr) {
    CmdLine xCmd;
    fnBuild(&xCmd, bCollect);
    int32_t nRet = 0;
    if (!xCmd.complete() && bCollect) {
        (void)runLine(pcOp, xCmd);  // logged as too long
        xCmd.clear();
        fnBuild(&xCmd, false);
        nRet = -1;
    }
    return runLine(pcOp, xCmd, pbTables) != 0 ? -1 : nRet;
}

// The nftables line of the names accepted; with bCollect the flows of the
// nat chain's mappings are ended after the flush.
void buildNft(CmdLine *pxCmd, const char *const (&apcTable)[3], const char *const (&apcChain)[3], bool bCollect,
              bool bAskIptNft) {
    CmdLine &xCmd = *pxCmd;
    // The names once each, as the variables of kNftEach and kNftCollect.
    static constexpr const char *kTableVar[3] = {"T", "U", "U"};
    static constexpr const char *kChainVar[3] = {"F", "N", "P"};
    xCmd.append(kLineHead);
    const char *pcSeparator = "";
    for (int i = 0; i < 3; ++i)
        if (apcChain[i] != nullptr) {
            xCmd.append(pcSeparator);
            if (i != 2 || apcChain[1] == nullptr)
                xCmd.append(kTableVar[i]).append("=").appendShellWord(apcTable[i]).append(" ");
            xCmd.append(kChainVar[i]).append("=").appendShellWord(apcChain[i]);
            pcSeparator = " ";
        }
    xCmd.append(";");
    const bool bFlows = bCollect && apcChain[kNatChain] != nullptr;
    if (bFlows)
        xCmd.append(kDeleteFlowsFn).append(kNftCollect);
    if (bAskIptNft)
        xCmd.append(kNftListTables);
    xCmd.append("set --");
    for (int i = 0; i < 3; ++i)
        if (apcChain[i] != nullptr)
            xCmd.append(" \"$").append(kTableVar[i]).append(" $").append(kChainVar[i]).append("\"");
    xCmd.append(kNftBatch);
    if (!bAskIptNft)
        xCmd.append(kNftListTables);
    xCmd.append(kNftEach);
    if (bFlows)
        xCmd.append(kDeleteCollected);
    if (bAskIptNft)
        xCmd.append(kNftTellIptNft);
    xCmd.append(kLineTail);
}

// The nftables line; bCollect: the mappings are taken from the nat chain.
// Names nft cannot be given are refused here. With pbIptNftTables, the
// line also tells whether iptables-nft's tables are there (true where it
// was not run or could not tell).
__attribute__((noinline)) int32_t flushNft(const char *pcOp, const UpnpOptions &xOptions, bool bCollect,
                                           bool *pbIptNftTables) {
    const char *apcTable[3] = {};
    const char *apcChain[3] = {};
    bool bRefused = false;
    bool bAny = false;
    for (int i = 0; i < 3; ++i) {
        const Chain &xChain = kNftChains[i];
        const char *pcTable = tableOf(xOptions, xChain);
        const char *pcChain = nameOf(xOptions, xChain.eChain, xChain.pcDefault);
        if (pcTable == nullptr || pcChain == nullptr)
            continue;  // refused when read
        if (!isNftName(pcTable) || !isNftName(pcChain)) {
            LOG_ERROR(pcOp, "Refused the value for the %s line: not an nft name\n",
                      upnp_optionKey(isNftName(pcTable) ? xChain.eChain : xChain.eTable));
            bRefused = true;
            continue;
        }
        apcTable[i] = pcTable;
        apcChain[i] = pcChain;
        bAny = true;
    }
    if (!bAny)
        return bRefused ? -1 : 0;

    int32_t nRet = runBuilt(
        pcOp, bCollect,
        [&](CmdLine *pxCmd, bool bFlows) { buildNft(pxCmd, apcTable, apcChain, bFlows, pbIptNftTables != nullptr); },
        pbIptNftTables);
    return (nRet != 0 || bRefused) ? -1 : 0;
}

// Builds the line of one iptables variant: its IPv4 chains (bFour), with
// the mappings of its nat chain when bCollect, and the IPv6 pinholes' chain
// of its ip6tables (bSix). The tool is X; the chains are I, J and Q.
void buildIptables(CmdLine *pxCmd, const char *const (&apcChain)[3], const IptablesVariant &xVariant, bool bFour,
                   bool bSix, bool bCollect) {
    static constexpr const char *kChainVar[3] = {"I", "J", "Q"};
    CmdLine &xCmd = *pxCmd;
    xCmd.append(kLineHead).append("X=").append(xVariant.pcTool);
    for (int i = 0; i < 3; ++i)
        if (apcChain[i] != nullptr)
            xCmd.append(" ").append(kChainVar[i]).append("=").appendShellWord(apcChain[i]);
    xCmd.append(";").append(kIptFlushFn);
    const bool bFlows = bFour && bCollect && apcChain[kNatChain] != nullptr;
    if (bFour) {
        xCmd.append("s=$($X-save 2>/dev/null)||s=:;case $s in :|*incompatible*");
        for (int i = 0; i < 3; ++i)
            if (apcChain[i] != nullptr)
                xCmd.append("|*:\"$").append(kChainVar[i]).append(" \"*");
        xCmd.append(")");
        // A rule set that cannot be saved (its table list may not be read,
        // as in a user namespace) still lets the nat chain be listed.
        if (bFlows)
            xCmd.append(kIptListNat);
        for (int i = 0; i < 3; ++i)
            if (apcChain[i] != nullptr)
                xCmd.append("g ").append(kIptChains[i].pcFixedTable).append(" \"$").append(kChainVar[i]).append("\";");
        // None of them: the IPv6 chain is looked for all the same.
        xCmd.append(";esac;");
    }
    if (bFlows)  // mappings that could not be listed cannot be ended
        xCmd.append(kDeleteFlowsOfPortFn).append("[ \"$s\" = : ]&&r=1;").append(kIptCollect);
    if (bSix) {
        xCmd.append("X=").append(xVariant.pcTool6);
        xCmd.append(";s=$($X-save 2>/dev/null)||s=:;case $s in :|*incompatible*|*:\"$I \"*)g filter \"$I\";;esac;");
    }
    if (bFlows)
        xCmd.append(kDeleteCollectedPorts);
    xCmd.append(kLineTail);
}

// One iptables variant, with its ip6tables when there is one: a single
// line where it fits, else one line for each.
__attribute__((noinline)) int32_t flushIptables(const char *pcOp, const UpnpOptions &xOptions,
                                                const IptablesVariant &xVariant, bool bTool6, bool bCollect) {
    const char *apcChain[3] = {};
    bool bAny = false;
    for (int i = 0; i < 3; ++i) {
        apcChain[i] = nameOf(xOptions, kIptChains[i].eChain, kIptChains[i].pcDefault);
        bAny = bAny || apcChain[i] != nullptr;
    }
    if (!bAny)
        return 0;  // every name refused when read
    const bool bSix = bTool6 && apcChain[0] != nullptr;
    CmdLine xCmd;
    buildIptables(&xCmd, apcChain, xVariant, true, bSix, bCollect);
    if (xCmd.complete())
        return runLine(pcOp, xCmd);
    int32_t nResult = 0;
    if (bSix) {
        xCmd.clear();
        buildIptables(&xCmd, apcChain, xVariant, false, true, false);
        nResult = runLine(pcOp, xCmd);
    }
    if (runBuilt(pcOp, bCollect, [&](CmdLine *pxCmd, bool bFlows) {
            buildIptables(pxCmd, apcChain, xVariant, true, false, bFlows);
        }) != 0)
        nResult = -1;
    return nResult;
}

// The flows of the mappings in the daemon's lease file: one line of
// "PROTO:EXT:ADDR:PORT:..." each, PROTO TCP or UDP.
struct LeaseLines {
    CmdLine xCmd;
    int nCalls;
    int32_t nResult;
};

bool isDecimalText(const char *pc, size_t unLen, size_t unMax) {
    if (unLen == 0 || unLen > unMax)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if (pc[i] < '0' || pc[i] > '9')
            return false;
    return true;
}

bool isDottedText(const char *pc, size_t unLen) {
    if (unLen == 0 || unLen >= UPNP_IPV4_TEXT_SIZE)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if ((pc[i] < '0' || pc[i] > '9') && pc[i] != '.')
            return false;
    return true;
}

void startLeaseLine(LeaseLines *px) {
    px->xCmd.clear();
    px->xCmd.append("r=0;").append(kDeleteFlowsFn);
    px->nCalls = 0;
}

void runLeaseLine(const char *pcOp, LeaseLines *px) {
    if (px->nCalls == 0)
        return;
    px->xCmd.append(kLineTail);
    if (runLine(pcOp, px->xCmd) != 0)
        px->nResult = -1;
    startLeaseLine(px);
}

// One lease entry: its fields checked, its call added to the line (a full
// line is run first).
void takeLease(const char *pcOp, const char *pcLine, LeaseLines *px) {
    const char *apcField[4];
    size_t aunLen[4];
    const char *pc = pcLine;
    for (int i = 0; i < 4; ++i) {
        const char *pcEnd = strchr(pc, ':');
        if (pcEnd == nullptr)
            return;
        apcField[i] = pc;
        aunLen[i] = static_cast<size_t>(pcEnd - pc);
        pc = pcEnd + 1;
    }
    const char *pcProto = nullptr;
    if (aunLen[0] == 3 && strncmp(apcField[0], "TCP", 3) == 0)
        pcProto = "tcp";
    else if (aunLen[0] == 3 && strncmp(apcField[0], "UDP", 3) == 0)
        pcProto = "udp";
    if (pcProto == nullptr || !isDecimalText(apcField[1], aunLen[1], 5) || !isDottedText(apcField[2], aunLen[2]) ||
        !isDecimalText(apcField[3], aunLen[3], 5))
        return;
    sl::TextBuilder<64> xCall;
    char asField[3][UPNP_IPV4_TEXT_SIZE];
    for (int i = 0; i < 3; ++i)
        (void)sl::copyBounded(asField[i], sizeof asField[i], apcField[i + 1], aunLen[i + 1]);  // checked above
    xCall.append("d ").append(pcProto).append(" ").append(asField[0]).append(" ").append(asField[1]).append(" ");
    xCall.append(asField[2]).append(";");
    // What a call and the line's end need must still fit.
    if (px->xCmd.size() + xCall.size() + sizeof kLineTail > UPNP_CMD_SIZE - 1)
        runLeaseLine(pcOp, px);
    px->xCmd.append(xCall.c_str());
    ++px->nCalls;
}

__attribute__((noinline)) int32_t endLeaseFlows(const char *pcOp, const char *pcLeaseFile) {
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    int nFd = upnp_osOpenRegular(pcLeaseFile, &eKind);
    if (nFd < 0) {
        if (eKind == UPNP_FILE_MISSING)
            return 0;  // no mapping was ever written
        LOG_ERROR(pcOp, "%s is not a regular file\n", pcLeaseFile);
        return -1;
    }
    LeaseLines xLines{};
    xLines.nResult = 0;
    startLeaseLine(&xLines);
    char sLine[96];
    size_t unLen = 0;
    bool bLong = false;
    char acChunk[UPNP_LEASE_CHUNK_SIZE];
    long nRead = 0;
    while ((nRead = upnp_osRead(nFd, acChunk, sizeof acChunk)) > 0) {
        for (long i = 0; i < nRead; ++i) {
            if (acChunk[i] != '\n') {
                if (unLen < sizeof sLine - 1)
                    sLine[unLen++] = acChunk[i];
                else
                    bLong = true;
                continue;
            }
            sLine[unLen] = '\0';
            if (!bLong || strchr(sLine, ':') != nullptr)  // a long description is no harm
                takeLease(pcOp, sLine, &xLines);
            unLen = 0;
            bLong = false;
        }
    }
    sLine[unLen] = '\0';
    if (unLen > 0)
        takeLease(pcOp, sLine, &xLines);
    upnp_osClose(nFd);
    runLeaseLine(pcOp, &xLines);
    if (nRead < 0) {
        LOG_ERROR(pcOp, "%s could not be read\n", pcLeaseFile);
        return -1;
    }
    return xLines.nResult;
}

// The legacy interface's tables of this network namespace are listed in
// /proc/net: where neither list names one (or the kernel has no legacy
// tables at all), no chain of the daemon can be there, and the legacy
// tools need not run. Where /proc/net cannot be seen, nothing is assumed.
bool hasLegacyTables() {
    if (upnp_osFileKind(kUpnpProcNetDir) == UPNP_FILE_MISSING)
        return true;
    for (const char *pcList : kUpnpLegacyTableLists) {
        UpnpFileKind eKind = UPNP_FILE_MISSING;
        int nFd = upnp_osOpenRegular(pcList, &eKind);
        if (nFd < 0) {
            if (eKind != UPNP_FILE_MISSING)
                return true;
            continue;
        }
        char c = '\0';
        long nRead = upnp_osRead(nFd, &c, 1);
        upnp_osClose(nFd);
        if (nRead != 0)
            return true;
    }
    return false;
}

Tools findTools() {
    Tools xTools{};
    xTools.bNft = hasTool("nft");
    xTools.bConntrack = hasTool("conntrack");
    bool bAny = false;
    for (size_t i = 0; i < sizeof kVariants / sizeof kVariants[0]; ++i) {
        xTools.abVariant[i] = hasTool(kVariants[i].pcTool);
        bAny = bAny || xTools.abVariant[i];
    }
    xTools.bPlain = !bAny && hasTool(kPlainVariant.pcTool);
    if (xTools.abVariant[kLegacy] && !hasLegacyTables())
        xTools.abVariant[kLegacy] = false;
    return xTools;
}

}  // namespace

int32_t upnp_closeFirewall(const char *pcOp, const UpnpOptions &xOptions) {
    int32_t nResult = 0;
    Tools xTools = findTools();
    // With a lease file the mappings are read from it, after every flush;
    // without one, each backend's line takes them from its own nat chain.
    const char *pcLeaseFile = upnp_leaseFile(xOptions);
    const bool bCollect = xTools.bConntrack && pcLeaseFile == nullptr;

    // Where nft runs, it tells whether iptables-nft can hold a chain.
    bool bIptNftTables = true;
    if (xTools.bNft && flushNft(pcOp, xOptions, bCollect, xTools.abVariant[kIptNft] ? &bIptNftTables : nullptr) != 0)
        nResult = -1;
    if (!bIptNftTables)
        xTools.abVariant[kIptNft] = false;
    for (size_t i = 0; i < sizeof kVariants / sizeof kVariants[0]; ++i)
        if (xTools.abVariant[i] &&
            flushIptables(pcOp, xOptions, kVariants[i], hasTool(kVariants[i].pcTool6), bCollect) != 0)
            nResult = -1;
    if (xTools.bPlain && flushIptables(pcOp, xOptions, kPlainVariant, hasTool(kPlainVariant.pcTool6), bCollect) != 0)
        nResult = -1;
    if (xTools.bConntrack && pcLeaseFile != nullptr && endLeaseFlows(pcOp, pcLeaseFile) != 0)
        nResult = -1;
    return nResult;
}
