// SPDX-License-Identifier: MIT
// What the module must do with a request, worked out by the fuzzer from
// the request and the recording host's scripted answers alone: the host
// calls in their order (allocations, database reads, announcements,
// commands, kills, pipes) and the status the Parts and their mends give.
// It shares no code with the module.
#pragma once

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "fake_host.h"
#include "paths.h"
#include "shapes.h"

namespace model {

struct Expectation {
    std::vector<std::string> vEvents;
    int32_t nStatus = 0;
};

// The text a host field holds as a C string, read within its size.
inline std::string fieldText(const char *pc, size_t unSize, size_t unMax) {
    size_t n = strnlen(pc, unSize);
    return std::string(pc, n < unMax ? n : unMax);
}

inline bool fieldIs(const char *pc, size_t unSize, const char *pcWord) {
    return fieldText(pc, unSize, unSize) == pcWord && strnlen(pc, unSize) < unSize;
}

inline bool isTrue(const std::string &s) {
    return strcasecmp(s.c_str(), "true") == 0;
}
inline bool isFalse(const std::string &s) {
    return strcasecmp(s.c_str(), "false") == 0;
}

// Dotted IPv4 as inet_pton reads it: four decimal parts of 0 to 255, no
// leading zeros; false otherwise.
inline bool dotted(const std::string &s, uint32_t *punOut) {
    uint32_t un = 0;
    int nParts = 0;
    size_t i = 0;
    while (nParts < 4) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9')
            ++j;
        std::string sPart = s.substr(i, j - i);
        if (!shapes::isDecimal(sPart, 255))
            return false;
        un = un << 8 | static_cast<uint32_t>(std::stoul(sPart));
        ++nParts;
        if (nParts < 4) {
            if (j >= s.size() || s[j] != '.')
                return false;
            i = j + 1;
        } else if (j != s.size()) {
            return false;
        }
    }
    *punOut = un;
    return true;
}

// The prefix the permission rule takes: that of a contiguous mask with at
// least one network bit, else 24.
inline int prefixOf(const std::string &sMask) {
    uint32_t un = 0;
    if (!dotted(sMask, &un) || un == 0)
        return 24;
    int n = 0;
    while (n < 32 && (un & (0x80000000u >> n)))
        ++n;
    for (int k = n; k < 32; ++k)
        if (un & (0x80000000u >> k))
            return 24;
    return n;
}

class Model {
  public:
    Model(const fake::Host &h, std::function<fake::SpawnOutcome(const std::string &)> fnOutcome)
        : h_(h), fnOutcome_(std::move(fnOutcome)) {}

    Expectation run(const SlRequest &xRequest) {
        const uint32_t kOrder[] = {SL_OP_INIT, SL_OP_UNINIT, SL_OP_MODIFY, SL_OP_NOTIFY, SL_OP_GET};
        uint32_t unOp = 0;
        for (uint32_t un : kOrder)
            if ((xRequest.unOps & un) && unOp == 0)
                unOp = un;
        int32_t nStatus = -10;
        switch (unOp) {
            case SL_OP_INIT:
                nStatus = init();
                break;
            case SL_OP_UNINIT:
                nStatus = uninit();
                break;
            case SL_OP_MODIFY:
                nStatus = modify(xRequest);
                break;
            case SL_OP_NOTIFY:
                nStatus = notify(xRequest);
                break;
            case SL_OP_GET:
                nStatus = get(xRequest);
                break;
            default:
                break;
        }
        return Expectation{x_.vEvents, nStatus};
    }

  private:
    bool alloc(size_t unSize) {
        x_.vEvents.push_back("calloc 1x" + std::to_string(unSize));
        return nAlloc_++ != h_.nFailAllocAt;
    }

    int32_t readSwitch(bool *pbOn) {
        *pbOn = false;
        if (!alloc(sizeof(ObjList)))
            return -12;
        x_.vEvents.push_back(std::string("db4 ") + paths::kUpnpObject);
        ++nDb_;
        if (h_.nUpnpReadResult != 0)
            return h_.nUpnpReadResult;
        std::string sSwitch = h_.oEnable ? std::string(h_.oEnable->c_str()).substr(0, 255) : "";
        *pbOn = isTrue(sSwitch);
        return 0;
    }

