// SPDX-License-Identifier: MIT
#include "output.h"

#include <cinttypes>
#include <csignal>
#include <cstring>
#include <utility>

namespace slhost {
namespace {

// Every object of the JSON stream begins with the version of its schema.
constexpr char kSchemaHead[] = "{\"schema\":" SL_JSON_SCHEMA ",";

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF), or 0; with bNoC1,
// 0 for a C1 control too.
size_t utf8Length(const std::string &s, size_t i, bool bNoC1 = true) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned char ucLow = 0x80, ucHigh = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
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
    if (n == 0 || i + n > s.size())
        return 0;
    const unsigned char ucSecond = static_cast<unsigned char>(s[i + 1]);
    if (ucSecond < ucLow || ucSecond > ucHigh)
        return 0;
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
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + 1 >= s.size())
        return 1;
    const unsigned char ucSecond = static_cast<unsigned char>(s[i + 1]);
    unsigned char ucLow = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char ucHigh = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (ucSecond < ucLow || ucSecond > ucHigh)
        return 1;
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
        case TraceEvent::Kind::ListAlloc:
        case TraceEvent::Kind::ListRelease:
            return "list";
        case TraceEvent::Kind::UnservedSlot:
            return "slot";
        case TraceEvent::Kind::Miss:
            return "miss";
    }
    return "?";
}

std::string jsonValues(const std::vector<DbValue> &v) {
    std::string s = "[";
    for (const DbValue &x : v)
        s += std::string(s.size() > 1 ? "," : "") + "{\"name\":" + jsonString(x.sName) +
             ",\"id\":" + std::to_string(x.unId) + "," + jsonMember("value", x.sValue) + "}";
    return s + "]";
}

std::string jsonPairs(const NamedValues &v) {
    std::string s = "[";
    for (const auto &[sName, sValue] : v)
        s += std::string(s.size() > 1 ? "," : "") + "{\"name\":" + jsonString(sName) + "," +
             jsonMember("value", sValue) + "}";
    return s + "]";
}

std::string textPairs(const NamedValues &v) {
    std::string s;
    for (const auto &[sName, sValue] : v)
        s += " " + escaped(sName) + "=" + escaped(sValue);
    return s;
}

}  // namespace

// Printable ASCII and whole UTF-8 characters as they are, a backslash as
// "\\", every other byte as \xHH.
std::string escaped(const std::string &s) {
    std::string sOut;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            sOut += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            sOut += static_cast<char>(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? utf8Length(s, i) : 0) {
            sOut.append(s, i, n);
            i += n;
        } else {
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
            sOut += "\xEF\xBF\xBD";  // U+FFFD
            i += badLength(s, i);
        }
    }
    return sOut + "\"";
}

std::string jsonMember(const std::string &sName, const std::string &s) {
    std::string sOut = "\"" + sName + "\":" + jsonString(s);
    if (!wellFormed(s)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        sOut += ",\"hex\":\"";
        for (unsigned char c : s) {
            sOut += kDigits[c >> 4];
            sOut += kDigits[c & 15];
        }
        sOut += "\"";
    }
    return sOut;
}

void Output::request(const Request &xRequest) {
    if (!bJson_)
        fprintf(pxOut_, "> %s\n", escaped(xRequest.sText).c_str());
    fflush(pxOut_);
}

