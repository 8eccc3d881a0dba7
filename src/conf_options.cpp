// SPDX-License-Identifier: MIT
#include "conf_options.h"

#include <string.h>

#include "conf_keys.h"
#include "files.h"
#include "log.h"
#include "os.h"
#include "paths.h"
#include "text.h"
#include "text_rules.h"

namespace {

static_assert(UPNP_KEY_COUNT - kUpnpFirstOptionKey == UPNP_OPT_COUNT, "a key for each option, in its order");
constexpr const char *const *kKeys = kUpnpConfKeys + kUpnpFirstOptionKey;

// The daemon's own notion of a blank (isspace in the C locale).
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One piece of the file as the daemon takes it: what precedes the first
// line feed or zero byte, at most UPNP_DAEMON_LINE_MAX bytes of the file.
// Only its first UPNP_OPTION_LINE_SIZE - 1 bytes are kept; bLong tells
// that more followed.
struct Piece {
    char sText[UPNP_OPTION_LINE_SIZE];
    size_t unKept;
    size_t unRead;  // bytes of the file in this piece
    bool bEnded;    // a zero byte ended the text before the piece did
    bool bLong;
};

// Takes one "key=value" piece, as the daemon does: blanks skipped before
// the key, around the equals sign and after the value; the later of two
// settings counts. A value the stop cannot use safely is refused.
void takePiece(const char *pcOp, Piece *pxPiece, UpnpOptions *pxOptions) {
    pxPiece->sText[pxPiece->unKept] = '\0';
    char *pcKey = pxPiece->sText;
    while (isBlank(*pcKey))
        ++pcKey;
    if (*pcKey == '#' || *pcKey == '\0')
        return;
    char *pcEquals = strchr(pcKey, '=');
    if (pcEquals == nullptr)
        return;
    char *pcKeyEnd = pcEquals;
    while (pcKeyEnd > pcKey && isBlank(pcKeyEnd[-1]))
        --pcKeyEnd;
    *pcKeyEnd = '\0';
    char *pcValue = pcEquals + 1;
    while (isBlank(*pcValue))
        ++pcValue;
    size_t unLen = strlen(pcValue);
    while (unLen > 0 && isBlank(pcValue[unLen - 1]))
        pcValue[--unLen] = '\0';

    for (int i = 0; i < UPNP_OPT_COUNT; ++i) {
        if (strcmp(pcKey, kKeys[i]) != 0)
            continue;
        const bool bLease = i >= UPNP_OPT_LEASE_FILE;
        const bool bTaken = !pxPiece->bLong && (bLease ? upnp_isLeasePath(pcValue) : upnp_isFirewallName(pcValue));
        pxOptions->abSet[i] = bTaken;
        pxOptions->abRefused[i] = !bTaken;
        if (!bTaken) {
            LOG_ERROR(pcOp, "Refused the value for the %s line: %s\n", kKeys[i],
                      bLease ? "not a file path" : "not a firewall name");
        } else if (bLease) {
            // The daemon runs in "/" once it has daemonized.
            sl::TextBuilder<UPNP_LEASE_PATH_MAX + 2> xPath;
            xPath.append(pcValue[0] == '/' || pcValue[0] == '\0' ? "" : "/").append(pcValue);
            (void)sl::copyText(pxOptions->asLeaseFile[i - UPNP_OPT_LEASE_FILE], xPath.c_str());  // it fits
        } else {
            (void)sl::copyText(pxOptions->asName[i], pcValue);
        }
        return;
    }
}

}  // namespace

const char *upnp_optionKey(UpnpOption eOption) {
    return kKeys[eOption];
}

int32_t upnp_readDaemonOptions(const char *pcOp, UpnpOptions *pxOptions) {
    memset(pxOptions, 0, sizeof *pxOptions);
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    int nFd = upnp_openRegular(pcOp, kUpnpConfPath, &eKind);
    if (nFd < 0)
        return eKind == UPNP_FILE_MISSING ? 0 : -1;
    Piece xPiece{};
    char acChunk[UPNP_FILE_CHUNK_SIZE];
    long nRead = 0;
    while ((nRead = upnp_osRead(nFd, acChunk, sizeof acChunk)) > 0) {
        for (long i = 0; i < nRead; ++i) {
            const char c = acChunk[i];
            ++xPiece.unRead;
            if (c == '\0') {
                xPiece.bEnded = true;
            } else if (c != '\n' && !xPiece.bEnded) {
                if (xPiece.unKept < sizeof xPiece.sText - 1)
                    xPiece.sText[xPiece.unKept++] = c;
                else
                    xPiece.bLong = true;
            }
            if (c == '\n' || xPiece.unRead == UPNP_DAEMON_LINE_MAX) {
                takePiece(pcOp, &xPiece, pxOptions);
                xPiece = Piece{};
            }
        }
    }
    if (xPiece.unRead > 0)
        takePiece(pcOp, &xPiece, pxOptions);
    upnp_osClose(nFd);
    bool bRefused = false;
    for (bool b : pxOptions->abRefused)
        bRefused = bRefused || b;
    if (nRead < 0)
        LOG_ERROR(pcOp, "%s could not be read\n", kUpnpConfPath);
    return (nRead < 0 || bRefused) ? -1 : 0;
}
