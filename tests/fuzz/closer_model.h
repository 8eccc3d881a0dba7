// SPDX-License-Identifier: MIT
// The fuzzer's own account of the stop's closing, written from the issue
// that asked for it, not from the module: the daemon's chains listed and
// flushed through the kernel; a lease line kept only where a rule of the
// daemon's nat chain confirms it (protocol, external port and the target
// the rule shows), one per mapping, the first; only the flows of those
// mappings (translated to their target) and of the pinholes ended; names
// up to 255 bytes given as they are; a failure of any of it reported.
// The rules' meanings are those the fuzzer gave them when it made them.
#pragma once

#include <errno.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "fake_kernel.h"

namespace model {

// What a rule the fuzzer made means.
struct Meaning {
    enum Kind { kNone, kDnat, kMasquerade, kPinhole } eKind = kNone;
    uint8_t ucProto = 6;
    uint16_t usExt = 0;  // DNAT: the external port; masquerade: the port given
    std::string sAddr;   // DNAT: the target; masquerade: the source; pinhole: the LAN host
    uint16_t usPort = 0;
    std::string sRemote;  // a pinhole's remote host, or empty
};
using Meanings = std::map<fake::ChainKey, std::vector<Meaning>>;

// It works on the model's own copy of the kernel and of the rules'
// meanings, which it changes as the stop changes the kernel.
struct CloserModel {
    const fake::Host &h;
    fake::Kernel &k;
    Meanings &mMeanings;
    std::vector<std::string> &vEvents;

    // What the stop may take a kernel's errno to mean: no such interface.
    static bool unavailable(int n) {
        return n == EINVAL || n == EOPNOTSUPP || n == EPROTONOSUPPORT || n == EAFNOSUPPORT;
    }

    using Key = std::pair<uint8_t, uint16_t>;
    struct Target {
        std::string sAddr;
        uint16_t usPort;
    };
    std::map<Key, std::optional<Target>> mMapped;  // the first rule of each key
    std::set<std::tuple<uint8_t, std::string, uint16_t, std::string>> sPinholes;

    struct Place {
        uint8_t ucFamily;
        std::string sTable, sChain;
        bool bListed;
        int nRole;  // 0 forward, 1 nat, 2 postrouting
    };

    void take(const Place &x) {
        auto it = mMeanings.find(fake::ChainKey{x.ucFamily, x.sTable, x.sChain});
        if (it == mMeanings.end())
            return;
        for (const Meaning &m : it->second) {
            if (x.nRole == 1 && m.eKind == Meaning::kDnat)
                mMapped.emplace(Key{m.ucProto, m.usExt}, Target{m.sAddr, m.usPort});
            if (x.nRole == 0 && m.eKind == Meaning::kPinhole)
                sPinholes.insert({m.ucProto, m.sAddr, m.usPort, m.sRemote});
        }
    }

    // The kernel's answer to a request of nftables, as its log shows it.
    int nftError(const std::map<fake::ChainKey, int> &mErrors, const Place &x) const {
        auto it = mErrors.find(fake::ChainKey{x.ucFamily, x.sTable, x.sChain});
        return it == mErrors.end() ? 0 : it->second;
    }

    std::string name(const Place &x) const {
        return std::string(x.ucFamily == 1 ? "inet" : x.ucFamily == 2 ? "ip" : "ip6") + " " + x.sTable + " " + x.sChain;
    }