void Output::event(const TraceEvent &x) {
    using K = TraceEvent::Kind;
    if (bJson_) {
        std::string s = std::string(kSchemaHead) + "\"event\":\"" + kindName(x.eKind) + "\"";
        switch (x.eKind) {
            case K::DbRead:
                s += "," + jsonMember("object", x.sText) +
                     ",\"param\":" + (x.sParam.empty() ? "null" : jsonString(x.sParam)) +
                     ",\"status\":" + std::to_string(x.nResult) + ",\"values\":" + jsonValues(x.vValues);
                break;
            case K::Spawn:
                s += "," + jsonMember("command", x.sText) + ",\"returned\":" + std::to_string(x.nResult) +
                     ",\"exit\":" + std::to_string(x.nExitStatus) + ",\"micros\":" + std::to_string(x.unMicros);
                break;
            case K::Kill:
                s += "," + jsonMember("name", x.sText) + ",\"signal\":" + std::to_string(x.unNumber) +
                     ",\"result\":" + std::to_string(x.nResult) + ",\"signalled\":" + std::to_string(x.unCount);
                break;
            case K::Notify:
                s += ",\"id\":" + std::to_string(x.unNumber) + ",\"mode\":" + std::to_string(x.unCount) +
                     ",\"result\":" + std::to_string(x.nResult) + ",\"params\":" + jsonPairs(x.vParams);
                break;
            case K::ListAlloc:
            case K::ListRelease:
                s += std::string(",\"action\":\"") + (x.eKind == K::ListAlloc ? "alloc" : "release") + "\"," +
                     jsonMember("file", x.sText) + ",\"line\":" + std::to_string(x.unNumber) +
                     ",\"bytes\":" + std::to_string(x.unCount);
                break;
            case K::UnservedSlot:
                s += ",\"slot\":" + std::to_string(x.unNumber);
                break;
            case K::Miss:
                s += "," + jsonMember("object", x.sText) + ",\"id\":" + std::to_string(x.unNumber) +
                     ",\"params\":" + jsonValues(x.vValues);
                break;
        }
        fprintf(pxOut_, "%s}\n", s.c_str());
        fflush(pxOut_);
        return;
    }
    switch (x.eKind) {
        case K::DbRead: {
            std::string sValues;
            for (const DbValue &v : x.vValues)
                sValues += " " + escaped(v.sName) + "[" + std::to_string(v.unId) + "]=" + escaped(v.sValue);
            fprintf(pxOut_, "  db %s%s%s: %d%s\n", escaped(x.sText).c_str(), x.sParam.empty() ? "" : " ",
                    escaped(x.sParam).c_str(), x.nResult, sValues.c_str());
            break;
        }
        case K::Spawn:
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
            std::string sHeld;
            for (const DbValue &v : x.vValues)
                sHeld += (sHeld.empty() ? "" : ", ") + escaped(v.sName) + "[" + std::to_string(v.unId) + "]";
            fprintf(pxOut_, "  db %s has no parameter of id %u (the database gives %s)\n", escaped(x.sText).c_str(),
                    x.unNumber, sHeld.empty() ? "none" : sHeld.c_str());
            break;
        }
    }
    fflush(pxOut_);
}

void Output::result(const Request &xRequest, const RequestResult &xResult) {
    for (const TraceEvent &x : xResult.vTrace)
        event(x);
    if (bJson_) {
        std::string s = kSchemaHead + jsonMember("request", xRequest.sText);
        if (xResult.bHostFailed) {
            s += ",\"host_error\":" + jsonString(xResult.sError) + "}";
            fprintf(pxOut_, "%s\n", s.c_str());
            fflush(pxOut_);
            return;
        }
        s += ",\"status\":" + std::to_string(xResult.nStatus) + ",\"sent\":[";
        for (size_t i = 0; i < xResult.vSent.size(); ++i)
            s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(xResult.vSent[i].unId) +
                 ",\"mode\":" + std::to_string(xResult.vSent[i].unMode) +
                 ",\"params\":" + jsonPairs(xResult.vSent[i].vParams) + "}";
        s += "]";
        if (xRequest.eKind == RequestKind::Get) {
            s += ",\"objects\":[";
            for (size_t i = 0; i < xResult.vObjects.size(); ++i)
                s += std::string(i ? "," : "") + "{\"name\":" + jsonString(xResult.vObjects[i].sName) +
                     ",\"params\":" + jsonValues(xResult.vObjects[i].vParams) + "}";
            s += "]";
        }
        fprintf(pxOut_, "%s}\n", s.c_str());
        fflush(pxOut_);
        return;
    }
    if (xResult.bHostFailed) {
        fprintf(pxOut_, "  host failed: %s\n", escaped(xResult.sError).c_str());
        fflush(pxOut_);
        return;
    }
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
    if (bJson_) {
        std::string s =
            kSchemaHead + std::string("\"summary\":{\"requests\":") + std::to_string(unRequests) + ",\"not_zero\":[";
        for (size_t i = 0; i < vFailed.size(); ++i)
            s += std::string(i ? "," : "") + jsonString(vFailed[i]);
        s += "],\"left_allocated\":[";
        for (size_t i = 0; i < vLeaks.size(); ++i)
            s += std::string(i ? "," : "") + jsonString(vLeaks[i]);
        fprintf(pxOut_, "%s]}}\n", s.c_str());
        fflush(pxOut_);
        return;
    }
    for (const std::string &s : vLeaks)
        fprintf(stderr, "slhost: still allocated: %s\n", escaped(s).c_str());
    if (!vLeaks.empty())
        fprintf(stderr, "slhost: the module did not release its lists exactly once\n");
    if (!vFailed.empty()) {
        std::string s;
        for (const std::string &x : vFailed)
            s += (s.empty() ? "" : ", ") + escaped(x);
        fprintf(pxOut_, "slhost: %zu of %zu requests did not give nStatus 0: %s\n", vFailed.size(), unRequests,
                s.c_str());
    }
}

