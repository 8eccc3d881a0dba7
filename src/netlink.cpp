// SPDX-License-Identifier: MIT
#include "netlink.h"

#include <errno.h>
#include <string.h>

#include "os.h"

namespace {

constexpr uint32_t kMsgHeaderSize = sizeof(nf::MsgHeader);
constexpr uint32_t kAttrHeaderSize = sizeof(nf::AttrHeader);
constexpr uint32_t kGenHeaderSize = sizeof(nf::GenHeader);
// An error message: its code, then the header of the message it answers.
constexpr uint32_t kErrorSize = 4 + kMsgHeaderSize;
// Datagrams one exchange reads at most: a dump of the largest rule set or
// flow table a router holds comes in far fewer.
constexpr uint32_t kDatagramsMax = 1U << 20;

// Built byte by byte, so neither the host's byte order nor the alignment of puc matters: 0x1F 0x90
// gives 0x1F90, which is 8080. The caller has checked that two bytes are there.
uint16_t be16(const uint8_t *puc) {
    return static_cast<uint16_t>(puc[0] << 8 | puc[1]);
}

uint32_t be32(const uint8_t *puc) {
    return static_cast<uint32_t>(puc[0]) << 24 | static_cast<uint32_t>(puc[1]) << 16 |
           static_cast<uint32_t>(puc[2]) << 8 | puc[3];
}

}  // namespace

// A value longer than two bytes is read by its first two. The 0 for a short one looks the same as
// a real 0, so a caller that must tell them apart checks unLen itself.
uint16_t upnp_nlBe16(NlBytes xValue) {
    return xValue.unLen >= 2 ? be16(xValue.puc) : 0;
}

uint32_t upnp_nlBe32(NlBytes xValue) {
    return xValue.unLen >= 4 ? be32(xValue.puc) : 0;
}

// Host byte order, for structures the kernel hands over as they lie in memory. The copy is needed
// because the offset need not be aligned for a uint32_t.
uint32_t upnp_nlHost32(NlBytes xValue, uint32_t unAt) {
    uint32_t un = 0;
    if (xValue.unLen >= unAt + 4)
        memcpy(&un, xValue.puc + unAt, sizeof un);
    return un;
}

// The lengths are compared first, so memcmp stays inside both strings and a mere prefix does not
// match: "tcp" needs a value of exactly four bytes, the zero included.
bool upnp_nlIsText(NlBytes xValue, const char *pcText) {
    const size_t unLen = strlen(pcText) + 1;
    return xValue.unLen == unLen && memcmp(xValue.puc, pcText, unLen) == 0;
}

bool NlAttrs::next(uint16_t *pusType, NlBytes *pxValue) {
    // Fewer than four bytes left over count as the end, not as a malformed attribute.
    if (bBroken_ || unAt_ + kAttrHeaderSize > x_.unLen)
        return false;
    nf::AttrHeader xHeader;
    memcpy(&xHeader, x_.puc + unAt_, sizeof xHeader);
    // The length counts its own header, so less than 4 is malformed; without this check a length
    // of 0 would keep the walk on the same spot. The subtraction cannot wrap, since the test above
    // left at least a header's room.
    if (xHeader.usLen < kAttrHeaderSize || xHeader.usLen > x_.unLen - unAt_) {
        bBroken_ = true;
        return false;
    }
    *pusType = xHeader.usType & nf::kAttrTypeMask;
    *pxValue = NlBytes{x_.puc + unAt_ + kAttrHeaderSize, xHeader.usLen - kAttrHeaderSize};
    // Attributes start on multiples of four, but the length leaves the padding out: a length of 6
    // moves on by 8. After the last attribute unAt_ may lie a little past the end, which the first
    // test takes as the end.
    unAt_ += nf::align4(xHeader.usLen);
    return true;
}

// The walk stops at a malformed attribute, so one of the right type behind it is not found.
// *pxValue is left as it was when the answer is false.
bool upnp_nlFind(NlBytes xBytes, uint16_t usType, NlBytes *pxValue) {
    NlAttrs xAttrs(xBytes);
    uint16_t usAt = 0;
    NlBytes xValue{};
    while (xAttrs.next(&usAt, &xValue))
        if (usAt == usType) {
            *pxValue = xValue;
            return true;
        }
    return false;
}

// Once a piece did not fit, every later one is refused too, even a smaller one that would fit, so
// that no message goes out with a hole in it. unLen_ stays within unCap_, which keeps the
// subtraction from wrapping.
bool NlWriter::room(uint32_t unBytes) {
    if (bCut_ || unBytes > unCap_ - unLen_) {
        bCut_ = true;
        return false;
    }
    return true;
}

