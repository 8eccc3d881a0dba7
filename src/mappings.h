// SPDX-License-Identifier: MIT
// The daemon's port mappings and IPv6 pinholes as its own rules show them:
// the only record the stop trusts for which lease lines and which tracked
// flows are the daemon's. A mapping's key is its protocol and external
// port (upnp_ruleKey); its target the LAN address and port it forwards to,
// where the rule shows it.
//
// Every key a rule maps is kept (a bit each, so any number of mappings
// costs the same); targets are kept for the keys of a window, at most
// kUpnpTargetsMax of them at a time: more mappings than that are read in
// several windows.
#pragma once

#include <stdint.h>

#include "rules.h"

inline constexpr uint32_t kUpnpKeys = 0x20000;  // TCP and UDP, every port
inline constexpr uint32_t kUpnpTargetSlots = 2048;
inline constexpr uint32_t kUpnpTargetsMax = kUpnpTargetSlots / 4 * 3;
inline constexpr uint32_t kUpnpPinholeSlots = 512;
inline constexpr uint32_t kUpnpPinholesMax = kUpnpPinholeSlots / 4 * 3;

struct UpnpTarget {
    uint8_t aucAddr[4];  // network byte order
    uint16_t usPort;
};

struct UpnpMappings {
    uint32_t aunMapped[kUpnpKeys / 32];
    uint32_t unMapped;
    struct Slot {
        uint8_t aucAddr[4];
        uint16_t usPort;
        uint16_t usExt;  // 0: a free slot
    };
    Slot axSlot[kUpnpTargetSlots];
    uint8_t aucFlags[kUpnpTargetSlots];
    uint32_t unSlots;
    uint32_t unLo, unHi;  // the window: keys whose targets are kept
    bool bFull;           // a key of the window found no room
    uint64_t aulPinhole[kUpnpPinholeSlots];
    uint32_t unPinholes;  // the pinholes past kUpnpPinholesMax are not kept
};

// Forgets everything; the window is every key.
void upnp_mapClear(UpnpMappings *px);
// Keeps targets for the keys from unLo up to unHi only, none kept yet;
// the keys mapped stay.
void upnp_mapWindow(UpnpMappings *px, uint32_t unLo, uint32_t unHi);
// The window after the one that ended at unFrom: as many mapped keys as
// targets can be kept; false when no mapped key is left.
[[nodiscard]] bool upnp_mapNextWindow(const UpnpMappings &x, uint32_t unFrom, uint32_t *punLo, uint32_t *punHi);

// A rule of a nat chain maps the key, to pxTarget (null: not shown). The
// first rule of a key is the one packets meet: a later one adds nothing
// but a target the first did not show.
void upnp_mapAdd(UpnpMappings *px, uint32_t unKey, const UpnpTarget *pxTarget);
[[nodiscard]] bool upnp_mapIsMapped(const UpnpMappings &x, uint32_t unKey);
// Another rule shows the target of a mapping whose own rule did not (the
// source translation of its answers): kept where no target is.
void upnp_mapShow(UpnpMappings *px, uint32_t unKey, const UpnpTarget &xTarget);

enum class UpnpMatch { kNone, kOther, kSame, kKeyOnly };
// What the rules say of a mapping of the key to the target: no mapping,
// one to another target, this one, or one whose target is not known (not
// shown, or outside the window).
[[nodiscard]] UpnpMatch upnp_mapMatch(const UpnpMappings &x, uint32_t unKey, const UpnpTarget &xTarget);

// A lease line of the key and target, in file order: true for the first
// line of a key of the window that the rules confirm (the same target,
// or a key whose rule shows none).
[[nodiscard]] bool upnp_mapLease(UpnpMappings *px, uint32_t unKey, const UpnpTarget &xTarget);
[[nodiscard]] bool upnp_mapInWindow(const UpnpMappings &x, uint32_t unKey);
// Every lease of the window forgotten, for a second reading of the file.
void upnp_mapForgetLeases(UpnpMappings *px);

// A pinhole: IPv6 packets of the protocol to the address and port, from
// pucSrc (null: from anywhere).
void upnp_mapAddPinhole(UpnpMappings *px, uint8_t ucProto, const uint8_t *pucDst, uint16_t usPort,
                        const uint8_t *pucSrc);
// True for a flow that a pinhole let in.
[[nodiscard]] bool upnp_mapIsPinholeFlow(const UpnpMappings &x, uint8_t ucProto, const uint8_t *pucDst, uint16_t usPort,
                                         const uint8_t *pucSrc);
