// SPDX-License-Identifier: MIT
#include "iptables.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "address.h"
#include "buffers.h"
#include "command.h"
#include "log.h"
#include "os.h"
#include "paths.h"
#include "scratch.h"
#include "text.h"
#include "text_rules.h"
#include "upnp_scripts.h"

namespace {

using CmdLine = sl::TextBuilder<UPNP_CMD_SIZE>;

// The arguments of a script go before it, each one quoted shell word.
constexpr char kArgsHead[] = "set --";
// The longest word: a chain name of quotes only, each written '\''.
constexpr size_t kWordMax = 4 * UPNP_XTABLES_NAME_MAX + 3;
// sizeof counts the quotes, the blank and the terminating null, so each bound is slightly over the
// text really written.
constexpr size_t kToolWordMax = sizeof "'ip6tables-legacy' ";
constexpr size_t kTableWordMax = sizeof "'filter' ";
// The flush: three triples of IPv4 chains and one of IPv6.
constexpr size_t kFlushLineMax =
    sizeof kArgsHead + 4 * (kToolWordMax + kTableWordMax + kWordMax + 1) + 1 + sizeof kUpnpLegacyFlushScript;
static_assert(kFlushLineMax <= UPNP_CMD_SIZE, "the flush of every legacy chain fits one command line");
// Two pairs of tool and table: the listing passes no chain names, since takeLine picks the chains
// out of the output.
constexpr size_t kListLineMax =
    sizeof kArgsHead + 2 * (kToolWordMax + kTableWordMax) + 1 + sizeof kUpnpLegacyListScript;
static_assert(kListLineMax <= UPNP_CMD_SIZE, "the listing fits one command line");

// The IPv4 and IPv6 tools of one naming scheme, chosen together so that a run does not mix the two
// schemes.
struct Variant {
    const char *pcTool;
    const char *pcTool6;
};
constexpr Variant kLegacyVariant = {"iptables-legacy", "ip6tables-legacy"};
constexpr Variant kPlainVariant = {"iptables", "ip6tables"};

// Which tables a /proc/net list names ("nat\nfilter\n"): false when it
// cannot be read (every table then counts as there).
bool readTables(const char *pcList, bool *pbNat, bool *pbFilter) {
    // Both flags are only ever raised here, so the caller clears them first. A list that is
    // missing leaves them as they are and still counts as read.
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    int nFd = upnp_osOpenRegular(pcList, &eKind);
    if (nFd < 0)
        return eKind == UPNP_FILE_MISSING;  // no such interface in the kernel: no table
    char acList[128];
    long nRead = upnp_osRead(nFd, acList, sizeof acList - 1);
    upnp_osClose(nFd);
    // A full buffer may have cut the list short, and a table named after the cut would be
    // overlooked. 127 bytes read therefore count as unreadable.
    if (nRead < 0 || nRead == static_cast<long>(sizeof acList - 1))
        return false;
    acList[nRead] = '\0';
    // Each newline is overwritten to end one name: "nat\nfilter\n" is compared as "nat", then as
    // "filter", and the loop stops at the final null. A last name without a newline is taken too.
    for (char *pc = acList; *pc != '\0';) {
        char *pcEnd = strchr(pc, '\n');
        if (pcEnd != nullptr)
            *pcEnd = '\0';
        *pbNat = *pbNat || strcmp(pc, "nat") == 0;
        *pbFilter = *pbFilter || strcmp(pc, "filter") == 0;
        pc = pcEnd != nullptr ? pcEnd + 1 : pc + strlen(pc);
    }
    return true;
}

// One word of a saved rule: a run of non-blanks, or a double-quoted
// string with its backslash escapes, skipped whole (bQuoted).
struct Word {
    char s[64];
    bool bQuoted;
    bool bLong;
};

// Moves *ppc past the word only when there is one; at the end of the line both *ppc and *px stay
// untouched. A quoted string gives an empty s with bQuoted set, and a word over 63 characters is
// cut and marked bLong, so callers test the flags before they trust s.
bool nextWord(const char **ppc, Word *px) {
    const char *pc = *ppc;
    while (*pc == ' ')
        ++pc;
    if (*pc == '\0' || *pc == '\n')
        return false;
    *px = Word{};
    size_t unLen = 0;
    if (*pc == '"') {
        px->bQuoted = true;
        // A backslash takes the next character with it, so an escaped quote inside a comment does
        // not end the string and let the comment's text be read as options.
        for (++pc; *pc != '\0' && *pc != '"'; ++pc)
            if (*pc == '\\' && pc[1] != '\0')
                ++pc;
        if (*pc == '"')
            ++pc;
    } else {
        for (; *pc != '\0' && *pc != ' ' && *pc != '\n'; ++pc) {
            if (unLen < sizeof px->s - 1)
                px->s[unLen++] = *pc;
            else
                px->bLong = true;
        }
    }
    px->s[unLen] = '\0';
    *ppc = pc;
    return true;
}

// "ADDR" or "ADDR/LEN" of the full length: one host.
bool takeHost(const char *pc, bool bSix, uint8_t *puc) {
    char s[64];
    (void)sl::copyText(s, pc);
    char *pcSlash = strchr(s, '/');
    if (pcSlash != nullptr) {
        if (strcmp(pcSlash + 1, bSix ? "128" : "32") != 0)
            return false;
        *pcSlash = '\0';
    }
    if (bSix)
        return inet_pton(AF_INET6, s, puc) == 1;
    // Parsed aside first, so that puc changes only when the address was accepted.
    uint8_t auc[4];
    if (!upnp_parseIpv4(s, strlen(s), auc))
        return false;
    memcpy(puc, auc, 4);
    return true;
}

bool takePort(const char *pc, uint16_t *pus) {
    return upnp_parsePort(pc, strlen(pc), pus);
}

// "ADDR[:PORT]" of a DNAT target, one address and one port.
bool takeDestination(const char *pc, UpnpRule *px) {
    const char *pcColon = strchr(pc, ':');
    const size_t unAddr = pcColon != nullptr ? static_cast<size_t>(pcColon - pc) : strlen(pc);
    if (!upnp_parseIpv4(pc, unAddr, px->aucTo4))
        return false;
    px->bTo4 = true;
    return pcColon == nullptr || takePort(pcColon + 1, &px->usToPort);
}

enum class Option { kNone, kProto, kSrc, kDst, kDport, kSport, kJump, kToDestination, kToPorts };
struct OptionName {
    const char *pc;
    Option e;
};
constexpr OptionName kOptions[] = {
    {"-p", Option::kProto},
    {"-s", Option::kSrc},
    {"-d", Option::kDst},
    {"--dport", Option::kDport},
    {"--sport", Option::kSport},
    {"-j", Option::kJump},
    {"--to-destination", Option::kToDestination},
    {"--to-ports", Option::kToPorts},
};

// One option and its value: false when the value is not what the stop
// reads exactly.
bool takeOption(Option e, const char *pcValue, bool bSix, UpnpRule *px) {
    switch (e) {
        case Option::kProto:
            if (strcmp(pcValue, "tcp") == 0 || strcmp(pcValue, "6") == 0)
                px->ucProto = kUpnpTcp;
            else if (strcmp(pcValue, "udp") == 0 || strcmp(pcValue, "17") == 0)
                px->ucProto = kUpnpUdp;
            return true;  // another protocol: the rule has no key
        case Option::kSrc:
            // The assignment sets the flag and the result at once: a source that is not a single
            // host leaves the flag false and makes the decoder mark the rule complex.
            return bSix ? (px->bSrc6 = takeHost(pcValue, true, px->aucSrc6))
                        : (px->bSrc4 = takeHost(pcValue, false, px->aucSrc4));
        case Option::kDst:
            return bSix ? (px->bDst6 = takeHost(pcValue, true, px->aucDst6))
                        : (px->bDst4 = takeHost(pcValue, false, px->aucDst4));
        case Option::kDport:
            return takePort(pcValue, &px->usDstPort);
        case Option::kSport:
            return takePort(pcValue, &px->usSrcPort);
        // Another target leaves eAction at its initial value and is not a failure, since the sink
        // looks only for the actions it knows.
        case Option::kJump:
            if (strcmp(pcValue, "DNAT") == 0)
                px->eAction = UpnpRule::kDnat;
            else if (strcmp(pcValue, "MASQUERADE") == 0)
                px->eAction = UpnpRule::kMasquerade;
            else if (strcmp(pcValue, "ACCEPT") == 0)
                px->eAction = UpnpRule::kAccept;
            return true;
        case Option::kToDestination:
            return takeDestination(pcValue, px);
        // For a masquerade rule this is the external port, from which takeRule builds the key of
        // the mapping.
        case Option::kToPorts:
            return takePort(pcValue, &px->usToPort);
        case Option::kNone:
            break;
    }
    return true;
}

struct ListContext {
    const UpnpChainNames *pxNames;
    UpnpRoleSink fnSink;
    void *pvContext;
};

// One line of the listing, of ip_tables' nat (bSix false) or ip6_tables'
// filter.
void takeLine(const ListContext &x, const char *pcLine, bool bSix) {
    // Only appended rules matter; policy and chain declaration lines are dropped here.
    if (strncmp(pcLine, "-A ", 3) != 0)
        return;
    const char *pcChain = pcLine + 3;
    // The roles each table holds: nat and postrouting in ip_tables' nat,
    // the pinholes in ip6_tables' filter.
    static constexpr UpnpRole kFour[] = {UpnpRole::kNat, UpnpRole::kPostrouting};
    static constexpr UpnpRole kSix[] = {UpnpRole::kForward};
    const UpnpRole *peFirst = bSix ? kSix : kFour;
    const size_t unRoles = bSix ? 1 : 2;
    for (size_t i = 0; i < unRoles; ++i) {
        const char *pcName = x.pxNames->apcName[static_cast<int>(peFirst[i])];
        if (pcName == nullptr)
            continue;
        const size_t unLen = strlen(pcName);
        // The blank after the name is part of the match. Without it the chain MINIUPNPD would also
        // take the rules of MINIUPNPD-POSTROUTING.
        if (strncmp(pcChain, pcName, unLen) != 0 || pcChain[unLen] != ' ')
            continue;
        UpnpRule xRule{};
        upnp_legacyDecode(pcChain + unLen + 1, bSix, &xRule);
        x.fnSink(x.pvContext, peFirst[i], xRule);
        // The first role that matches takes the rule, so if both nat roles had the same chain
        // name, it would go to kNat alone.
        return;
    }
}

// Builds a line such as: set -- 'iptables-legacy' 'nat'. The newline ends it, and the script
// appended after it finds the words as its positional parameters.
void addWords(CmdLine *pxCmd, const char *const *ppcWord, size_t unWords) {
    pxCmd->append(kArgsHead);
    for (size_t i = 0; i < unWords; ++i)
        upnp_appendShellWord(pxCmd->append(" "), ppcWord[i]);
    pxCmd->append("\n");
}

// A chain name the tool can be given and the tables can hold.
enum class NameFit { kYes, kCannotExist, kRefused };
// The length is tested first: a name too long for the tables means there is no such chain to
// flush, which is no failure, whereas a refused name may belong to a real chain and has to be
// reported.
NameFit fitOf(const char *pcName) {
    if (strlen(pcName) > UPNP_XTABLES_NAME_MAX)
        return NameFit::kCannotExist;
    // The tools take a name that begins so for an option.
    return pcName[0] == '-' || pcName[0] == '!' ? NameFit::kRefused : NameFit::kYes;
}

}  // namespace