    // A lease line's head: TCP or UDP, the external port, then the LAN
    // host and its port (a newer daemon puts the remote host, an address
    // or nothing, before them), a time stamp, and the description after a
    // colon. Numbers in their plain form only.
    static bool port(const std::string &s, uint16_t *pus) {
        if (s.empty() || s.size() > 5 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long ul = std::stoul(s);
        *pus = static_cast<uint16_t>(ul);
        return ul >= 1 && ul <= 65535;
    }
    static bool address(const std::string &s) {
        int nParts = 0;
        size_t i = 0;
        for (; nParts < 4; ++nParts) {
            size_t j = s.find('.', i);
            std::string sPart = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (sPart.empty() || sPart.size() > 3 || sPart.find_first_not_of("0123456789") != std::string::npos ||
                (sPart.size() > 1 && sPart[0] == '0') || std::stoi(sPart) > 255)
                return false;
            if (j == std::string::npos)
                return nParts == 3;
            i = j + 1;
        }
        return false;
    }
    static bool lease(const std::string &sLine, Key *pxKey, Target *pxTarget) {
        std::vector<std::string> v;
        size_t i = 0;
        for (int n = 0; n < 6; ++n) {
            size_t j = sLine.find(':', i);
            if (j == std::string::npos)
                break;
            v.push_back(sLine.substr(i, j - i));
            i = j + 1;
        }
        if (v.size() < 5)
            return false;
        uint16_t usExt = 0, usPort = 0;
        const bool bSix = !v[3].empty() && v[3].find_first_not_of("0123456789") == std::string::npos;
        const size_t unAddr = bSix ? 2 : 3;
        if (!bSix && (v.size() < 6 || (!v[2].empty() && !address(v[2]))))
            return false;
        const std::string &sStamp = v[unAddr + 2];
        if ((v[0] != "TCP" && v[0] != "UDP") || !port(v[1], &usExt) || !address(v[unAddr]) ||
            !port(v[unAddr + 1], &usPort) || sStamp.empty() || sStamp.size() > 20 ||
            sStamp.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // The head the stop reads is 96 bytes: a description must begin in it.
        size_t unHead = 0;
        for (size_t n = 0, at = 0; n <= unAddr + 2; ++n)
            at = sLine.find(':', at) + 1, unHead = at;
        if (unHead > 96)
            return false;
        *pxKey = Key{static_cast<uint8_t>(v[0] == "TCP" ? 6 : 17), usExt};
        *pxTarget = Target{v[unAddr], usPort};
        return true;
    }

    // The lease file rewritten to its confirmed lines. Its result; the
    // file's text after it in *psAfter (nullopt: removed, or left).
    int32_t keepLeases(const std::string &sPath, const std::optional<fake::File> &oFile,
                       std::optional<std::string> *poAfter, bool *pbLeft) {
        *pbLeft = true;
        if (!oFile)
            return 0;
        if (!oFile->bRegular)
            return -1;
        if (!oFile->bReadFails) {
            std::vector<std::string> vLines;
            const std::string &s = oFile->sText;
            for (size_t i = 0; i < s.size();) {
                size_t j = s.find('\n', i);
                vLines.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i + 1));
                i = j == std::string::npos ? s.size() : j + 1;
            }
            std::set<Key> sLeased;
            std::string sKept;
            size_t unKept = 0;
            for (const std::string &sLine : vLines) {
                Key xKey;
                Target xTarget;
                std::string sText = sLine.back() == '\n' ? sLine.substr(0, sLine.size() - 1) : sLine;
                if (!lease(sText, &xKey, &xTarget) || sLeased.count(xKey))
                    continue;
                auto itMap = mMapped.find(xKey);
                if (itMap == mMapped.end() || (itMap->second && (itMap->second->sAddr != xTarget.sAddr ||
                                                                 itMap->second->usPort != xTarget.usPort)))
                    continue;
                sLeased.insert(xKey);
                sKept += sLine;
                ++unKept;
            }
            if (unKept == vLines.size())
                return 0;
            const std::string sTemp = sPath + ".sl-new";
            vEvents.push_back("unlink " + sTemp);
            vEvents.push_back("create " + sTemp);
            if (!h.sCreateFails.count(sTemp)) {
                vEvents.push_back("rename " + sTemp + " " + sPath);
                *pbLeft = false;
                *poAfter = sKept;
                return 0;
            }
        }
        vEvents.push_back("unlink " + sPath);
        *pbLeft = h.sUnlinkFails.count(sPath) != 0;
        *poAfter = std::nullopt;
        return -1;
    }

    struct FlowIs {
        const CloserModel *px;
        bool operator()(const fake::Flow &f) const {
            if (f.ucFamily == 10) {
                return px->sPinholes.count({f.ucProto, f.sOrigDst, f.usOrigDport, ""}) ||
                       px->sPinholes.count({f.ucProto, f.sOrigDst, f.usOrigDport, f.sOrigSrc});
            }
            if ((f.unStatus & fake::kDstNat) == 0)
                return false;
            auto it = px->mMapped.find(Key{f.ucProto, f.usOrigDport});
            if (it == px->mMapped.end())
                return false;
            return !it->second || (it->second->sAddr == f.sReplySrc && it->second->usPort == f.usReplySport);
        }
    };

    // The flows of a family, dumped once (twice where the table changed
    // while it was read); -1 when a dump or a deletion failed, and
    // *pbDumpFailed when the table could not be read to its end.
    int32_t endFlows(uint8_t ucFamily, bool *pbDumpFailed) {
        int32_t nResult = 0;
        int *pnInterrupted = &k.nInterruptedDumps;
        std::vector<fake::Flow> &vLeft = k.vFlows;
        for (int nRound = 0; nRound < 2; ++nRound) {
            vEvents.push_back("netlink dump flows " + std::to_string(ucFamily));
            if (k.nDumpError != 0) {
                *pbDumpFailed = true;
                return unavailable(k.nDumpError) ? 0 : -1;
            }
            bool bAny = false;
            std::vector<fake::Flow> vNext;
            for (const fake::Flow &f : vLeft) {
                if (f.ucFamily != ucFamily) {
                    vNext.push_back(f);
                    continue;
                }
                bAny = true;
                if (!FlowIs{this}(f)) {
                    vNext.push_back(f);
                    continue;
                }
                if (k.nDeleteError != 0) {
                    vEvents.push_back("netlink delete flow ? failed");
                    nResult = -1;
                    vNext.push_back(f);
                } else {
                    vEvents.push_back("netlink delete flow " + f.sName);
                }
            }
            vLeft.swap(vNext);
            // The kernel marks the next dumps as changed while they ran; a
            // dump without a flow of the family carries no mark.
            const bool bMarked = *pnInterrupted > 0;
            if (bMarked)
                --*pnInterrupted;
            const bool bInterrupted = bMarked && bAny;
            if (!bInterrupted)
                return nResult;
            if (nRound == 1) {
                *pbDumpFailed = true;
                return -1;
            }
        }
        return nResult;
    }

