// SPDX-License-Identifier: MIT
// The daemon's lease file: one line a mapping, from which a daemon that
// starts restores its mappings without asking whether a LAN client could
// have made them. The daemon writes a mapping's description as it came, line
// breaks included, so a line may have been written by a LAN client: the
// stop keeps only the lines that the daemon's own rules confirm.
//
// A line is PROTO:EXT:IADDR:IPORT:TS:DESC, or, from newer daemons,
// PROTO:EXT:RHOST:IADDR:IPORT:TS:DESC (RHOST an address or empty); the two
// are told apart by their fourth field, all digits in the first only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mappings.h"

struct UpnpLease {
    uint32_t unKey;  // upnp_ruleKey of the protocol and external port
    UpnpTarget xTarget;
};

// Parses a line's head (its first unLen bytes, the line feed excluded):
// true when its fields parse strictly (TCP or UDP, ports 1 to 65535,
// dotted addresses, a time stamp of digits) and its description begins
// within the head.
[[nodiscard]] bool upnp_leaseParse(const char *pcHead, size_t unLen, UpnpLease *pxLease);

// Fills the mappings' targets for the keys from unLo up to unHi by
// listing the daemon's rules again; false when a listing failed.
using UpnpWindowLoader = bool (*)(void *pvContext, uint32_t unLo, uint32_t unHi);

// Rewrites the lease file, whole or not at all, to hold only the first
// line of each mapping the rules confirm (upnp_mapLease), in the windows
// the mappings need (fnLoad lists each). A file whose every line is
// confirmed is left as it is. 0 when left, rewritten or not there; -1,
// logged, when it could not be read or rewritten: it is then removed, so
// that no unconfirmed line comes back.
[[nodiscard]] int32_t upnp_leaseKeepConfirmed(const char *pcOp, const char *pcPath, UpnpMappings *pxMappings,
                                              UpnpWindowLoader fnLoad, void *pvContext);

// The stamp of a lease file that a stop has kept to its confirmed lines:
// its state (upnp_osFileStamp) in a file beside it, PATH".sl-kept", with
// its mode. A lease file that still is in that state holds only lines the
// rules confirmed; any other may hold what a daemon that ended without the
// stop left. Writing is silent, and a stamp that could not be written whole
// is removed: without one, the next start keeps the file anew.
inline constexpr char kUpnpLeaseStampSuffix[] = ".sl-kept";
void upnp_leaseStampWrite(const char *pcPath);
// True when the lease file is in the state its stamp names; the stamp is
// removed, so that it serves one start.
[[nodiscard]] bool upnp_leaseStampTaken(const char *pcPath);