bool upnp_hasTool(const char *pcTool) {
    for (const char *pcFolder : kUpnpToolFolders) {
        sl::TextBuilder<64> xPath;
        xPath.append(pcFolder).append(pcTool);
        // A path that did not fit the builder is passed over, so a cut path is never tested.
        if (xPath.complete() && upnp_osIsExecutable(xPath.c_str()))
            return true;
    }
    return false;
}

bool upnp_legacyFind(UpnpLegacy *px) {
    *px = UpnpLegacy{};
    // Without this folder nothing can be learned about the tables, so all are taken as there.
    // bAssumed records the guess, and upnp_legacyFlush then does not report a missing tool as a
    // failure.
    if (upnp_osFileKind(kUpnpProcNetDir) == UPNP_FILE_MISSING) {
        px->bNat = px->bFilter = px->bFilter6 = px->bAssumed = true;
    } else {
        // Filled only because readTables reports both tables; the IPv6 nat table holds none of the
        // daemon's roles.
        bool bNat6 = false;
        if (!readTables(kUpnpLegacyTableLists[0], &px->bNat, &px->bFilter))
            px->bNat = px->bFilter = true;
        if (!readTables(kUpnpLegacyTableLists[1], &bNat6, &px->bFilter6))
            px->bFilter6 = true;
    }
    if (!px->bNat && !px->bFilter && !px->bFilter6)
        return false;
    // The plain names are used only when the legacy IPv4 tool is absent and the plain one is
    // there. The IPv4 tool decides for both families.
    const Variant &x =
        upnp_hasTool(kLegacyVariant.pcTool) || !upnp_hasTool(kPlainVariant.pcTool) ? kLegacyVariant : kPlainVariant;
    // A tool that is not installed becomes null, yet the function still returns true, so that the
    // flush can report a table it has no means to reach.
    px->pcTool = upnp_hasTool(x.pcTool) ? x.pcTool : nullptr;
    px->pcTool6 = upnp_hasTool(x.pcTool6) ? x.pcTool6 : nullptr;
    return true;
}