std::string signalName(int nSignal) {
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

std::string jsonRequest(const Request *pxRequest) {
    return pxRequest != nullptr ? jsonString(pxRequest->sText) : "null";
}

std::string jsonList(const std::vector<std::string> &v) {
    std::string s = "[";
    for (const std::string &x : v)
        s += (s.size() > 1 ? "," : "") + jsonString(x);
    return s + "]";
}

}  // namespace

void Output::crash(int nSignal, const Request *pxRequest) {
    std::string sName = signalName(nSignal);
    if (bJson_) {
        fprintf(pxOut_, "%s\"crash\":{\"signal\":%d,\"name\":\"%s\",\"request\":%s}}\n", kSchemaHead, nSignal,
                sName.c_str(), jsonRequest(pxRequest).c_str());
        fflush(pxOut_);
        return;
    }
    fflush(pxOut_);
    fprintf(stderr, "slhost: the module crashed: %s (signal %d), %s\n", sName.c_str(), nSignal,
            named(pxRequest).c_str());
}

void Output::timedOut(const Request &xRequest, uint32_t unSeconds) {
    if (bJson_) {
        fprintf(pxOut_, "%s\"timeout\":{\"request\":%s,\"seconds\":%u}}\n", kSchemaHead, jsonRequest(&xRequest).c_str(),
                unSeconds);
        fflush(pxOut_);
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
        fprintf(pxOut_, "%s\"interrupted\":{\"signal\":%d,\"name\":\"%s\",\"request\":%s,\"ran\":%s,\"running\":%s}}\n",
                kSchemaHead, nSignal, sName.c_str(), jsonRequest(pxRequest).c_str(), jsonList(vRan).c_str(),
                sRunning.empty() ? "null" : jsonString(sRunning).c_str());
        fflush(pxOut_);
        return;
    }
    fflush(pxOut_);
    std::string sRan;
    for (const std::string &s : vRan)
        sRan += (sRan.empty() ? "" : "; ") + s;
    fprintf(stderr,
            "slhost: interrupted by %s in %s, which had run: %s; running: %s; the module and its commands were ended\n",
            sName.c_str(), named(pxRequest).c_str(), sRan.empty() ? "nothing" : sRan.c_str(),
            sRunning.empty() ? "nothing" : sRunning.c_str());
}

void Output::leftovers(const Request &xRequest, const std::vector<std::string> &vProcesses) {
    std::string s;
    for (const std::string &x : vProcesses)
        s += (s.empty() ? "" : ", ") + x;
    if (bJson_) {
        fprintf(pxOut_, "%s\"left\":{\"request\":%s,\"processes\":%s}}\n", kSchemaHead, jsonRequest(&xRequest).c_str(),
                jsonList(vProcesses).c_str());
    }
    fflush(pxOut_);
    fprintf(stderr, "slhost: warning: after %s the module left %zu processes in its process group, ended: %s\n",
            named(&xRequest).c_str(), vProcesses.size(), s.c_str());
}

}  // namespace slhost
