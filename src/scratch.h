// SPDX-License-Identifier: MIT
// The stop's working memory, one static area: the host makes one request
// at a time, and a request's stack on the router is a few KiB (the stack
// test's budget), too small for a netlink dump or the mapping record.
// Nothing in it outlives the step that fills it.
#pragma once

#include <stdint.h>

#include "conf_options.h"
#include "mappings.h"
#include "netlink.h"

struct UpnpScratch {
    uint8_t aucDump[kUpnpNlDumpBufferSize];  // a dump's datagrams
    uint8_t aucRequest[1024];                // one request to the kernel
    uint8_t aucAnswer[1024];                 // its acknowledgement
    uint8_t aucDeletions[4096];              // the deletions of flows, sent a batch at a time
    char acText[1024];                       // a legacy rule listed, or kept lease lines on their way out
    UpnpMappings xMappings;
    UpnpOptions xOptions;
};

[[nodiscard]] UpnpScratch &upnp_scratch(void);