    // Lists every chain of vPlaces while the kernel has nftables: 0, or -1
    // when the socket or a listing failed. Into *pvFlush those that hold a
    // rule or could not be listed (all of them while the daemon may run);
    // *pbNft false when the kernel proved to have no nftables.
    int32_t list(const std::vector<Place> &vPlaces, bool bAlive, std::vector<Place> *pvFlush, bool *pbNft) {
        int32_t nListed = 0;
        bool bNft = k.nSocketError == 0;
        if (k.nSocketError != 0 && !unavailable(k.nSocketError))
            nListed = -1;
        std::vector<Place> &vFlush = *pvFlush;
        for (const Place &x : vPlaces) {
            if (!bNft || !k.bNftables) {
                bNft = false;
                break;
            }
            vEvents.push_back("netlink list " + name(x));
            int nErr = nftError(k.mListErrors, x);
            auto it = k.mChains.find(fake::ChainKey{x.ucFamily, x.sTable, x.sChain});
            const bool bRules = it != k.mChains.end() && !it->second.empty();
            if (nErr != 0 && unavailable(nErr)) {
                bNft = false;
                continue;
            }
            if (nErr != 0)
                nListed = -1;
            else if (x.bListed)
                take(x);
            if (nErr != 0 || bRules || bAlive)
                vFlush.push_back(x);
        }
        if (bAlive && bNft && k.bNftables) {
            vFlush.clear();
            for (const Place &x : vPlaces)
                vFlush.push_back(x);
        }
        *pbNft = bNft;
        return nListed;
    }

    // What stands at a path: as the request has left it, else as the host
    // had it.
    static std::optional<fake::File> fileAt(const fake::Host &h,
                                            const std::map<std::string, std::optional<std::string>> &mAfter,
                                            const std::string &sPath) {
        auto itAfter = mAfter.find(sPath);
        if (itAfter != mAfter.end())
            return itAfter->second ? std::optional<fake::File>(fake::File{true, *itAfter->second, false})
                                   : std::nullopt;
        auto it = h.mFiles.find(sPath);
        return it != h.mFiles.end() ? std::optional<fake::File>(it->second) : std::nullopt;
    }

    // The lease file oLeases (oLeaseFile what stands there now) kept to
    // what the listed rules confirm: *pnLeases 0 or -1, and in *pmAfter
    // what the path holds when the keeping changed it. With bStamp a file
    // kept is stamped: beside it, PATH.sl-kept, a new file that holds the
    // state it is in (with the fake, what its bytes are).
    void keep(const std::optional<std::string> &oLeases, const std::optional<fake::File> &oLeaseFile,
              std::map<std::string, std::optional<std::string>> *pmAfter, int32_t *pnLeases, bool bStamp) {
        if (!oLeases)
            return;
        std::optional<std::string> oAfter;
        bool bLeft = true;
        *pnLeases = keepLeases(*oLeases, oLeaseFile, &oAfter, &bLeft);
        if (!bLeft)
            (*pmAfter)[*oLeases] = oAfter;
        const std::optional<fake::File> oNow = bLeft ? oLeaseFile : fileAt(h, *pmAfter, *oLeases);
        if (!bStamp || *pnLeases != 0 || !oNow || !oNow->bRegular)
            return;
        const std::string sStamp = *oLeases + ".sl-kept";
        vEvents.push_back("unlink " + sStamp);
        if (!h.sUnlinkFails.count(sStamp))
            (*pmAfter)[sStamp] = std::nullopt;
        vEvents.push_back("create " + sStamp);
        if (fileAt(h, *pmAfter, sStamp) || h.sCreateFails.count(sStamp))
            return;
        const std::string sText = fake::fileStamp(oNow->sText);
        (*pmAfter)[sStamp] = sText;
        if (h.oWriteRoom && sText.size() > *h.oWriteRoom) {  // not written whole: removed
            vEvents.push_back("unlink " + sStamp);
            (*pmAfter)[sStamp] = h.sUnlinkFails.count(sStamp) ? std::optional<std::string>("") : std::nullopt;
        }
    }