void NlWriter::put16(uint32_t unAt, uint16_t us) {
    memcpy(puc_ + unAt, &us, sizeof us);
}

void NlWriter::put32(uint32_t unAt, uint32_t un) {
    memcpy(puc_ + unAt, &un, sizeof un);
}

void NlWriter::begin(uint16_t usType, uint16_t usFlags, uint32_t unSeq, uint8_t ucFamily, uint16_t usResId) {
    unMessage_ = unLen_;
    if (!room(kMsgHeaderSize + kGenHeaderSize))
        return;
    // The length covers the two headers for now (16 + 4 = 20); end() puts in the real one.
    nf::MsgHeader xHeader{kMsgHeaderSize + kGenHeaderSize, usType, usFlags, unSeq, 0};
    memcpy(puc_ + unLen_, &xHeader, sizeof xHeader);
    const uint8_t aucGen[kGenHeaderSize] = {ucFamily, 0, static_cast<uint8_t>(usResId >> 8),
                                            static_cast<uint8_t>(usResId)};
    memcpy(puc_ + unLen_ + kMsgHeaderSize, aucGen, sizeof aucGen);
    unLen_ += kMsgHeaderSize + kGenHeaderSize;
}

void NlWriter::attr(uint16_t usType, const void *pv, uint32_t unLen) {
    // The length field has 16 bits and counts the header, so a value may have 65531 bytes at most.
    if (unLen > 0xFFFFU - kAttrHeaderSize) {
        bCut_ = true;
        return;
    }
    const uint32_t unAligned = nf::align4(kAttrHeaderSize + unLen);
    if (!room(unAligned))
        return;
    put16(unLen_, static_cast<uint16_t>(kAttrHeaderSize + unLen));
    put16(unLen_ + 2, usType);
    if (unLen > 0)
        memcpy(puc_ + unLen_ + kAttrHeaderSize, pv, unLen);
    // The padding is zeroed so that old buffer contents are not sent. A value of 5 bytes has 9 in
    // its length field and takes up 12, the last three of them zero.
    memset(puc_ + unLen_ + kAttrHeaderSize + unLen, 0, unAligned - kAttrHeaderSize - unLen);
    unLen_ += unAligned;
}

void NlWriter::attrText(uint16_t usType, const char *pcText) {
    attr(usType, pcText, static_cast<uint32_t>(strlen(pcText) + 1));
}

void NlWriter::attrBe32(uint16_t usType, uint32_t unValue) {
    const uint8_t auc[4] = {static_cast<uint8_t>(unValue >> 24), static_cast<uint8_t>(unValue >> 16),
                            static_cast<uint8_t>(unValue >> 8), static_cast<uint8_t>(unValue)};
    attr(usType, auc, sizeof auc);
}

// Writes an attribute without a value and returns where its header lies. What is written until
// endNest() becomes its value, so inner nests must be closed before outer ones.
uint32_t NlWriter::nest(uint16_t usType) {
    const uint32_t unAt = unLen_;
    attr(static_cast<uint16_t>(usType | nf::kAttrNested), nullptr, 0);
    return unAt;
}

void NlWriter::endNest(uint32_t unAt) {
    // In a cut writer the header at unAt may not have been written, so nothing is patched.
    if (!bCut_)
        put16(unAt, static_cast<uint16_t>(unLen_ - unAt));
}

void NlWriter::end() {
    if (!bCut_)
        put32(unMessage_, unLen_ - unMessage_);
}

void NlWriter::reset() {
    unLen_ = 0;
    unMessage_ = 0;
    bCut_ = false;
}

int32_t upnp_nlOpen(NlSocket *pxSocket) {
    pxSocket->unSeq = 0;
    pxSocket->nFd = upnp_osNetlinkOpen();
    return pxSocket->nFd < 0 ? pxSocket->nFd : 0;
}

void upnp_nlClose(NlSocket *pxSocket) {
    if (pxSocket->nFd >= 0)
        upnp_osClose(pxSocket->nFd);
    // Makes a second close do nothing.
    pxSocket->nFd = -1;
}

uint32_t upnp_nlNextSeq(NlSocket *pxSocket) {
    // Counted up before use: the first exchange after opening has number 1.
    return ++pxSocket->unSeq;
}

