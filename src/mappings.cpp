// SPDX-License-Identifier: MIT
#include "mappings.h"

#include <string.h>

namespace {

constexpr uint8_t kUdpSlot = 0x1;  // the slot's key is UDP's
constexpr uint8_t kShown = 0x2;    // the rule shows the target
constexpr uint8_t kLeased = 0x4;   // a lease line of the key was kept

// A key holds the external port in its low 16 bits and the protocol in bit 16: TCP port 80 is key
// 80, UDP port 80 is 65616.
uint16_t portOf(uint32_t unKey) {
    return static_cast<uint16_t>(unKey & 0xFFFFU);
}

bool isUdpKey(uint32_t unKey) {
    return (unKey & 0x10000U) != 0;
}

uint32_t home(uint32_t unKey, uint32_t unSlots) {
    // The product wraps modulo 2^32, which unsigned arithmetic defines, and the shift drops its
    // low bits before the reduction, so that neighbouring ports spread over the table.
    return (unKey * 2654435761U >> 11) % unSlots;
}

// The slot of a key, or of the first free place where it would go.
uint32_t find(const UpnpMappings &x, uint32_t unKey) {
    uint32_t i = home(unKey, kUpnpTargetSlots);
    for (uint32_t n = 0; n < kUpnpTargetSlots; ++n, i = (i + 1) % kUpnpTargetSlots) {
        const UpnpMappings::Slot &s = x.axSlot[i];
        // The port alone does not identify a slot, since TCP and UDP may both map it; the flag
        // decides. Stopping at a free slot is right because slots are never freed one by one, only
        // all together.
        if (s.usExt == 0 || (s.usExt == portOf(unKey) && ((x.aucFlags[i] & kUdpSlot) != 0) == isUdpKey(unKey)))
            return i;
    }
    return kUpnpTargetSlots;  // never: the table is filled to three quarters at most
}

// The slot that holds the key; false when none does.
bool findKey(const UpnpMappings &x, uint32_t unKey, uint32_t *punSlot) {
    *punSlot = find(x, unKey);
    // find also returns a free slot, so the slot has to be tested for being taken.
    return *punSlot < kUpnpTargetSlots && x.axSlot[*punSlot].usExt != 0;
}

bool sameTarget(const UpnpMappings::Slot &s, const UpnpTarget &xTarget) {
    return memcmp(s.aucAddr, xTarget.aucAddr, 4) == 0 && s.usPort == xTarget.usPort;
}

// FNV-1a, 64 bits: a pinhole's fingerprint.
struct Fingerprint {
    uint64_t ul = 14695981039346656037ULL;
    void add(const uint8_t *puc, uint32_t unLen) {
        for (uint32_t i = 0; i < unLen; ++i)
            ul = (ul ^ puc[i]) * 1099511628211ULL;
    }
};

// Hashes protocol, port, destination and, where given, source. The fourth head byte tells a
// pinhole open to every source from one with a source. The port goes in high byte first, whatever
// the machine's byte order: 8080 gives 0x1F, 0x90.
uint64_t pinholeOf(uint8_t ucProto, const uint8_t *pucDst, uint16_t usPort, const uint8_t *pucSrc) {
    Fingerprint x;
    const uint8_t aucHead[4] = {ucProto, static_cast<uint8_t>(usPort >> 8), static_cast<uint8_t>(usPort),
                                static_cast<uint8_t>(pucSrc != nullptr)};
    x.add(aucHead, sizeof aucHead);
    x.add(pucDst, 16);
    if (pucSrc != nullptr)
        x.add(pucSrc, 16);
    return x.ul == 0 ? 1 : x.ul;  // 0 marks a free slot
}

bool hasPinhole(const UpnpMappings &x, uint64_t ul) {
    uint32_t i = static_cast<uint32_t>(ul % kUpnpPinholeSlots);
    for (uint32_t n = 0; n < kUpnpPinholeSlots && x.aulPinhole[i] != 0; ++n, i = (i + 1) % kUpnpPinholeSlots)
        if (x.aulPinhole[i] == ul)
            return true;
    return false;
}

}  // namespace

void upnp_mapClear(UpnpMappings *px) {
    memset(px, 0, sizeof *px);
    // The window starts as the whole key range, from 0 up to but excluding kUpnpKeys.
    px->unHi = kUpnpKeys;
}

// Drops the targets and lease marks but keeps the mapped bits and pinholes, so upnp_mapNextWindow
// can still find the keys of later windows. With unLo equal to unHi no key is inside, and
// upnp_mapLease refuses every line.
void upnp_mapWindow(UpnpMappings *px, uint32_t unLo, uint32_t unHi) {
    memset(px->axSlot, 0, sizeof px->axSlot);
    memset(px->aucFlags, 0, sizeof px->aucFlags);
    px->unSlots = 0;
    px->bFull = false;
    px->unLo = unLo;
    px->unHi = unHi;
}

// Begins at the first mapped key from unFrom on and ends just past the last one whose target fits.
// Were kUpnpTargetsMax 2, keys 80, 443 and 8080 would give 80 to 444, then 8080 to kUpnpKeys. The
// caller passes each end as the next unFrom.
bool upnp_mapNextWindow(const UpnpMappings &x, uint32_t unFrom, uint32_t *punLo, uint32_t *punHi) {
    uint32_t unKey = unFrom;
    while (unKey < kUpnpKeys && !upnp_mapIsMapped(x, unKey))
        ++unKey;
    if (unKey >= kUpnpKeys)
        return false;
    *punLo = unKey;
    uint32_t unCount = 0;
    for (; unKey < kUpnpKeys && unCount < kUpnpTargetsMax; ++unKey)
        unCount += upnp_mapIsMapped(x, unKey) ? 1 : 0;
    *punHi = unKey;
    return true;
}

