// SPDX-License-Identifier: MIT
#include "output.h"

#include <cinttypes>
#include <csignal>
#include <cstring>
#include <utility>

namespace slhost {
namespace {

// Every object of the JSON stream begins with the version of its schema.
JsonWriter streamObject() {
    // raw puts its text in unquoted, so the macro's "2" comes out as the number 2. The caller
    // chains its own members after this one.
    JsonWriter x;
    x.raw("schema", SL_JSON_SCHEMA);
    return x;
}

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF), or 0; with bNoC1,
// 0 for a C1 control too.
size_t utf8Length(const std::string &s, size_t i, bool bNoC1 = true) {
    // Plain char may be signed, and a lead byte such as 0xE2 would then be negative and fail the
    // range tests below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned char ucLow = 0x80, ucHigh = 0xBF;  // the bounds of the second byte
    // C0 and C1 could only begin an overlong form, and 80 to BF only continue a sequence, so none
    // of them starts a case here and n stays 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        // With bNoC1, C2 85 (U+0085) gives 0 but C2 A0 (U+00A0) still gives 2.
        if (c == 0xC2 && bNoC1)
            ucLow = 0xA0;  // U+0080 to U+009F: the C1 controls
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            ucLow = 0xA0;  // overlong below
        else if (c == 0xED)
            ucHigh = 0x9F;  // the surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            ucLow = 0x90;
        else if (c == 0xF4)
            ucHigh = 0x8F;  // nothing past U+10FFFF
    }
    // ASCII ends here with 0 as well, so callers deal with bytes below 0x80 first. The size test
    // has to come before s[i + 1] is read: a sequence cut short by the end of s gives 0.
    if (n == 0 || i + n > s.size())
        return 0;
    const unsigned char ucSecond = static_cast<unsigned char>(s[i + 1]);
    if (ucSecond < ucLow || ucSecond > ucHigh)
        return 0;
    // Only the second byte has bounds that depend on the lead byte; the third and fourth need just
    // the bits 10xxxxxx. E2 82 AC passes and gives 3.
    for (size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// The bytes at s[i] that stand for one U+FFFD: the longest start of a
// well-formed sequence there, at least one byte (Unicode's "maximal
// subpart", as strict decoders replace it).
size_t badLength(const std::string &s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The length the lead byte promises, or 0 where it can't lead. jsonString asks only after
    // utf8Length gave 0, since for a whole sequence this function would return its full length.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + 1 >= s.size())
        return 1;
    const unsigned char ucSecond = static_cast<unsigned char>(s[i + 1]);
    unsigned char ucLow = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char ucHigh = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    // A second byte out of bounds is not consumed. E0 80 80 gives 1 here, then each 80 gives 1 in
    // turn: three U+FFFD.
    if (ucSecond < ucLow || ucSecond > ucHigh)
        return 1;
    // Two bytes are good by now; count on until one does not fit, or n or the end of s is reached.
    // F0 9F 98 41 gives 3, so one U+FFFD stands for three bytes and the 'A' after them is kept.
    size_t k = 2;
    while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

bool wellFormed(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : utf8Length(s, i, false);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

const char *kindName(TraceEvent::Kind e) {
    switch (e) {
        case TraceEvent::Kind::DbRead:
            return "db";
        case TraceEvent::Kind::Spawn:
            return "spawn";
        case TraceEvent::Kind::Kill:
            return "kill";
        case TraceEvent::Kind::Notify:
            return "notify";
        // Both list kinds share one name; in JSON the member "action" tells them apart, in text
        // the word after "list".
        case TraceEvent::Kind::ListAlloc:
        case TraceEvent::Kind::ListRelease:
            return "list";
        case TraceEvent::Kind::UnservedSlot:
            return "slot";
        case TraceEvent::Kind::Miss:
            return "miss";
    }
    // Reached only by a value outside the cases above. Without a default label, compilers that
    // check switches over enums can warn when a new Kind has no name.
    return "?";
}

std::string jsonValues(const std::vector<DbValue> &v) {
    return jsonArray(v, [](const DbValue &x) {
        return JsonWriter().string("name", &x.sName).number("id", x.unId).text("value", x.sValue).str();
    });
}

std::string jsonPairs(const NamedValues &v) {
    return jsonArray(v,
                     [](const auto &x) { return JsonWriter().string("name", &x.first).text("value", x.second).str(); });
}

// Goes through jsonString, not jsonMember, so an element that is not well-formed UTF-8 has U+FFFD
// in it and no "hex" beside it.
std::string jsonStrings(const std::vector<std::string> &v) {
    return jsonArray(v, [](const std::string &x) { return jsonString(x); });
}

// Each pair brings its own leading space, as in " a=1 b=2", so callers put the result straight
// after the field before it, and an empty list adds nothing.
std::string textPairs(const NamedValues &v) {
    std::string s;
    for (const auto &[sName, sValue] : v)
        s += " " + escaped(sName) + "=" + escaped(sValue);
    return s;
}

std::string same(const std::string &s) {
    return s;
}

}  // namespace

// Printable ASCII and whole UTF-8 characters as they are, a backslash as
// "\\", every other byte as \xHH.
std::string escaped(const std::string &s) {
    std::string sOut;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Doubling the backslash keeps the output unambiguous: the four characters \x1b in s
        // become \\x1b, while the single byte 1B becomes \x1b.
        if (c == '\\') {
            sOut += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            sOut += static_cast<char>(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? utf8Length(s, i) : 0) {
            // utf8Length runs with bNoC1 at its default, so C1 controls don't get here but fall to
            // the hex branch.
            sOut.append(s, i, n);
            i += n;
        } else {
            // One byte at a time, so that no byte is lost: the C1 control C2 9B becomes \xc2\x9b,
            // as the 9B left alone is no valid start either. The four characters and the
            // terminator fit in sHex.
            char sHex[8];
            snprintf(sHex, sizeof sHex, "\\x%02x", c);
            sOut += sHex;
            ++i;
        }
    }
    return sOut;
}

// s as a JSON string: its exact text, with JSON's standard escapes for the
// quote, the backslash and the control characters (C0, DEL, C1); each
// sequence that is not well-formed UTF-8 as U+FFFD.
std::string jsonString(const std::string &s) {
    std::string sOut = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char sEscape[8];
        if (c == '"' || c == '\\') {
            sOut += '\\';
            sOut += static_cast<char>(c);
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            sOut += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(sEscape, sizeof sEscape, "\\u%04x", c);
            sOut += sEscape;
            ++i;
        } else if (c < 0x80) {
            sOut += static_cast<char>(c);
            ++i;
        } else if (size_t n = utf8Length(s, i, false)) {
            if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {  // a C1 control
                snprintf(sEscape, sizeof sEscape, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
                sOut += sEscape;
            } else {
                sOut.append(s, i, n);
            }
            i += n;
        } else {
            // badLength gives at least 1, so the loop moves on whatever the bytes are.
            sOut += "\xEF\xBF\xBD";  // U+FFFD
            i += badLength(s, i);
        }
    }
    return sOut + "\"";
}

// sName is written without escaping, so it must be text that needs none. Where s is not
// well-formed, U+FFFD hides what the bytes were, and a second member "hex" gives all of them: for
// the bytes 61 FF it is "61ff".
std::string jsonMember(const std::string &sName, const std::string &s) {
    std::string sOut = "\"" + sName + "\":" + jsonString(s);
    if (!wellFormed(s)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        sOut += ",\"hex\":\"";
        // As unsigned char, c gives both indexes in the range 0 to 15; the high half comes first.
        for (unsigned char c : s) {
            sOut += kDigits[c >> 4];
            sOut += kDigits[c & 15];
        }
        sOut += "\"";
    }
    return sOut;
}

// In JSON nothing is printed yet, since result names the request in its own object. The flush gets
// the line out before the request is served, so it isn't lost in the buffer if the process ends
// abruptly.
void Output::request(const Request &xRequest) {
    if (!bJson_)
        fprintf(pxOut_, "> %s\n", escaped(xRequest.sText).c_str());
    fflush(pxOut_);
}

void Output::event(const TraceEvent &x) {
    using K = TraceEvent::Kind;
    if (bJson_) {
        JsonWriter xObj = streamObject();
        // kindName returns plain fixed words, so quotes around them are enough to make a JSON
        // string.
        xObj.raw("event", std::string("\"") + kindName(x.eKind) + "\"");
        // The kinds share the fields of TraceEvent. unNumber is the signal of a Kill, the id of a
        // Notify, the source line of a list event, the slot of an UnservedSlot and the parameter
        // id of a Miss; unCount is the processes signalled, the mode or the bytes. A change here
        // needs the same change in the text switch below.
        switch (x.eKind) {
            case K::DbRead:
                // An empty sParam is passed as null, not as a pointer to an empty string; the text
                // form drops it along with its space.
                xObj.text("object", x.sText)
                    .string("param", x.sParam.empty() ? nullptr : &x.sParam)
                    .number("status", x.nResult)
                    .raw("values", jsonValues(x.vValues));
                break;
            case K::Spawn:
                xObj.text("command", x.sText)
                    .number("returned", x.nResult)
                    .number("exit", x.nExitStatus)
                    .number("micros", static_cast<long long>(x.unMicros));
                break;
            case K::Kill:
                xObj.text("name", x.sText)
                    .number("signal", x.unNumber)
                    .number("result", x.nResult)
                    .number("signalled", x.unCount);
                break;
            case K::Notify:
                xObj.number("id", x.unNumber)
                    .number("mode", x.unCount)
                    .number("result", x.nResult)
                    .raw("params", jsonPairs(x.vParams));
                break;
            case K::ListAlloc:
            case K::ListRelease:
                xObj.raw("action", x.eKind == K::ListAlloc ? "\"alloc\"" : "\"release\"")
                    .text("file", x.sText)
                    .number("line", x.unNumber)
                    .number("bytes", x.unCount);
                break;
            case K::UnservedSlot:
                xObj.number("slot", x.unNumber);
                break;
            case K::Miss:
                xObj.text("object", x.sText).number("id", x.unNumber).raw("params", jsonValues(x.vValues));
                break;
        }
        fprintf(pxOut_, "%s\n", xObj.str().c_str());
        fflush(pxOut_);
        return;
    }
    switch (x.eKind) {
        case K::DbRead: {
            // Gathers " name[id]=value" for each value, to follow the result. The braces of this
            // case are required: later labels may not jump past the initialization of sValues.
            std::string sValues;
            for (const DbValue &v : x.vValues)
                sValues += " " + escaped(v.sName) + "[" + std::to_string(v.unId) + "]=" + escaped(v.sValue);
            fprintf(pxOut_, "  db %s%s%s: %d%s\n", escaped(x.sText).c_str(), x.sParam.empty() ? "" : " ",
                    escaped(x.sParam).c_str(), x.nResult, sValues.c_str());
            break;
        }
        case K::Spawn:
            // A nonzero nResult means that no command ran, so exit status and time are left out.
            // Otherwise microseconds are shown as milliseconds: 1500 gives 1.5 ms.
            if (x.nResult != 0)
                fprintf(pxOut_, "  spawn not started: %s\n", escaped(x.sText).c_str());
            else
                fprintf(pxOut_, "  spawn exit %d, %.1f ms: %s\n", x.nExitStatus,
                        static_cast<double>(x.unMicros) / 1000.0, escaped(x.sText).c_str());
            break;
        case K::Kill:
            fprintf(pxOut_, "  kill %s %u: %d (%u signalled)\n", escaped(x.sText).c_str(), x.unNumber, x.nResult,
                    x.unCount);
            break;
        case K::Notify:
            fprintf(pxOut_, "  notify %u mode %u: %d%s\n", x.unNumber, x.unCount, x.nResult,
                    textPairs(x.vParams).c_str());
            break;
        case K::ListAlloc:
        case K::ListRelease:
            fprintf(pxOut_, "  list %s %u B %s:%u\n", x.eKind == K::ListAlloc ? "alloc" : "release", x.unCount,
                    escaped(x.sText).c_str(), x.unNumber);
            break;
        case K::UnservedSlot:
            fprintf(pxOut_, "  slot %u is not served by slhost\n", x.unNumber);
            break;
        case K::Miss: {
            // Names and ids only, as in "Enable[3], Name[4]", to set beside the id that was asked
            // for.
            const std::string sHeld = joined(x.vValues, ", ", [](const DbValue &v) {
                return escaped(v.sName) + "[" + std::to_string(v.unId) + "]";
            });
            fprintf(pxOut_, "  db %s has no parameter of id %u (the database gives %s)\n", escaped(x.sText).c_str(),
                    x.unNumber, sHeld.empty() ? "none" : sHeld.c_str());
            break;
        }
    }
    fflush(pxOut_);
}

// Prints whatever vTrace holds without asking bTrace_, so an event already given to event() must
// not be in vTrace too, or it appears twice.
void Output::result(const Request &xRequest, const RequestResult &xResult) {
    for (const TraceEvent &x : xResult.vTrace)
        event(x);
    if (bJson_) {
        JsonWriter xObj = streamObject();
        xObj.text("request", xRequest.sText);
        // A failed host has no status to report: host_error takes the place of "status", "sent"
        // and "objects", as the failure line does in text.
        if (xResult.bHostFailed) {
            xObj.string("host_error", &xResult.sError);
        } else {
            xObj.number("status", xResult.nStatus).raw("sent", jsonArray(xResult.vSent, [](const SentNotification &x) {
                                                           return JsonWriter()
                                                               .number("id", x.unId)
                                                               .number("mode", x.unMode)
                                                               .raw("params", jsonPairs(x.vParams))
                                                               .str();
                                                       }));
            // A Get has "objects" even when the list is empty, which tells a reader "none found"
            // from "not asked".
            if (xRequest.eKind == RequestKind::Get)
                xObj.raw("objects", jsonArray(xResult.vObjects, [](const ListedObject &x) {
                             return JsonWriter().string("name", &x.sName).raw("params", jsonValues(x.vParams)).str();
                         }));
        }
        fprintf(pxOut_, "%s\n", xObj.str().c_str());
        fflush(pxOut_);
        return;
    }
    if (xResult.bHostFailed) {
        fprintf(pxOut_, "  host failed: %s\n", escaped(xResult.sError).c_str());
        fflush(pxOut_);
        return;
    }
    // With tracing on, the notify lines of event show the id and parameters, so these lines would
    // repeat them. JSON has "sent" either way.
    if (!bTrace_)
        for (const SentNotification &x : xResult.vSent)
            fprintf(pxOut_, "  sent %u%s\n", x.unId, textPairs(x.vParams).c_str());
    for (const ListedObject &x : xResult.vObjects) {
        fprintf(pxOut_, "  object %s\n", escaped(x.sName).c_str());
        for (const DbValue &v : x.vParams)
            fprintf(pxOut_, "    %s [id %u] = %s\n", escaped(v.sName).c_str(), v.unId, escaped(v.sValue).c_str());
    }
    fprintf(pxOut_, "  nStatus %d\n", static_cast<int>(xResult.nStatus));
    fflush(pxOut_);
}

void Output::summary(size_t unRequests, const std::vector<std::string> &vFailed,
                     const std::vector<std::string> &vLeaks) {
    // JSON gets its summary even when both lists are empty, as
    // {"schema":2,"summary":{"requests":5,"not_zero":[],"left_allocated":[]}}; the text form then
    // prints nothing.
    if (bJson_) {
        const JsonWriter xSummary = JsonWriter()
                                        .number("requests", static_cast<long long>(unRequests))
                                        .raw("not_zero", jsonStrings(vFailed))
                                        .raw("left_allocated", jsonStrings(vLeaks));
        fprintf(pxOut_, "%s\n", streamObject().raw("summary", xSummary.str()).str().c_str());
        fflush(pxOut_);
        return;
    }
    // Leaks go to stderr, while the requests that failed go to pxOut_ with the transcript.
    for (const std::string &s : vLeaks)
        fprintf(stderr, "slhost: still allocated: %s\n", escaped(s).c_str());
    if (!vLeaks.empty())
        fprintf(stderr, "slhost: the module did not release its lists exactly once\n");
    if (!vFailed.empty()) {
        const std::string s = joined(vFailed, ", ", escaped);
        fprintf(pxOut_, "slhost: %zu of %zu requests did not give nStatus 0: %s\n", vFailed.size(), unRequests,
                s.c_str());
    }
}

std::string signalName(int nSignal) {
    // The numbers come from the platform's own macros, as some signals differ between systems. One
    // that is not listed takes the fallback below: SIGUSR1 is "SIG10" on x86 Linux.
    static constexpr std::pair<int, const char *> kNames[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
        {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
        {SIGPIPE, "SIGPIPE"}, {SIGXCPU, "SIGXCPU"}, {SIGHUP, "SIGHUP"},
    };
    for (const auto &[n, pc] : kNames)
        if (n == nSignal)
            return pc;
    return "SIG" + std::to_string(nSignal);
}

namespace {

// "the request 'init'" in the text form; the request's text in JSON.
std::string named(const Request *pxRequest) {
    return pxRequest != nullptr ? "the request '" + escaped(pxRequest->sText) + "'" : "between requests";
}

// Points into the request itself, so the result is good only while that request lives; the callers
// use it within one expression.
const std::string *requestText(const Request *pxRequest) {
    return pxRequest != nullptr ? &pxRequest->sText : nullptr;
}

// One stream object whose only member is an object: {"schema":2,"NAME":{...}}.
void printNested(FILE *pxOut, const char *pcName, const JsonWriter &xInner) {
    // pcName becomes the key as it stands; the callers pass literals.
    fprintf(pxOut, "%s\n", streamObject().raw(pcName, xInner.str()).str().c_str());
    fflush(pxOut);
}

}  // namespace

void Output::crash(int nSignal, const Request *pxRequest) {
    std::string sName = signalName(nSignal);
    if (bJson_) {
        printNested(
            pxOut_, "crash",
            JsonWriter().number("signal", nSignal).string("name", &sName).string("request", requestText(pxRequest)));
        return;
    }
    // stderr is not buffered but pxOut_ may be. Flushing first keeps the message after the
    // transcript when both go to the same terminal or file.
    fflush(pxOut_);
    fprintf(stderr, "slhost: the module crashed: %s (signal %d), %s\n", sName.c_str(), nSignal,
            named(pxRequest).c_str());
}

void Output::timedOut(const Request &xRequest, uint32_t unSeconds) {
    if (bJson_) {
        printNested(pxOut_, "timeout", JsonWriter().string("request", &xRequest.sText).number("seconds", unSeconds));
        return;
    }
    fflush(pxOut_);
    fprintf(stderr, "slhost: %s had not returned after %u s: the module and its commands were ended\n",
            named(&xRequest).c_str(), unSeconds);
}

void Output::interrupted(int nSignal, const Request *pxRequest, const std::vector<std::string> &vRan,
                         const std::string &sRunning) {
    std::string sName = signalName(nSignal);
    if (bJson_) {
        // In JSON a null pointer stands for no request and for no running command, where the text
        // form has words for them.
        printNested(pxOut_, "interrupted",
                    JsonWriter()
                        .number("signal", nSignal)
                        .string("name", &sName)
                        .string("request", requestText(pxRequest))
                        .raw("ran", jsonStrings(vRan))
                        .string("running", sRunning.empty() ? nullptr : &sRunning));
        return;
    }
    fflush(pxOut_);
    const std::string sRan = joined(vRan, "; ", same);
    fprintf(stderr,
            "slhost: interrupted by %s in %s, which had run: %s; running: %s; the module and its commands were ended\n",
            sName.c_str(), named(pxRequest).c_str(), sRan.empty() ? "nothing" : sRan.c_str(),
            sRunning.empty() ? "nothing" : sRunning.c_str());
}

void Output::leftovers(const Request &xRequest, const std::vector<std::string> &vProcesses) {
    const std::string s = joined(vProcesses, ", ", same);
    if (bJson_)
        printNested(pxOut_, "left",
                    JsonWriter().string("request", &xRequest.sText).raw("processes", jsonStrings(vProcesses)));
    fflush(pxOut_);
    fprintf(stderr, "slhost: warning: after %s the module left %zu processes in its process group, ended: %s\n",
            named(&xRequest).c_str(), vProcesses.size(), s.c_str());
}

}  // namespace slhost