    int32_t readParam(const char *pcPath, const char *pcParam, std::string *psValue) {
        psValue->clear();
        if (!alloc(sizeof(ObjList)))
            return -12;
        x_.vEvents.push_back(std::string("db256 ") + pcPath + " " + pcParam + " __st__");
        ++nDb_;
        std::string sKey = fake::dbKey(pcPath, pcParam);
        auto itErr = h_.mDbErrors.find(sKey);
        if (itErr != h_.mDbErrors.end())
            return itErr->second;
        auto it = h_.mDbValues.find(sKey);
        if (it != h_.mDbValues.end())
            *psValue = std::string(it->second.c_str()).substr(0, 1023);
        return 0;
    }

    int32_t announce(const char *pcValue) {
        if (!alloc(sizeof(ParamList)))
            return -12;
        x_.vEvents.push_back(std::string("notify 155 reserved=0 mode=1 enable=") + pcValue);
        size_t un = nSend_++;
        return un < h_.vSendResults.size() ? h_.vSendResults[un] : 0;
    }

    // A command line; its outcome is the one the host gives to commands of
    // its kind (the fuzzer's choice, by role).
    int32_t command(const std::string &sCmd) {
        x_.vEvents.push_back("spawn " + commands::role(sCmd));
        fake::SpawnOutcome xOut = fnOutcome_(commands::role(sCmd));
        return (xOut.nReturn != 0 || xOut.nExitStatus != 0) ? -1 : 0;
    }

    // A step of the stop known by what it does.
    int32_t step(const std::string &sRole) {
        fake::SpawnOutcome xOut = stepOutcome(sRole);
        return (xOut.nReturn != 0 || xOut.nExitStatus != 0) ? -1 : 0;
    }
    fake::SpawnOutcome stepOutcome(const std::string &sRole) {
        x_.vEvents.push_back("spawn " + sRole);
        return fnOutcome_(sRole);
    }

    // What stands at the configuration's path.
    bool confIsOther() const {
        auto it = h_.mFiles.find(paths::kConf);
        return it != h_.mFiles.end() && !it->second.bRegular;
    }

    int32_t setLine(const char *pcKey, const std::string &sName) {
        if (!shapes::isInterfaceName(sName) || confIsOther())
            return -1;
        return command(commands::setLine(pcKey, sName));
    }

    int32_t setAllow(const std::string &sAddress, const std::string &sMask) {
        if (confIsOther())
            return -1;
        // A mask that cannot describe a LAN: the address with the fallback
        // prefix.
        uint32_t unMask = 0;
        bool bLan = dotted(sMask, &unMask) && prefixOf(sMask) != 24;
        bLan = bLan || sMask == "255.255.255.0";
        struct in_addr x {};
        x.s_addr = inet_addr(sAddress.c_str()) & (bLan ? inet_addr(sMask.c_str()) : htonl(0xFFFFFF00u));
        return command(commands::allowRule(std::string(inet_ntoa(x)) + "/" + std::to_string(prefixOf(sMask))));
    }

    // Before every launch a pid file that names no running miniupnpd goes:
    // a number whose /proc entry is a miniupnpd not exited (state Z or X)
    // keeps it; a file that is no regular one, or cannot be read, stays.
    int32_t launch() {
        auto it = h_.mFiles.find(paths::kPidFile);
        if (!sGone_.count(paths::kPidFile) && it != h_.mFiles.end() && it->second.bRegular && !it->second.bReadFails) {
            const std::string &s = it->second.sText.substr(0, 31);
            size_t i = s.find_first_not_of(" \t");
            size_t j = s.find_first_not_of("0123456789", i == std::string::npos ? s.size() : i);
            std::string sPid = i == std::string::npos ? "" : s.substr(i, j - i);
            bool bOnlyBlanksAfter = s.find_first_not_of(" \t\r\n", j) == std::string::npos;
            bool bRunning = false;
            if (!sPid.empty() && bOnlyBlanksAfter && sPid.size() <= 8) {
                std::string sProc = "/proc/" + std::to_string(std::stoul(sPid));
                auto itComm = h_.mFiles.find(sProc + "/comm");
                auto itStat = h_.mFiles.find(sProc + "/stat");
                if (itComm != h_.mFiles.end() && itStat != h_.mFiles.end() && itComm->second.sText == "miniupnpd\n") {
                    const std::string &sStat = itStat->second.sText;
                    size_t unClose = sStat.rfind(')');
                    bRunning = unClose != std::string::npos && unClose + 2 < sStat.size() &&
                               sStat[unClose + 1] == ' ' && sStat[unClose + 2] != 'Z' && sStat[unClose + 2] != 'X';
                }
            }
            if (!bRunning) {
                x_.vEvents.push_back(std::string("unlink ") + paths::kPidFile);
                if (!h_.sUnlinkFails.count(paths::kPidFile))
                    sGone_.insert(paths::kPidFile);
            }
        }
        return command(paths::kLaunchLine);
    }