namespace {

// What one message of an answer means for the exchange.
enum class Step { Go, Done, Broken };

struct Answers {
    uint32_t unSeq;
    uint32_t unAcks;  // kUpnpNlDump: a dump
    uint32_t unAcked;
    int32_t nBenign;
    int32_t nResult;
    NlHandler fnHandler;
    void *pvContext;
};

// Judges one message and keeps the first error in nResult. The caller has checked that unLen
// covers the header, so the subtraction does not wrap.
Step takeMessage(const nf::MsgHeader &xHeader, const uint8_t *pucBody, Answers *px) {
    const uint32_t unBody = xHeader.unLen - kMsgHeaderSize;
    if (xHeader.unSeq != px->unSeq)
        return Step::Go;  // left from an earlier exchange
    const bool bDump = px->unAcks == kUpnpNlDump;
    if (xHeader.usType == nf::kMsgError) {
        if (unBody < kErrorSize)
            return Step::Broken;
        int32_t nCode = 0;
        memcpy(&nCode, pucBody, sizeof nCode);
        // From here on the benign code is a plain acknowledgement. With nBenign 0 no code is
        // excused.
        if (nCode != 0 && nCode == px->nBenign)
            nCode = 0;
        // The kernel sends 0 or a negative errno; a positive code makes no sense and is reported
        // as malformed. For three messages that asked for an acknowledgement, unAcks is 3: the
        // first two zeros go on, the third ends the exchange.
        if (px->nResult == 0)
            px->nResult = nCode > 0 ? -EBADMSG : nCode;
        // A refusal ends the exchange: a batch with one is not applied.
        return bDump || nCode != 0 || ++px->unAcked >= px->unAcks ? Step::Done : Step::Go;
    }
    if (xHeader.usType == nf::kMsgDone) {
        int32_t nCode = 0;
        // The code of the end message is optional: without one the dump ended well.
        if (unBody >= sizeof nCode)
            memcpy(&nCode, pucBody, sizeof nCode);
        if (px->nResult == 0 && nCode < 0)
            px->nResult = nCode;
        if (px->nResult == 0 && (xHeader.usFlags & nf::kDumpIntr) != 0)
            px->nResult = -EINTR;
        return bDump ? Step::Done : Step::Go;
    }
    if (unBody < kGenHeaderSize)
        return Step::Broken;
    if ((xHeader.usFlags & nf::kDumpIntr) != 0 && px->nResult == 0)
        px->nResult = -EINTR;  // still read to its end, then reported
    const NlBytes xPayload{pucBody + kGenHeaderSize, unBody - kGenHeaderSize};
    // A handler that returns false ends the exchange with -EBADMSG, so it must return true for
    // messages it merely skips.
    if (px->fnHandler != nullptr && !px->fnHandler(px->pvContext, xHeader.usType, pucBody[0], xPayload))
        return Step::Broken;
    return Step::Go;
}

}  // namespace

int32_t upnp_nlExchange(NlSocket *pxSocket, const NlWriter &xRequest, uint32_t unSeq, uint32_t unAcks, int32_t nBenign,
                        uint8_t *pucBuffer, uint32_t unCap, NlHandler fnHandler, void *pvContext) {
    if (!xRequest.complete())
        return -EMSGSIZE;
    const long nSent = upnp_osNetlinkSend(pxSocket->nFd, xRequest.data(), xRequest.size());
    if (nSent < 0)
        return static_cast<int32_t>(nSent);
    if (static_cast<unsigned long>(nSent) != xRequest.size())
        return -EMSGSIZE;
    Answers xAnswers{unSeq, unAcks, 0, nBenign, 0, fnHandler, pvContext};
    for (uint32_t unDatagram = 0; unDatagram < kDatagramsMax; ++unDatagram) {
        const long nRead = upnp_osNetlinkReceive(pxSocket->nFd, pucBuffer, unCap);
        // The receive gives -EAGAIN when its wait ran out, which callers see as a timeout.
        if (nRead < 0)
            return nRead == -EAGAIN ? -ETIMEDOUT : static_cast<int32_t>(nRead);
        if (static_cast<unsigned long>(nRead) > unCap)
            return -EMSGSIZE;
        uint32_t unAt = 0;
        const uint32_t unRead = static_cast<uint32_t>(nRead);
        while (unRead - unAt >= kMsgHeaderSize) {
            nf::MsgHeader xHeader;
            memcpy(&xHeader, pucBuffer + unAt, sizeof xHeader);
            // takeMessage subtracts the header size from this length, so a shorter one must stop
            // here.
            if (xHeader.unLen < kMsgHeaderSize || xHeader.unLen > unRead - unAt)
                return -EBADMSG;
            const Step eStep = takeMessage(xHeader, pucBuffer + unAt + kMsgHeaderSize, &xAnswers);
            if (eStep == Step::Broken)
                return -EBADMSG;
            // What is left of the datagram is not looked at, and answers still queued in the
            // socket are dropped by the next exchange because their sequence number is older.
            if (eStep == Step::Done)
                return xAnswers.nResult;
            unAt += nf::align4(xHeader.unLen);
        }
    }
    // The bound on datagrams was reached without an end, so the loop cannot run forever on a
    // stream of unrelated messages.
    return -EBADMSG;
}
