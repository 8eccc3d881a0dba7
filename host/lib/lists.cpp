// SPDX-License-Identifier: MIT
// Object and parameter lists with allocation tracking.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "help_api.h"
#include "help_objlist.h"
#include "observer.h"
#include "sl_module.h"
#include "slhost_lib.h"

namespace {

// Stands directly before the memory handed out. The 16-byte alignment also rounds up its size, so
// the memory behind it keeps that alignment.
struct alignas(16) BlockHeader {
    BlockHeader *pxNext;
    BlockHeader *pxPrev;
    const char *pcFile;
    uint32_t unLine;
    uint32_t unSize;
};

// The ring's anchor, linked to itself when empty. It is not a block, and walks end on reaching it,
// so linking and unlinking need no null checks.
BlockHeader gxLive = {&gxLive, &gxLive, nullptr, 0, 0};
uint32_t gunBadReleases = 0;
HelpMissObserver gpfnMiss = nullptr;
void *gpvMissContext = nullptr;

bool isLive(const BlockHeader *pxBlock) {
    for (const BlockHeader *p = gxLive.pxNext; p != &gxLive; p = p->pxNext)
        if (p == pxBlock)
            return true;
    return false;
}

void releaseBlock(void *pvBlock) {
    if (pvBlock == nullptr)
        return;
    BlockHeader *pxBlock = static_cast<BlockHeader *>(pvBlock) - 1;
    // isLive compares addresses and reads nothing through pxBlock, so a second release or a
    // foreign pointer is counted and reported without touching its memory. The price is a walk
    // over the live blocks for each release.
    if (!isLive(pxBlock)) {
        ++gunBadReleases;
        fprintf(stderr, "libslhost: release of a block that is not live (%p)\n", pvBlock);
        return;
    }
    // Unlinked before the observer is told, so a count taken from there no longer includes the
    // block. The free comes last because the observer's arguments are read from the header.
    pxBlock->pxPrev->pxNext = pxBlock->pxNext;
    pxBlock->pxNext->pxPrev = pxBlock->pxPrev;
    if (gxObserver.pfnBlock != nullptr)
        gxObserver.pfnBlock(gxObserver.pvContext, 0, pxBlock->pcFile, pxBlock->unLine, pxBlock->unSize);
    free(pxBlock);
}

void copyField(char *pcDst, size_t unSize, const char *pcSrc) {
    // At most unSize - 1 bytes are copied and the rest is zeroed, so the field ends in a zero:
    // with a size of 8, "abcdefghij" becomes "abcdefg".
    size_t unLen = pcSrc != nullptr ? strnlen(pcSrc, unSize - 1) : 0;
    memcpy(pcDst, pcSrc, unLen);
    memset(pcDst + unLen, 0, unSize - unLen);
}

// A field as text, read within its size, control bytes as \xHH.
void printEscaped(const char *pc, size_t unSize) {
    for (size_t i = 0; i < unSize && pc[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(pc[i]);
        // A backslash is doubled so that a real one cannot be mistaken for an escape; a newline
        // prints as \x0a and so cannot break the line.
        if (c < 0x20 || c == 0x7F || c == '\\')
            printf(c == '\\' ? "\\\\" : "\\x%02x", c);
        else
            putchar(c);
    }
}

void releaseParams(ListLink *pxAnchor) {
    ListLink *pxLink = pxAnchor->pxNext;
    while (pxLink != pxAnchor) {
        // The next link is read first, because it lies inside the block about to be freed.
        ListLink *pxNext = pxLink->pxNext;
        releaseBlock(HELP_PARAM_FROM_LINK(pxLink));
        pxLink = pxNext;
    }
    help_linkInit(pxAnchor);
}

// Returns the parameter unlinked; the caller appends it. The block is recorded under this file and
// line, not those of the module that asked.
ParamList *newParam(const char *pcName, uint16_t unParamId, const char *pcValue) {
    auto *pxParam = static_cast<ParamList *>(help_calloc(1, sizeof(ParamList), __FILE__, __LINE__));
    if (pxParam == nullptr)
        return nullptr;
    copyField(pxParam->sParamName, sizeof pxParam->sParamName, pcName);
    copyField(pxParam->sParamValue, sizeof pxParam->sParamValue, pcValue);
    pxParam->unParamId = unParamId;
    return pxParam;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

void *help_calloc(uint32_t unCount, uint32_t unSize, const char *pcFile, uint32_t unLine) {
    // Keeps header and data together within 32 bits, and tests for a zero size before dividing.
    // With a 32-byte header and a size of 16, the largest count is 268435453.
    if (unSize != 0 && unCount > (UINT32_MAX - sizeof(BlockHeader)) / unSize)
        return nullptr;
    size_t unBytes = static_cast<size_t>(unCount) * unSize;
    auto *pxBlock = static_cast<BlockHeader *>(calloc(1, sizeof(BlockHeader) + unBytes));
    if (pxBlock == nullptr)
        return nullptr;
    // The pointer to the file name is kept, not the text, so the text must outlive the block.
    pxBlock->pcFile = pcFile;
    pxBlock->unLine = unLine;
    pxBlock->unSize = static_cast<uint32_t>(unBytes);
    // New blocks go in before the anchor, that is at the end, so walks meet the oldest first.
    pxBlock->pxNext = &gxLive;
    pxBlock->pxPrev = gxLive.pxPrev;
    gxLive.pxPrev->pxNext = pxBlock;
    gxLive.pxPrev = pxBlock;
    if (gxObserver.pfnBlock != nullptr)
        gxObserver.pfnBlock(gxObserver.pvContext, 1, pcFile, unLine, pxBlock->unSize);
    return pxBlock + 1;
}

int32_t help_paramListOnly(ParamList *pxHead, const char *pcName, uint32_t unParamId, const char *pcValue, uint32_t) {
    if (pxHead == nullptr)
        return -1;
    // The id is cut to 16 bits here: 65537 is stored as 1.
    ParamList *pxParam = newParam(pcName, static_cast<uint16_t>(unParamId), pcValue);
    if (pxParam == nullptr)
        return SL_STATUS_NO_MEMORY;
    help_linkAppend(&pxHead->xParamLink, &pxParam->xParamLink);
    return 0;
}

int32_t help_delParam(ParamList *pxHead, uint32_t) {
    if (pxHead == nullptr)
        return -1;
    releaseParams(&pxHead->xParamLink);
    // The head is released as a block too, so it must have come from help_calloc.
    releaseBlock(pxHead);
    return 0;
}

void help_setMissObserver(HelpMissObserver pfnMiss, void *pvContext) {
    gpfnMiss = pfnMiss;
    gpvMissContext = pvContext;
}

int32_t help_getValue(ObjList *pxHead, uint32_t, uint32_t unObjIndex, uint32_t unParamId, char *pcOut) {
    if (pxHead == nullptr || pcOut == nullptr)
        return -1;
    uint32_t unIndex = 0;
    for (ObjList *pxObj = help_firstObj(pxHead); pxObj != nullptr; pxObj = help_nextObj(pxHead, pxObj)) {
        // Objects are counted from 0, and just the one at unObjIndex is searched; the break below
        // then ends the walk.
        if (unIndex++ != unObjIndex)
            continue;
        for (ParamList *pxParam = help_firstParamOf(pxObj); pxParam != nullptr;
             pxParam = help_nextParamOf(pxObj, pxParam)) {
            if (pxParam->unParamId == unParamId) {
                // Writes the full HELP_GET_VALUE_OUT_SIZE bytes, padding with zeros, so pcOut must
                // have that much room however short the value is. When nothing is found, pcOut is
                // left untouched.
                copyField(pcOut, HELP_GET_VALUE_OUT_SIZE, pxParam->sParamValue);
                return 0;
            }
        }
        // Told only when the object exists but lacks the id; an index past the last object returns
        // -1 without a report.
        if (gpfnMiss != nullptr)
            gpfnMiss(gpvMissContext, pxObj, unParamId);
        break;
    }
    return -1;
}

int32_t help_delObj(ObjList *pxHead, uint32_t, uint32_t) {
    if (pxHead == nullptr)
        return -1;
    ListLink *pxLink = pxHead->xObjLink.pxNext;
    while (pxLink != &pxHead->xObjLink) {
        ListLink *pxNext = pxLink->pxNext;
        ObjList *pxObj = HELP_OBJ_FROM_OBJLINK(pxLink);
        // The parameters go first, since their anchor lies inside the object's block.
        releaseParams(&pxObj->xParamList);
        releaseBlock(pxObj);
        pxLink = pxNext;
    }
    releaseBlock(pxHead);
    return 0;
}

int32_t help_printObj(ObjList *pxHead, uint32_t) {
    if (pxHead == nullptr)
        return -1;
    for (ObjList *pxObj = help_firstObj(pxHead); pxObj != nullptr; pxObj = help_nextObj(pxHead, pxObj)) {
        fputs("object ", stdout);
        printEscaped(pxObj->sObjName, sizeof pxObj->sObjName);
        fputs("\n", stdout);
        for (ParamList *pxParam = help_firstParamOf(pxObj); pxParam != nullptr;
             pxParam = help_nextParamOf(pxObj, pxParam)) {
            fputs("  ", stdout);
            printEscaped(pxParam->sParamName, sizeof pxParam->sParamName);
            printf(" [id %u] = ", static_cast<unsigned>(pxParam->unParamId));
            printEscaped(pxParam->sParamValue, sizeof pxParam->sParamValue);
            fputs("\n", stdout);
        }
    }
    fflush(stdout);
    return 0;
}

ObjList *help_objAppend(ObjList *pxHead, const char *pcName) {
    auto *pxObj = static_cast<ObjList *>(help_calloc(1, sizeof(ObjList), __FILE__, __LINE__));
    if (pxObj == nullptr)
        return nullptr;
    copyField(pxObj->sObjName, sizeof pxObj->sObjName, pcName);
    // The zeroed memory holds null links; the anchor must be made an empty ring before parameters
    // are appended or walked.
    help_linkInit(&pxObj->xParamList);
    help_linkAppend(&pxHead->xObjLink, &pxObj->xObjLink);
    return pxObj;
}

ParamList *help_objParamAppend(ObjList *pxObj, const char *pcName, uint16_t unParamId, const char *pcValue) {
    ParamList *pxParam = newParam(pcName, unParamId, pcValue);
    if (pxParam != nullptr)
        help_linkAppend(&pxObj->xParamList, &pxParam->xParamLink);
    return pxParam;
}

// The visitor may be null when just the count is wanted. It must not release the block it is
// shown, because the walk reads that block's next link afterwards.
uint32_t help_liveBlocks(HelpBlockVisitor pfnVisit, void *pvContext) {
    uint32_t unCount = 0;
    for (const BlockHeader *p = gxLive.pxNext; p != &gxLive; p = p->pxNext) {
        ++unCount;
        if (pfnVisit != nullptr)
            pfnVisit(p->pcFile, p->unLine, p->unSize, pvContext);
    }
    return unCount;
}

uint32_t help_badReleases(void) {
    return gunBadReleases;
}

}  // extern "C"
#pragma GCC visibility pop