void upnp_legacyDecode(const char *pcRule, bool bSix, UpnpRule *pxRule) {
    *pxRule = UpnpRule{};
    pxRule->ucNfproto = bSix ? 10 : 2;
    const char *pc = pcRule;
    Word xWord{};
    bool bNegated = false;
    while (nextWord(&pc, &xWord)) {
        if (xWord.bQuoted || xWord.bLong)
            continue;  // a comment's text, or a word no option of the stop takes
        if (strcmp(xWord.s, "!") == 0) {
            // Remembered until the next option. A negated option that is read makes the rule
            // complex, because its value says what the rule does not match.
            bNegated = true;
            continue;
        }
        if (strcmp(xWord.s, "[unsupported") == 0) {
            pxRule->bTargetHidden = true;
            continue;
        }
        Option e = Option::kNone;
        for (const OptionName &x : kOptions)
            if (strcmp(xWord.s, x.pc) == 0)
                e = x.e;
        if (e == Option::kNone) {
            bNegated = false;  // an option the stop does not read, or its value
            continue;
        }
        Word xValue{};
        // The value is consumed before the other tests, so even a negated or unusable one is not
        // read afterwards as an option. A missing value makes the rule complex as well.
        if (!nextWord(&pc, &xValue) || xValue.bQuoted || xValue.bLong || bNegated ||
            !takeOption(e, xValue.s, bSix, pxRule))
            pxRule->bComplex = true;
        bNegated = false;
    }
    // A DNAT rule whose address was not shown still proves the mapping by its protocol and port;
    // the flag only tells takeRule to record it without a target.
    if (pxRule->eAction == UpnpRule::kDnat && !pxRule->bTo4)
        pxRule->bTargetHidden = true;
}

