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
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "closer_model.h"
#include "command_lines.h"
#include "fake_host.h"
#include "shapes.h"
#include "test_paths.h"

namespace model {

struct Expectation {
    std::vector<std::string> vEvents;
    int32_t nStatus = 0;
    // Files the request changes: their text after it (nullopt: removed).
    std::map<std::string, std::optional<std::string>> mFilesAfter;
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
    Model(const fake::Host &h, std::function<fake::SpawnOutcome(const std::string &)> fnOutcome,
          const Meanings &mMeanings)
        : h_(h), fnOutcome_(std::move(fnOutcome)), kNow_(fake::kernel()), mNow_(mMeanings) {}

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
        return Expectation{x_.vEvents, nStatus, x_.mFilesAfter};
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
    // What the pid file names: nothing that can tell (none, no regular
    // file, unreadable), a running daemon, or a stale one.
    enum class PidFile { kUnknown, kDaemon, kStale };
    PidFile pidFileNames() const {
        auto it = h_.mFiles.find(paths::kPidFile);
        if (sGone_.count(paths::kPidFile) || it == h_.mFiles.end() || !it->second.bRegular || it->second.bReadFails)
            return PidFile::kUnknown;
        const std::string &s = it->second.sText.substr(0, 31);
        size_t i = s.find_first_not_of(" \t");
        size_t j = s.find_first_not_of("0123456789", i == std::string::npos ? s.size() : i);
        std::string sPid = i == std::string::npos ? "" : s.substr(i, j - i);
        bool bOnlyBlanksAfter = s.find_first_not_of(" \t\r\n", j) == std::string::npos;
        if (!sPid.empty() && bOnlyBlanksAfter && sPid.size() <= 8 && runningDaemon(std::stoul(sPid)))
            return PidFile::kDaemon;
        return PidFile::kStale;
    }

    // A process that is a miniupnpd and has not exited.
    bool runningDaemon(unsigned long unPid) const {
        std::string sProc = "/proc/" + std::to_string(unPid);
        auto itComm = h_.mFiles.find(sProc + "/comm");
        auto itStat = h_.mFiles.find(sProc + "/stat");
        if (itComm == h_.mFiles.end() || itStat == h_.mFiles.end() || itComm->second.sText != "miniupnpd\n")
            return false;
        const std::string &sStat = itStat->second.sText;
        size_t unClose = sStat.rfind(')');
        return unClose != std::string::npos && unClose + 2 < sStat.size() && sStat[unClose + 1] == ' ' &&
               sStat[unClose + 2] != 'Z' && sStat[unClose + 2] != 'X';
    }

    // A miniupnpd runs, whatever its pid file says.
    bool daemonRuns() const {
        for (const auto &[sPath, xFile] : h_.mFiles) {
            unsigned long unPid = 0;
            char acRest[8] = {};
            if (sscanf(sPath.c_str(), "/proc/%lu/%7s", &unPid, acRest) == 2 && std::string(acRest) == "comm" &&
                runningDaemon(unPid))
                return true;
        }
        return false;
    }