bool upnp_mapIsMapped(const UpnpMappings &x, uint32_t unKey) {
    // The range test comes first, as it guards the array. Key 80 is bit 16 of word 2.
    return unKey < kUpnpKeys && (x.aunMapped[unKey / 32] >> (unKey % 32) & 1U) != 0;
}

bool upnp_mapInWindow(const UpnpMappings &x, uint32_t unKey) {
    return unKey >= x.unLo && unKey < x.unHi;
}

void upnp_mapAdd(UpnpMappings *px, uint32_t unKey, const UpnpTarget *pxTarget) {
    if (unKey == 0 || unKey >= kUpnpKeys)
        return;
    // The bit is set before the window and the table's room are looked at, so the set of mapped
    // keys is complete even where a target is not kept.
    if (!upnp_mapIsMapped(*px, unKey)) {
        px->aunMapped[unKey / 32] |= 1U << (unKey % 32);
        ++px->unMapped;
    }
    if (!upnp_mapInWindow(*px, unKey))
        return;
    uint32_t i = find(*px, unKey);
    UpnpMappings::Slot &s = px->axSlot[i];
    if (s.usExt == 0) {
        // The key stays mapped but without a slot: upnp_mapMatch then answers kKeyOnly, and bFull
        // tells the lease code to work in windows.
        if (px->unSlots >= kUpnpTargetsMax) {
            px->bFull = true;
            return;
        }
        ++px->unSlots;
        s.usExt = portOf(unKey);
        px->aucFlags[i] = isUdpKey(unKey) ? kUdpSlot : 0;
    } else if ((px->aucFlags[i] & kShown) != 0) {
        return;  // a later rule of the key: packets never reach it
    }
    // A rule without a target still takes the slot, unshown, so that a later rule or upnp_mapShow
    // can fill it in.
    if (pxTarget != nullptr) {
        memcpy(s.aucAddr, pxTarget->aucAddr, 4);
        s.usPort = pxTarget->usPort;
        px->aucFlags[i] |= kShown;
    }
}

// Completes a slot that upnp_mapAdd made without a target; it neither creates a slot nor replaces
// a target already shown.
void upnp_mapShow(UpnpMappings *px, uint32_t unKey, const UpnpTarget &xTarget) {
    uint32_t i = 0;
    if (!upnp_mapIsMapped(*px, unKey) || !upnp_mapInWindow(*px, unKey) || !findKey(*px, unKey, &i) ||
        (px->aucFlags[i] & kShown) != 0)
        return;
    memcpy(px->axSlot[i].aucAddr, xTarget.aucAddr, 4);
    px->axSlot[i].usPort = xTarget.usPort;
    px->aucFlags[i] |= kShown;
}

UpnpMatch upnp_mapMatch(const UpnpMappings &x, uint32_t unKey, const UpnpTarget &xTarget) {
    if (!upnp_mapIsMapped(x, unKey))
        return UpnpMatch::kNone;
    uint32_t i = 0;
    if (!upnp_mapInWindow(x, unKey) || !findKey(x, unKey, &i) || (x.aucFlags[i] & kShown) == 0)
        return UpnpMatch::kKeyOnly;
    return sameTarget(x.axSlot[i], xTarget) ? UpnpMatch::kSame : UpnpMatch::kOther;
}

bool upnp_mapLease(UpnpMappings *px, uint32_t unKey, const UpnpTarget &xTarget) {
    uint32_t i = 0;
    if (!upnp_mapIsMapped(*px, unKey) || !upnp_mapInWindow(*px, unKey) || !findKey(*px, unKey, &i))
        return false;
    uint8_t &ucFlags = px->aucFlags[i];
    // One line a key is accepted, the first that fits. Where no rule showed the target, the key
    // alone confirms the line.
    if ((ucFlags & kLeased) != 0 || ((ucFlags & kShown) != 0 && !sameTarget(px->axSlot[i], xTarget)))
        return false;
    ucFlags |= kLeased;
    return true;
}

// Needed before the same window is read a second time: the marks of the first reading would make
// upnp_mapLease refuse every line.
void upnp_mapForgetLeases(UpnpMappings *px) {
    for (uint8_t &uc : px->aucFlags)
        uc = static_cast<uint8_t>(uc & ~kLeased);
}

void upnp_mapAddPinhole(UpnpMappings *px, uint8_t ucProto, const uint8_t *pucDst, uint16_t usPort,
                        const uint8_t *pucSrc) {
    const uint64_t ul = pinholeOf(ucProto, pucDst, usPort, pucSrc);
    if (hasPinhole(*px, ul))
        return;
    if (px->unPinholes >= kUpnpPinholesMax)
        return;
    uint32_t i = static_cast<uint32_t>(ul % kUpnpPinholeSlots);
    // Ends only at a free slot, so kUpnpPinholesMax must not exceed kUpnpPinholeSlots.
    while (px->aulPinhole[i] != 0)
        i = (i + 1) % kUpnpPinholeSlots;
    px->aulPinhole[i] = ul;
    ++px->unPinholes;
}

bool upnp_mapIsPinholeFlow(const UpnpMappings &x, uint8_t ucProto, const uint8_t *pucDst, uint16_t usPort,
                           const uint8_t *pucSrc) {
    if (x.unPinholes == 0)
        return false;
    // A pinhole stored without a source admits any source, so that form is looked up first, then
    // the one with this flow's source.
    return hasPinhole(x, pinholeOf(ucProto, pucDst, usPort, nullptr)) ||
           hasPinhole(x, pinholeOf(ucProto, pucDst, usPort, pucSrc));
}