// Runs one command for all tables and hands each rule to fnSink while reading, so rules may
// already have been delivered when the result is -1. A table without a tool or without a chain
// name is left out, and with none left the result is 0.
int32_t upnp_legacyList(const char *pcOp, const UpnpLegacy &xLegacy, const UpnpChainNames &xNames, UpnpRoleSink fnSink,
                        void *pvContext) {
    const char *apcWord[4];
    size_t unWords = 0;
    bool abSix[2] = {};
    const bool bNat = xLegacy.bNat && xLegacy.pcTool != nullptr &&
                      (xNames.apcName[static_cast<int>(UpnpRole::kNat)] != nullptr ||
                       xNames.apcName[static_cast<int>(UpnpRole::kPostrouting)] != nullptr);
    const bool bSix = xLegacy.bFilter6 && xLegacy.pcTool6 != nullptr &&
                      xNames.apcName[static_cast<int>(UpnpRole::kForward)] != nullptr;
    if (bNat) {
        // The words come in pairs, so unWords / 2 is the index of the table being added. If nat is
        // left out, the IPv6 filter table gets index 0, matching its place in the output.
        abSix[unWords / 2] = false;
        apcWord[unWords++] = xLegacy.pcTool;
        apcWord[unWords++] = "nat";
    }
    if (bSix) {
        abSix[unWords / 2] = true;
        apcWord[unWords++] = xLegacy.pcTool6;
        apcWord[unWords++] = "filter";
    }
    if (unWords == 0)
        return 0;
    CmdLine xCmd;
    addWords(&xCmd, apcWord, unWords);
    xCmd.append(kUpnpLegacyListScript);
    // A command that did not fit is never run; it takes the same error path as a pipe that failed
    // to open.
    UpnpPipe *pxPipe = xCmd.complete() ? upnp_osPipeOpen(xCmd.c_str()) : nullptr;
    if (pxPipe == nullptr) {
        LOG_ERROR(pcOp, "Listing the legacy tables failed :[%s]\n", xCmd.c_str());
        return -1;
    }
    ListContext xContext{&xNames, fnSink, pvContext};
    char *pcLine = upnp_scratch().acText;
    const int nSize = static_cast<int>(sizeof upnp_scratch().acText);
    size_t unSections = 0;  // tables begun
    size_t unListed = 0;    // tables whose tool ended with 0
    bool bLineStart = true;
    while (upnp_osPipeReadLine(pxPipe, pcLine, nSize)) {
        // A long line arrives in several pieces. Only a piece that follows a newline starts a
        // line, so text from the middle of a rule cannot pass for a marker or a rule.
        const bool bWhole = bLineStart;
        bLineStart = strchr(pcLine, '\n') != nullptr;
        if (!bWhole)
            continue;  // the rest of a line too long to read: no rule of the daemon's
        if (strncmp(pcLine, "@table ", 7) == 0) {
            ++unSections;
        } else if (strncmp(pcLine, "@status ", 8) == 0) {
            // A status counts only for the table now open. If the first tool ends with an error,
            // unListed stays 0, the next "@table" makes unSections 2, and nothing after it is
            // counted or taken.
            if (strcmp(pcLine + 8, "0\n") == 0 && unSections == unListed + 1)
                ++unListed;
        } else if (unSections == unListed + 1 && unSections <= unWords / 2) {
            // The first test holds while a table is open and all before it succeeded; the second
            // keeps the index within the tables asked for.
            takeLine(xContext, pcLine, abSix[unSections - 1]);
        }
    }
    upnp_osPipeClose(pxPipe);
    // Also catches output that ended early, since a table whose status line never came is not
    // counted.
    if (unListed != unWords / 2) {
        LOG_ERROR(pcOp, "Listing the legacy tables failed :[%s]\n", xCmd.c_str());
        return -1;
    }
    return 0;
}

