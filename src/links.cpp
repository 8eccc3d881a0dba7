// SPDX-License-Identifier: MIT
#include "links.h"

#include <string.h>

#include "os.h"
#include "text.h"

bool upnp_followLinks(const char *pcPath, char (&sTarget)[UPNP_PATH_SIZE]) {
    if (!sl::copyText(sTarget, pcPath))
        return false;
    // Each pass replaces sTarget by what its link names, until a path that is no link is reached.
    for (int nHops = 0; nHops < UPNP_LINK_HOPS_MAX; ++nHops) {
        char sLink[UPNP_PATH_SIZE];
        long nLen = upnp_osReadLink(sTarget, sLink, sizeof sLink);
        if (nLen < 0)  // no link (stat follows every link of the path before it)
            return true;
        // A length that fills the buffer may be a cut path, and leaves no room for the terminator.
        if (static_cast<unsigned long>(nLen) >= sizeof sLink)
            return false;
        sLink[nLen] = '\0';
        sl::TextBuilder<UPNP_PATH_SIZE> xNext;
        if (sLink[0] != '/') {  // relative to the link's folder
            const char *pcSlash = strrchr(sTarget, '/');
            // The slash is kept: /etc/a with link b becomes /etc/b. Without a slash the folder is
            // empty.
            sTarget[pcSlash != nullptr ? pcSlash - sTarget + 1 : 0] = '\0';
            xNext.append(sTarget);
        }
        xNext.append(sLink);
        if (!xNext.complete() || !sl::copyText(sTarget, xNext.c_str()))
            return false;
    }
    return false;
}
