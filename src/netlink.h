// SPDX-License-Identifier: MIT
// Netlink messages to and from the kernel's netfilter, in fixed buffers:
// a writer that knows when a message did not fit, a reader of attributes
// that never reads past what the kernel sent, and one exchange (a request,
// then its answers up to the acknowledgement or the end of a dump).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nfabi.h"

// A run of bytes the kernel sent: an attribute's value, or a message's.
struct NlBytes {
    const uint8_t *puc;
    uint32_t unLen;
};

// Numbers inside an attribute's value; 0 when the value is too short.
[[nodiscard]] uint16_t upnp_nlBe16(NlBytes xValue);
[[nodiscard]] uint32_t upnp_nlBe32(NlBytes xValue);
[[nodiscard]] uint32_t upnp_nlHost32(NlBytes xValue, uint32_t unAt = 0);
// True when a string attribute holds exactly pcText (its terminating zero
// included, as the kernel sends names).
[[nodiscard]] bool upnp_nlIsText(NlBytes xValue, const char *pcText);

// The attributes in a run of bytes, in order. next() gives false at the
// end, and at a malformed attribute (broken() then tells).
class NlAttrs {
  public:
    explicit NlAttrs(NlBytes xBytes) : x_(xBytes) {}
    [[nodiscard]] bool next(uint16_t *pusType, NlBytes *pxValue);
    [[nodiscard]] bool broken() const { return bBroken_; }

  private:
    NlBytes x_;
    uint32_t unAt_ = 0;
    bool bBroken_ = false;
};

// The value of the first attribute of a type among xBytes; false when
// there is none.
[[nodiscard]] bool upnp_nlFind(NlBytes xBytes, uint16_t usType, NlBytes *pxValue);

// Messages written one after another into a caller's buffer. A message or
// attribute that does not fit marks the writer cut; a cut request is
// never sent.
class NlWriter {
  public:
    NlWriter(uint8_t *puc, uint32_t unCap) : puc_(puc), unCap_(unCap) {}
    NlWriter(const NlWriter &) = delete;
    NlWriter &operator=(const NlWriter &) = delete;

    // A message header and its nfgenmsg.
    void begin(uint16_t usType, uint16_t usFlags, uint32_t unSeq, uint8_t ucFamily, uint16_t usResId = 0);
    void attr(uint16_t usType, const void *pv, uint32_t unLen);
    void attrText(uint16_t usType, const char *pcText);  // with its terminating zero
    void attrBe32(uint16_t usType, uint32_t unValue);
    // A nested attribute: nest() opens it, endNest(at) closes it.
    [[nodiscard]] uint32_t nest(uint16_t usType);
    void endNest(uint32_t unAt);
    void end();    // closes the message begun last
    void reset();  // empty again, for the next request

    [[nodiscard]] bool complete() const { return !bCut_; }
    [[nodiscard]] const uint8_t *data() const { return puc_; }
    [[nodiscard]] uint32_t size() const { return unLen_; }

  private:
    bool room(uint32_t unBytes);
    void put16(uint32_t unAt, uint16_t us);
    void put32(uint32_t unAt, uint32_t un);

    uint8_t *puc_;
    uint32_t unCap_;
    uint32_t unLen_ = 0;
    uint32_t unMessage_ = 0;  // where the open message began
    bool bCut_ = false;
};

// An answer of the kernel: a data message, with its type and what follows
// the nfgenmsg. True to go on.
using NlHandler = bool (*)(void *pvContext, uint16_t usType, uint8_t ucFamily, NlBytes xPayload);

// A netfilter socket, one exchange at a time.
struct NlSocket {
    int nFd = -1;
    uint32_t unSeq = 0;
};

// Opens the socket: 0, or the negative errno (-EPROTONOSUPPORT and
// -EAFNOSUPPORT: a kernel without netfilter's netlink).
[[nodiscard]] int32_t upnp_nlOpen(NlSocket *pxSocket);
void upnp_nlClose(NlSocket *pxSocket);

// The next sequence number, for the messages of one exchange.
[[nodiscard]] uint32_t upnp_nlNextSeq(NlSocket *pxSocket);

// Sends the request, whose messages carry unSeq, and reads the answers
// into the receive buffer (pucBuffer, unCap bytes): with unAcks
// kUpnpNlDump, up to the end of the dump (or an error message); else up to
// unAcks error messages for unSeq (acknowledgements when their code is
// 0), one for each message that asked for one, or the first refusal (a
// batch with one is not applied at all); an answer of nBenign counts as
// an acknowledgement (-ENOENT for a flow that has ended meanwhile; 0:
// none). Data messages go to
// fnHandler. 0, or a negative errno: the kernel's (the first of them), or
// -EMSGSIZE for a request that did not fit or an answer larger than the
// buffer, -EBADMSG for a malformed one, -EINTR for a dump the kernel says
// changed while it ran, -ETIMEDOUT when no answer came.
inline constexpr uint32_t kUpnpNlDump = 0;
[[nodiscard]] int32_t upnp_nlExchange(NlSocket *pxSocket, const NlWriter &xRequest, uint32_t unSeq, uint32_t unAcks,
                                      int32_t nBenign, uint8_t *pucBuffer, uint32_t unCap, NlHandler fnHandler,
                                      void *pvContext);

// The receive buffer of a dump: a datagram of the kernel's dumps fits
// whole (they are at most 8 KiB when the reader offers no more).
inline constexpr uint32_t kUpnpNlDumpBufferSize = 8192;