int32_t upnp_legacyFlush(const char *pcOp, const UpnpLegacy &xLegacy, const UpnpChainNames &xNames) {
    // The tables each role's chain is in, and whether its tool is IPv6's.
    struct Place {
        UpnpRole eRole;
        bool bThere;
        const char *pcTable;
        bool bSix;
    };
    const Place axPlace[] = {
        {UpnpRole::kForward, xLegacy.bFilter, "filter", false},
        {UpnpRole::kNat, xLegacy.bNat, "nat", false},
        {UpnpRole::kPostrouting, xLegacy.bNat, "nat", false},
        {UpnpRole::kForward, xLegacy.bFilter6, "filter", true},
    };
    // Room for a triple of tool, table and chain for each of the four places.
    const char *apcWord[3 * 4];
    size_t unWords = 0;
    int32_t nResult = 0;
    for (const Place &x : axPlace) {
        const char *pcName = xNames.apcName[static_cast<int>(x.eRole)];
        if (!x.bThere || pcName == nullptr)
            continue;
        const NameFit eFit = fitOf(pcName);
        if (eFit == NameFit::kCannotExist)
            continue;
        const char *pcTool = x.bSix ? xLegacy.pcTool6 : xLegacy.pcTool;
        // This test has to stand before the next one, which would report the missing tool as a
        // failure.
        if (pcTool == nullptr && xLegacy.bAssumed)
            continue;  // nothing tells that the table is there, nor can reach it
        if (eFit == NameFit::kRefused || pcTool == nullptr) {
            LOG_ERROR(pcOp, "The legacy chain %s %s could not be flushed: %s\n", x.pcTable, pcName,
                      pcTool == nullptr ? "no iptables tool" : "not a name the tool takes");
            // The loop goes on, so one chain that cannot be flushed does not keep the others from
            // it.
            nResult = -1;
            continue;
        }
        apcWord[unWords++] = pcTool;
        apcWord[unWords++] = x.pcTable;
        apcWord[unWords++] = pcName;
    }
    if (unWords == 0)
        return nResult;
    CmdLine xCmd;
    addWords(&xCmd, apcWord, unWords);
    xCmd.append(kUpnpLegacyFlushScript);
    if (!xCmd.complete()) {  // never, by the static_assert above
        LOG_ERROR(pcOp, "Command too long, not run :[%s]\n", xCmd.c_str());
        return -1;
    }
    // A command that succeeds still returns nResult, so a chain refused in the loop is not
    // forgotten.
    return upnp_runCmd(pcOp, xCmd.c_str()) != 0 ? -1 : nResult;
}