    // The pipe's text as fgets hands it over: lines of 1023 characters at
    // most, each seen up to its first zero byte; f sees each piece and
    // whether it began a line.
    template <class F>
    void pipeLines(const std::string &sText, F f) {
        size_t i = 0;
        bool bLineStart = true;
        while (i < sText.size()) {
            size_t unEnd = sText.find('\n', i);
            size_t unLen = unEnd == std::string::npos ? sText.size() - i : unEnd - i + 1;
            if (unLen > 1023)
                unLen = 1023;
            std::string sPiece = sText.substr(i, unLen);
            i += unLen;
            std::string sSeen(sPiece.c_str());
            if (!f(sSeen, bLineStart))
                return;
            bLineStart = sSeen.find('\n') != std::string::npos;
        }
    }

    std::string readBack() {
        if (confIsOther())
            return "";  // never read: it could block
        x_.vEvents.push_back("popen " + commands::kReadBack + " r");
        if (!h_.oReadBack)
            return "";
        std::string sName;
        pipeLines(*h_.oReadBack, [&sName](const std::string &sLine, bool) {
            if (sLine.find("ext_ifname=") == std::string::npos)
                return true;
            sName = sLine.substr(sLine.find('=') + 1);
            sName = sName.substr(0, sName.find('\n'));
            return false;
        });
        x_.vEvents.push_back("pclose");
        return sName;
    }

    // The daemon's own options as it reads them: pieces of the file of at
    // most 1023 bytes or up to a line feed, each up to its first zero
    // byte; blanks around the key and the value; "#" a comment; the later
    // setting counts. Refused, and a failure of the stop: a name that is
    // empty, longer than 31 characters, holds a control byte or begins with
    // a hyphen; a lease file path with a control byte or longer than 255.
    struct Options {
        std::map<std::string, std::string> mValue;  // taken
        bool bFailed = false;
    };