    int32_t launch() {
        auto it = h_.mFiles.find(paths::kPidFile);
        // A FIFO, folder or device there would hold the daemon: no launch.
        if (!sGone_.count(paths::kPidFile) && it != h_.mFiles.end() && !it->second.bRegular)
            return -1;
        if (pidFileNames() == PidFile::kStale) {
            x_.vEvents.push_back(std::string("unlink ") + paths::kPidFile);
            if (!h_.sUnlinkFails.count(paths::kPidFile))
                sGone_.insert(paths::kPidFile);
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
    // empty, longer than 255 bytes (what nftables takes) or holds a control
    // byte; a lease file path with a control byte or longer than 255. A
    // relative lease file is the daemon's from "/".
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
                                            "upnp_nat_chain",  "upnp_nat_postrouting_chain", "lease_file",
                                            "lease_file6"};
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
            const bool bLease = sKey.rfind("lease_file", 0) == 0;
            bool bTaken = !bLong && (bLease ? sValue.size() <= 255 && !bControl
                                            : !sValue.empty() && sValue.size() <= 255 && !bControl);
            if (bTaken) {
                // The daemon opens a relative lease file from "/".
                x.mValue[sKey] = bLease && !sValue.empty() && sValue[0] != '/' ? "/" + sValue : sValue;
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

    struct Stop {
        int32_t nStatus = 0;
        bool bAnnounced = false;
        bool bAlive = false;
        bool bClosed = true;
    };

    // The daemon's chains in the stop's order (its own in inet, then those
    // iptables-nft makes), each with the names its file gives or their
    // defaults; a refused name leaves its chain out.
    std::vector<CloserModel::Place> places(const Options &xOpt) const {
        auto fnName = [&](const char *pcKey, const char *pcDefault) -> std::optional<std::string> {
            if (refused_.count(pcKey))
                return std::nullopt;
            auto it = xOpt.mValue.find(pcKey);
            return it != xOpt.mValue.end() ? it->second : std::string(pcDefault);
        };
        struct Row {
            uint8_t ucFamily;
            std::optional<std::string> oTable, oChain;
            bool bListed;
            int nRole;
        };
        const Row aRows[] = {
            {1, fnName("upnp_table_name", "filter"), fnName("upnp_forward_chain", "miniupnpd"), true, 0},
            {1, fnName("upnp_nat_table_name", "filter"), fnName("upnp_nat_chain", "prerouting_miniupnpd"), true, 1},
            {1, fnName("upnp_nat_table_name", "filter"), fnName("upnp_nat_postrouting_chain", "postrouting_miniupnpd"),
             true, 2},
            {2, std::string("filter"), fnName("upnp_forward_chain", "MINIUPNPD"), false, 0},
            {2, std::string("nat"), fnName("upnp_nat_chain", "MINIUPNPD"), true, 1},
            {2, std::string("nat"), fnName("upnp_nat_postrouting_chain", "MINIUPNPD-POSTROUTING"), true, 2},
            {10, std::string("filter"), fnName("upnp_forward_chain", "MINIUPNPD"), true, 0},
        };
        std::vector<CloserModel::Place> v;
        for (const Row &x : aRows)
            if (x.oTable && x.oChain)
                v.push_back({x.ucFamily, *x.oTable, *x.oChain, x.bListed, x.nRole});
        return v;
    }

    // What stands at a path now: as the host had it, or as the request
    // has left it.
    std::optional<fake::File> fileNow(const std::string &sPath) const {
        return CloserModel::fileAt(h_, x_.mFilesAfter, sPath);
    }

    std::optional<std::string> leaseFile(const Options &xOpt, const char *pcKey) const {
        auto it = xOpt.mValue.find(pcKey);
        if (it == xOpt.mValue.end() || it->second.empty())
            return std::nullopt;
        return it->second;
    }

    // "false", the kill, and whatever it gave the daemon's chains closed,
    // its lease file kept to what its rules confirm (or, switching off,
    // removed with the pinholes' file) and its pid file removed after a
    // successful kill.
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
        CloserModel xCloser{h_, kNow_, mNow_, x_.vEvents, {}, {}};
        int32_t nLeases = 0;
        const std::optional<std::string> oLeases = bForget ? std::nullopt : leaseFile(xOpt, "lease_file");
        if (xCloser.close(places(xOpt), oLeases, oLeases ? fileNow(*oLeases) : std::nullopt, &x_.mFilesAfter, &nLeases,
                          x.bAlive) != 0)
            nClosed = -1;
        int32_t nFiles = nLeases;
        for (const std::optional<std::string> &oPath :
             {!x.bAlive ? std::optional<std::string>(paths::kPidFile) : std::nullopt,
              bForget ? leaseFile(xOpt, "lease_file") : std::nullopt,
              bForget ? leaseFile(xOpt, "lease_file6") : std::nullopt}) {
            if (!oPath)
                continue;
            x_.vEvents.push_back("unlink " + *oPath);
            if (h_.sUnlinkFails.count(*oPath)) {
                nFiles = -1;
            } else {
                sGone_.insert(*oPath);
                x_.mFilesAfter[*oPath] = std::nullopt;
            }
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
        // A daemon may have ended without the stop: its lease file (as its
        // clients' descriptions wrote it) is kept to what the rules confirm,
        // and where its pid file stands and no miniupnpd runs, its rules are
        // flushed and their flows ended; no daemon starts while an unkept
        // file stands. A step of the closing that failed is only logged.
        Options xOpt = readOptions();
        auto itPid = h_.mFiles.find(paths::kPidFile);
        const bool bDied =
            !sGone_.count(paths::kPidFile) && itPid != h_.mFiles.end() && itPid->second.bRegular && !daemonRuns();
        CloserModel xCloser{h_, kNow_, mNow_, x_.vEvents, {}, {}};
        const std::optional<std::string> oLeases = leaseFile(xOpt, "lease_file");
        const std::optional<fake::File> oFile = oLeases ? fileNow(*oLeases) : std::nullopt;
        std::optional<std::string> oKeep;
        if (oFile && !xCloser.stampTaken(*oLeases, *oFile, &x_.mFilesAfter))
            oKeep = oLeases;
        int32_t nLeases = 0;
        if (oKeep || bDied)
            (void)xCloser.close(places(xOpt), oKeep, oFile, &x_.mFilesAfter, &nLeases, false, false, bDied);
        if (nLeases != 0) {
            const std::optional<fake::File> oAfter = fileNow(*oLeases);
            if (oAfter && oAfter->bRegular)
                return -1;
        }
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
    fake::Kernel kNow_;  // the kernel as the request leaves it
    Meanings mNow_;
    Expectation x_;
    mutable std::set<std::string> refused_;
    std::set<std::string> sGone_;  // paths the module has removed
    int nAlloc_ = 0;
    int nDb_ = 0;
    size_t nSend_ = 0;
};

// The host events the model speaks of, in order; the command lines by what
// they do.
inline std::vector<std::string> observed(const fake::Host &h) {
    std::vector<std::string> v;
    for (const std::string &s : h.vEvents) {
        if (s.rfind("spawn ", 0) == 0) {
            v.push_back("spawn " + commands::role(s.substr(6)));
        } else if (s.rfind("calloc ", 0) == 0 || s.rfind("db", 0) == 0 || s.rfind("notify ", 0) == 0 ||
                   s.rfind("kill ", 0) == 0 || s.rfind("popen ", 0) == 0 || s == "pclose" ||
                   s.rfind("unlink ", 0) == 0 || s.rfind("netlink ", 0) == 0 || s.rfind("create ", 0) == 0 ||
                   s.rfind("rename ", 0) == 0) {
            v.push_back(s);
        }
    }
    return v;
}

}  // namespace model
