// SPDX-License-Identifier: MIT
// What the module must do with a request, worked out by the fuzzer from
// the request and the recording host's scripted answers alone: the host
// calls in their order (allocations, database reads, announcements,
// commands, kills, pipes) and the status the Parts and their mends give.
// It shares no code with the module.
#pragma once

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <deque>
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
    explicit Model(const fake::Host &h, std::deque<fake::SpawnOutcome> qSpawns) : h_(h), qSpawns_(std::move(qSpawns)) {}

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

    int32_t command(const std::string &sCmd) {
        x_.vEvents.push_back("spawn " + sCmd);
        fake::SpawnOutcome xOut{};
        if (!qSpawns_.empty()) {
            xOut = qSpawns_.front();
            qSpawns_.pop_front();
        }
        return (xOut.nReturn != 0 || xOut.nExitStatus != 0) ? -1 : 0;
    }

    int32_t setLine(const char *pcKey, const std::string &sName) {
        if (!shapes::isInterfaceName(sName))
            return -1;
        return command(commands::setLine(pcKey, sName));
    }

    int32_t setAllow(const std::string &sAddress, const std::string &sMask) {
        struct in_addr x {};
        x.s_addr = inet_addr(sAddress.c_str()) & inet_addr(sMask.c_str());
        return command(commands::allowRule(std::string(inet_ntoa(x)) + "/" + std::to_string(prefixOf(sMask))));
    }

    int32_t launch() { return command(paths::kLaunchLine); }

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

    int32_t flush() {
        static const char *const kKeys[] = {"upnp_table_name", "upnp_nat_table_name", "upnp_forward_chain",
                                            "upnp_nat_chain", "upnp_nat_postrouting_chain"};
        std::string asValue[5];
        bool abSet[5] = {}, abRefused[5] = {};
        x_.vEvents.push_back("popen " + commands::kReadOptions + " r");
        if (h_.oOptions) {
            pipeLines(*h_.oOptions, [&](const std::string &sLine, bool bLineStart) {
                if (!bLineStart)
                    return true;
                size_t i = sLine.find_first_not_of(" \t");
                for (int k = 0; k < 5 && i != std::string::npos; ++k) {
                    if (sLine.compare(i, strlen(kKeys[k]), kKeys[k]) != 0)
                        continue;
                    size_t j = sLine.find_first_not_of(" \t", i + strlen(kKeys[k]));
                    if (j == std::string::npos || sLine[j] != '=')
                        continue;
                    size_t v = sLine.find_first_not_of(" \t", j + 1);
                    std::string sValue = v == std::string::npos ? "" : sLine.substr(v);
                    while (!sValue.empty() && std::string("\n\r \t").find(sValue.back()) != std::string::npos)
                        sValue.pop_back();
                    abSet[k] = true;
                    abRefused[k] = !shapes::isFirewallName(sValue);
                    asValue[k] = sValue;
                    break;
                }
                return true;
            });
            x_.vEvents.push_back("pclose");
        }
        auto fnName = [&](int k, const char *pcDefault) -> std::string {
            if (abRefused[k])
                return "";
            return abSet[k] ? asValue[k] : std::string(pcDefault ? pcDefault : "");
        };
        auto fnCalls = [](const std::vector<std::pair<std::string, std::string>> &v) {
            std::string s;
            for (const auto &[sTable, sChain] : v)
                if (!sTable.empty() && !sChain.empty())
                    s += (s.empty() ? "" : " && ") + std::string("f ") + sTable + " " + sChain;
            return s;
        };
        int32_t nResult = 0;
        std::string sNft = fnCalls({{fnName(0, "filter"), fnName(2, "miniupnpd")},
                                    {fnName(1, "filter"), fnName(3, "prerouting_miniupnpd")},
                                    {fnName(1, "filter"), fnName(4, "postrouting_miniupnpd")}});
        if (!sNft.empty() && command(commands::flushNft(sNft)) != 0)
            nResult = -1;
        std::string sIpt = fnCalls({{"filter", fnName(2, "MINIUPNPD")},
                                    {"nat", fnName(3, "MINIUPNPD")},
                                    {"nat", fnName(4, "MINIUPNPD-POSTROUTING")}});
        if (!sIpt.empty() && command(commands::flushIptables(sIpt)) != 0)
            nResult = -1;
        for (bool b : abRefused)
            if (b)
                nResult = -1;
        return nResult;
    }

    int32_t stop() {
        int32_t n = announce("false");
        if (n != 0)
            return n;
        x_.vEvents.push_back("kill miniupnpd 9");
        if (h_.nKillResult != 0)
            return h_.nKillResult;
        int32_t nFlush = flush();
        int32_t nPid = command(commands::kRemovePidFile);
        return (nFlush != 0 || nPid != 0) ? -1 : 0;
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

    int32_t restart() {
        int32_t n = stop();
        if (n != 0)
            return n;
        announce("true");
        return launch() != 0 ? -1 : 0;
    }

    int32_t init() {
        bool bOn = false;
        int32_t n = readSwitch(&bOn);
        return n == 0 && bOn ? start() : n;
    }

    int32_t uninit() {
        announce("false");
        stop();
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
                else if (bWhole && isFalse(sValue))
                    stop();
                else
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
    std::deque<fake::SpawnOutcome> qSpawns_;
    Expectation x_;
    int nAlloc_ = 0;
    int nDb_ = 0;
    size_t nSend_ = 0;
};

// The host events the model speaks of, in order.
inline std::vector<std::string> observed(const fake::Host &h) {
    std::vector<std::string> v;
    for (const std::string &s : h.vEvents)
        if (s.rfind("calloc ", 0) == 0 || s.rfind("db", 0) == 0 || s.rfind("notify ", 0) == 0 ||
            s.rfind("spawn ", 0) == 0 || s.rfind("kill ", 0) == 0 || s.rfind("popen ", 0) == 0 || s == "pclose")
            v.push_back(s);
    return v;
}

}  // namespace model