    Options readOptions() const {
        Options x;
        auto it = h_.mFiles.find(paths::kConf);
        if (it == h_.mFiles.end())
            return x;
        if (!it->second.bRegular || it->second.bReadFails) {
            x.bFailed = true;
            return x;
        }
        static const char *const kKeys[] = {"upnp_table_name", "upnp_nat_table_name",        "upnp_forward_chain",
                                            "upnp_nat_chain",  "upnp_nat_postrouting_chain", "lease_file"};
        const std::string &sFile = it->second.sText;
        std::set<std::string> sRefused;
        for (size_t i = 0; i < sFile.size();) {
            size_t unEnd =
                std::min(sFile.find('\n', i) == std::string::npos ? sFile.size() : sFile.find('\n', i) + 1, i + 1023);
            std::string sPiece = sFile.substr(i, unEnd - i);
            i = unEnd;
            sPiece = sPiece.substr(0, std::min(sPiece.find('\0'), sPiece.find('\n')));
            // The module keeps 319 bytes of a piece: an option on a longer
            // one is refused rather than taken cut.
            const bool bLong = sPiece.size() > 319;
            const char *pcBlank = " \t\n\v\f\r";
            size_t b = sPiece.find_first_not_of(pcBlank);
            if (b == std::string::npos || sPiece[b] == '#')
                continue;
            size_t unEq = sPiece.find('=', b);
            if (unEq == std::string::npos)
                continue;
            std::string sKey = sPiece.substr(b, unEq - b);
            sKey.erase(sKey.find_last_not_of(pcBlank) + 1);
            std::string sValue = sPiece.substr(unEq + 1);
            sValue.erase(0, sValue.find_first_not_of(pcBlank) == std::string::npos ? sValue.size()
                                                                                   : sValue.find_first_not_of(pcBlank));
            sValue.erase(sValue.find_last_not_of(pcBlank) + 1);
            if (std::find(std::begin(kKeys), std::end(kKeys), sKey) == std::end(kKeys))
                continue;
            bool bControl = std::any_of(sValue.begin(), sValue.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
            bool bTaken = !bLong && (sKey == "lease_file"
                                         ? sValue.size() <= 255 && !bControl
                                         : !sValue.empty() && sValue.size() <= 31 && sValue[0] != '-' && !bControl);
            if (bTaken) {
                x.mValue[sKey] = sValue;
                sRefused.erase(sKey);
            } else {
                x.mValue.erase(sKey);
                sRefused.insert(sKey);
            }
        }
        x.bFailed = !sRefused.empty();
        refused_ = sRefused;
        return x;
    }

    bool hasTool(const char *pc) const { return h_.sTools.count(pc) != 0; }

    // nft can be given a letter, "_" or "." first, then letters, digits and
    // "/-_.".
    static bool isNftName(const std::string &s) {
        if (s.empty() || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_' || s[0] == '.'))
            return false;
        return std::all_of(s.begin(), s.end(), [](char c) {
            return isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.';
        });
    }

    // Every chain flushed with every tool there is, each even when another
    // failed; then the tracked flows of the lease file's mappings. -1 when
    // a step failed or a name could not be given.
    int32_t closeFirewall(const Options &xOpt) {
        auto fnName = [&](const char *pcKey, const char *pcDefault) -> std::optional<std::string> {
            if (refused_.count(pcKey))
                return std::nullopt;
            auto it = xOpt.mValue.find(pcKey);
            return it != xOpt.mValue.end() ? it->second : std::string(pcDefault);
        };
        int32_t nResult = 0;
        bool bIptNftTables = true;
        const bool bLease = xOpt.mValue.count("lease_file") && !xOpt.mValue.at("lease_file").empty();
        if (hasTool("nft")) {
            const std::pair<std::optional<std::string>, std::optional<std::string>> aPairs[] = {
                {fnName("upnp_table_name", "filter"), fnName("upnp_forward_chain", "miniupnpd")},
                {fnName("upnp_nat_table_name", "filter"), fnName("upnp_nat_chain", "prerouting_miniupnpd")},
                {fnName("upnp_nat_table_name", "filter"),
                 fnName("upnp_nat_postrouting_chain", "postrouting_miniupnpd")},
            };
            bool bAny = false;
            for (const auto &[oTable, oChain] : aPairs) {
                if (!oTable || !oChain)
                    continue;
                if (!isNftName(*oTable) || !isNftName(*oChain)) {
                    nResult = -1;
                    continue;
                }
                bAny = true;
            }
            if (bAny && !hasTool("iptables-nft") && step("flush nft") != 0)
                nResult = -1;
            // Asked about iptables-nft, the nft line adds 2 to its exit
            // status where iptables-nft's tables are there; a status it
            // cannot give (not 0 to 3, or not started) says they may be.
            if (bAny && hasTool("iptables-nft")) {
                fake::SpawnOutcome xOut = stepOutcome("flush nft");
                const bool bTold = xOut.nReturn == 0 && xOut.nExitStatus >= 0 && xOut.nExitStatus <= 3;
                bIptNftTables = !bTold || (xOut.nExitStatus & 2) != 0;
                if (!bTold || (xOut.nExitStatus & 1) != 0)
                    nResult = -1;
            }
        }
        const bool bChains = fnName("upnp_forward_chain", "") || fnName("upnp_nat_chain", "") ||
                             fnName("upnp_nat_postrouting_chain", "");
        bool bVariant = false;
        for (const char *pcTool : {"iptables-nft", "iptables-legacy"}) {
            if (!hasTool(pcTool))
                continue;
            bVariant = true;
            if (std::string(pcTool) == "iptables-nft" && !bIptNftTables)
                continue;  // nft saw none of its tables
            if (bChains && step(std::string("flush ") + pcTool) != 0)
                nResult = -1;
        }
        if (!bVariant && hasTool("iptables") && bChains && step("flush iptables") != 0)
            nResult = -1;
        if (hasTool("conntrack") && bLease) {
            auto it = h_.mFiles.find(xOpt.mValue.at("lease_file"));
            if (sGone_.count(xOpt.mValue.at("lease_file")))
                it = h_.mFiles.end();
            if (it != h_.mFiles.end() && (!it->second.bRegular || it->second.bReadFails)) {
                nResult = -1;
            } else if (it != h_.mFiles.end() && hasLeaseEntry(it->second.sText) &&
                       step("flows of the lease file") != 0) {
                nResult = -1;
            }
        }
        return nResult;
    }

    // A lease line "TCP|UDP:EXT:ADDR:PORT:...", its numbers numbers.
    static bool hasLeaseEntry(const std::string &sText) {
        std::istringstream ss(sText);
        for (std::string s; std::getline(ss, s);) {
            std::vector<std::string> v;
            size_t i = 0;
            for (int n = 0; n < 4; ++n) {
                size_t j = s.find(':', i);
                if (j == std::string::npos)
                    break;
                v.push_back(s.substr(i, j - i));
                i = j + 1;
            }
            auto fnDigits = [](const std::string &x, size_t unMax) {
                return !x.empty() && x.size() <= unMax && x.find_first_not_of("0123456789") == std::string::npos;
            };
            if (v.size() == 4 && (v[0] == "TCP" || v[0] == "UDP") && fnDigits(v[1], 5) && fnDigits(v[3], 5) &&
                !v[2].empty() && v[2].size() <= 15 && v[2].find_first_not_of("0123456789.") == std::string::npos)
                return true;
        }
        return false;
    }

    struct Stop {
        int32_t nStatus = 0;
        bool bAnnounced = false;
        bool bAlive = false;
        bool bClosed = true;
    };

    // "false", the kill, and whatever it gave the daemon's chains and flows
    // closed; its pid file removed when the kill succeeded, and its lease
    // file when switching off (bForget).
    Stop stop(bool bForget) {
        Stop x;
        x.nStatus = announce("false");
        if (x.nStatus != 0) {
            x.bAlive = true;
            return x;
        }
        x.bAnnounced = true;
        x_.vEvents.push_back("kill miniupnpd 9");
        const int32_t nKill = h_.nKillResult;
        x.bAlive = nKill != 0;
        Options xOpt = readOptions();
        int32_t nClosed = xOpt.bFailed ? -1 : 0;
        if (closeFirewall(xOpt) != 0)
            nClosed = -1;
        const bool bLease = bForget && xOpt.mValue.count("lease_file") && !xOpt.mValue.at("lease_file").empty();
        int32_t nFiles = 0;
        for (const std::string &sPath :
             {std::string(!x.bAlive ? paths::kPidFile : ""), bLease ? xOpt.mValue.at("lease_file") : std::string()}) {
            if (sPath.empty())
                continue;
            x_.vEvents.push_back("unlink " + sPath);
            if (h_.sUnlinkFails.count(sPath))
                nFiles = -1;
            else
                sGone_.insert(sPath);
        }
        x.bClosed = nClosed == 0;
        x.nStatus = nKill != 0 ? nKill : (nClosed != 0 || nFiles != 0 ? -1 : 0);
        return x;
    }

    int32_t start() {
        std::string sValue;
        if (int32_t n = readParam(paths::kWanObject, "ConnectionName", &sValue))
            return n;
        setLine("ext_ifname", sValue);
        if (int32_t n = readParam(paths::kLanObject, "Name", &sValue))
            return n;
        setLine("listening_ip", sValue);
        if (int32_t n = readParam(paths::kAddrObject, "IPAddress", &sValue))
            return n;
        std::string sAddress = sValue.substr(0, 15);
        if (int32_t n = readParam(paths::kAddrObject, "SubnetMask", &sValue))
            return n;
        setAllow(sAddress, sValue.substr(0, 15));
        if (int32_t n = announce("true"))
            return n;
        return launch();
    }

    // A daemon that may still run is not joined by a second; after a kill
    // the daemon comes back, and a step of the stop that failed is told.
    int32_t restart() {
        Stop x = stop(false);
        if (x.bAlive)
            return x.nStatus;
        announce("true");
        return launch() != 0 ? -1 : x.nStatus;
    }

    int32_t init() {
        bool bOn = false;
        int32_t n = readSwitch(&bOn);
        return n == 0 && bOn ? start() : n;
    }

    int32_t uninit() {
        announce("false");
        stop(false);
        return 0;
    }

    int32_t modify(const SlRequest &xRequest) {
        int32_t nStatus = 0;
        const ObjList *pxHead = xRequest.pxObjList;
        if (pxHead == nullptr)
            return 0;
        for (const ListLink *po = pxHead->xObjLink.pxNext; po != &pxHead->xObjLink; po = po->pxNext) {
            const ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(po);
            for (const ListLink *pp = pxObj->xParamList.pxNext; pp != &pxObj->xParamList; pp = pp->pxNext) {
                const ParamList *pxParam = HELP_PARAM_FROM_LINK(pp);
                if (pxParam->unParamId != 3)
                    continue;
                std::string sValue = fieldText(pxParam->sParamValue, sizeof pxParam->sParamValue, 1024);
                bool bWhole = strnlen(pxParam->sParamValue, sizeof pxParam->sParamValue) < sizeof pxParam->sParamValue;
                if (bWhole && isTrue(sValue))
                    nStatus = start();
                else if (bWhole && isFalse(sValue)) {
                    Stop x = stop(true);
                    if (x.bAnnounced && (x.bAlive || !x.bClosed))
                        nStatus = -1;
                } else
                    nStatus = -1;
            }
        }
        return nStatus;
    }

    int32_t get(const SlRequest &xRequest) {
        if (xRequest.pxObjList == nullptr)
            alloc(sizeof(ObjList));
        return -1;
    }

    // The last value of each wanted name in the notification, cut to unMax.
    std::vector<std::string> params(const SlRequest &xRequest, const std::vector<const char *> &vNames, size_t unMax) {
        std::vector<std::string> v(vNames.size());
        const ParamList *pxHead = xRequest.xNotifyMsg.pxParamList;
        if (pxHead == nullptr)
            return v;
        for (const ListLink *p = pxHead->xParamLink.pxNext; p != &pxHead->xParamLink; p = p->pxNext) {
            const ParamList *pxParam = HELP_PARAM_FROM_LINK(p);
            for (size_t i = 0; i < vNames.size(); ++i)
                if (fieldIs(pxParam->sParamName, sizeof pxParam->sParamName, vNames[i]))
                    v[i] = fieldText(pxParam->sParamValue, sizeof pxParam->sParamValue, unMax);
        }
        return v;
    }

    int32_t notify(const SlRequest &xRequest) {
        if (xRequest.pxObjList == nullptr)
            alloc(sizeof(ObjList));
        bool bOn = false;
        int32_t nStatus = readSwitch(&bOn);
        uint32_t unId = xRequest.xNotifyMsg.unNotifyId;
        if (nStatus != 0 || !bOn || (unId != 73 && unId != 90))
            return nStatus;
        if (unId == 73) {
            std::vector<std::string> v = params(xRequest, {"addrtype", "conn_ifname"}, 1023);
            if (v[0] != "DHCP" && v[0] != "PPPoE" && v[0] != "Static")
                return 0;
            std::string sOld = readBack();
            if (sOld.empty() || v[1].empty() || sOld == v[1])
                return 0;
            setLine("ext_ifname", v[1]);
            return restart();
        }
        std::vector<std::string> v =
            params(xRequest, {"old_ipaddr", "new_ipaddr", "old_subnetmask", "new_subnetmask"}, 15);
        if (v[0] == v[1] && v[2] == v[3])
            return 0;
        setAllow(v[1], v[3]);
        return restart();
    }

    const fake::Host &h_;
    std::function<fake::SpawnOutcome(const std::string &)> fnOutcome_;
    Expectation x_;
    mutable std::set<std::string> refused_;
    std::set<std::string> sGone_;  // paths the module has removed
    int nAlloc_ = 0;
    int nDb_ = 0;
    size_t nSend_ = 0;
};

// The host events the model speaks of, in order; the stop's lines by what
// they do, and a step that took two lines (too long for one) as one.
inline std::vector<std::string> observed(const fake::Host &h) {
    std::vector<std::string> v;
    for (const std::string &s : h.vEvents) {
        if (s.rfind("spawn ", 0) == 0) {
            std::string sRole = "spawn " + commands::role(s.substr(6));
            bool bStep = sRole.rfind("spawn flush ", 0) == 0 || sRole == "spawn flows of the lease file";
            if (!(bStep && !v.empty() && v.back() == sRole))
                v.push_back(sRole);
        } else if (s.rfind("calloc ", 0) == 0 || s.rfind("db", 0) == 0 || s.rfind("notify ", 0) == 0 ||
                   s.rfind("kill ", 0) == 0 || s.rfind("popen ", 0) == 0 || s == "pclose" ||
                   s.rfind("unlink ", 0) == 0) {
            v.push_back(s);
        }
    }
    return v;
}

}  // namespace model