    // A stamp beside the lease file (what a stop kept) is taken: removed,
    // and true when the file is still in the state it names.
    bool stampTaken(const std::string &sLeases, const fake::File &xLeaseFile,
                    std::map<std::string, std::optional<std::string>> *pmAfter) {
        const std::string sStamp = sLeases + ".sl-kept";
        const std::optional<fake::File> oStamp = fileAt(h, *pmAfter, sStamp);
        if (!oStamp || !oStamp->bRegular)
            return false;
        vEvents.push_back("unlink " + sStamp);
        if (!h.sUnlinkFails.count(sStamp))
            (*pmAfter)[sStamp] = std::nullopt;
        // Its first 159 bytes are read, and seen up to a zero byte.
        std::string sKept = oStamp->sText.substr(0, 159);
        sKept = sKept.substr(0, sKept.find('\0'));
        return !oStamp->bReadFails && !oStamp->sText.empty() && xLeaseFile.bRegular &&
               sKept == fake::fileStamp(xLeaseFile.sText);
    }

    // The whole closing: 0, or -1 when a step failed. vPlaces are the
    // daemon's chains whose names were taken, in the stop's order.
    // oLeases: the lease file to keep to its confirmed lines, and what
    // stands there now. bAlive: the daemon may still run (and add rules).
    // bStamp: a file kept is stamped (a stop's). Without bFlush (before a
    // launch beside a running daemon) the listing and the keeping alone.
    int32_t close(const std::vector<Place> &vPlaces, const std::optional<std::string> &oLeases,
                  const std::optional<fake::File> &oLeaseFile,
                  std::map<std::string, std::optional<std::string>> *pmAfter, int32_t *pnLeases, bool bAlive,
                  bool bStamp = true, bool bFlush = true) {
        std::vector<Place> vFlush;
        bool bNft = false;
        int32_t nClosed = list(vPlaces, bAlive, &vFlush, &bNft);
        keep(oLeases, oLeaseFile, pmAfter, pnLeases, bStamp);
        if (!bFlush)
            return nClosed;
        bNft = k.nSocketError == 0 && k.bNftables && bNft;
        // One batch of them all; refused (a chain missing or refused), it
        // changes nothing and each is flushed by itself.
        auto fnCode = [&](const Place &x) {
            if (k.mChains.count(fake::ChainKey{x.ucFamily, x.sTable, x.sChain}) == 0)
                return ENOENT;
            return nftError(k.mFlushErrors, x);
        };
        auto fnFlushed = [&](const Place &x) {
            auto it = k.mChains.find(fake::ChainKey{x.ucFamily, x.sTable, x.sChain});
            if (it != k.mChains.end())
                it->second.clear();
            mMeanings.erase(fake::ChainKey{x.ucFamily, x.sTable, x.sChain});
        };
        int nFirst = 0;
        if (bNft && !vFlush.empty()) {
            for (const Place &x : vFlush)
                if (nFirst == 0)
                    nFirst = fnCode(x);
            for (const Place &x : vFlush) {
                const int n = fnCode(x);
                if (n == ENOENT)
                    vEvents.push_back("netlink flush? " + name(x));
                else if (n != 0)
                    vEvents.push_back("netlink flush failed " + name(x));
                else if (nFirst == 0)
                    vEvents.push_back("netlink flush " + name(x));
            }
            // One chain alone that is not there is nothing to flush.
            if (vFlush.size() == 1 && nFirst == ENOENT)
                nFirst = 0;
            if (nFirst == 0)
                for (const Place &x : vFlush)
                    fnFlushed(x);
            if (nFirst != 0 && unavailable(nFirst))
                bNft = false;
        }
        for (size_t i = 0; i < vFlush.size() && nFirst != 0 && bNft; ++i) {
            const Place &x = vFlush[i];
            const int n = fnCode(x);
            vEvents.push_back((n == ENOENT ? "netlink flush? "
                               : n != 0    ? "netlink flush failed "
                                           : "netlink flush ") +
                              name(x));
            if (n == ENOENT)
                continue;
            if (n != 0 && unavailable(n))
                bNft = false;
            else if (n != 0)
                nClosed = -1;
            else
                fnFlushed(x);
        }
        if ((mMapped.empty() && sPinholes.empty()) || k.nSocketError != 0 || !k.bConntrack)
            return nClosed;
        bool bDumpFailed = false;
        if (!mMapped.empty() && endFlows(2, &bDumpFailed) != 0)
            nClosed = -1;
        if (!sPinholes.empty() && !bDumpFailed && endFlows(10, &bDumpFailed) != 0)
            nClosed = -1;
        return nClosed;
    }
};

}  // namespace model
