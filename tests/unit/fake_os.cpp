// SPDX-License-Identifier: MIT
// The C library's system log, console, pipe and clock, as the module sees
// them through its seam: recorded in the fake host.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "command_lines.h"

#include "fake_host.h"
#include "fake_kernel.h"
#include "os.h"

// Serves the module's system calls from memory: a pipe is a string with a read position, and an
// open file is a copy of its text in a table keyed by descriptor. Calls that start a process or
// change the file map append to the host's vEvents, and failures are switched on through the
// host's sets and flags. Written text gathers under its descriptor and reaches the host's file at
// upnp_osSyncClose, after which upnp_osRename can put it in place. Netlink calls go to the fake
// kernel, whose log joins the same event list after each send.
struct UpnpPipe {
    std::string sText;
    size_t unAt = 0;
};

namespace {

// Formats twice: the first pass only measures, on a copy, because a va_list that vsnprintf has
// consumed cannot be used again. A negative length gives an empty string.
std::string format(const char *pcFormat, va_list xArgs) {
    va_list xCopy;
    va_copy(xCopy, xArgs);
    int nLen = vsnprintf(nullptr, 0, pcFormat, xCopy);
    va_end(xCopy);
    std::string s(static_cast<size_t>(nLen > 0 ? nLen : 0), '\0');
    // The extra byte is for the terminator, which lands on the string's own; without it the last
    // character would be cut.
    vsnprintf(s.data(), s.size() + 1, pcFormat, xArgs);
    return s;
}

// What the listing script prints for the tables its line asks for: the
// words after "set --", each single-quoted, in pairs of a tool and a table.
std::string legacyListing(const std::string &sCmd) {
    std::vector<std::string> vWords;
    size_t i = commands::kScriptArgs.size();
    while (i < sCmd.size() && sCmd[i] == '\'') {
        size_t unEnd = sCmd.find('\'', i + 1);
        vWords.push_back(sCmd.substr(i + 1, unEnd - i - 1));
        // Steps over the closing quote and one blank: for 'a' 'b' the first quote closes at offset
        // 2 of the list, and the next word opens at 4.
        i = unEnd + 2;
    }
    const fake::Host &h = fake::host();
    std::string s;
    for (size_t j = 0; j + 1 < vWords.size(); j += 2) {
        const std::string sKey = vWords[j] + " " + vWords[j + 1];
        s += "@table " + vWords[j + 1] + "\n";
        auto it = h.mLegacyRules.find(sKey);
        if (it != h.mLegacyRules.end())
            s += it->second;
        // A table without an entry in mLegacyRules still prints its header and status 0. A failing
        // table prints its rules too, if it has any, before status 1.
        s += h.sLegacyListFails.count(sKey) != 0 ? "@status 1\n" : "@status 0\n";
    }
    return s;
}

}  // namespace

UpnpPipe *upnp_osPipeOpen(const char *pcCmd) {
    fake::Host &h = fake::host();
    const std::string sRole = commands::role(pcCmd);
    // Recorded before any failure is decided, so a pipe that could not be opened still shows in
    // the events.
    h.vEvents.push_back("popen " + sRole + " r");
    if (sRole == commands::kListLegacy) {
        h.vCommands.push_back(pcCmd);
        if (h.bLegacyPipeFails)
            return nullptr;
        return new UpnpPipe{h.fnLegacyPipe ? h.fnLegacyPipe(pcCmd) : legacyListing(pcCmd), 0};
    }
    if (!h.oReadBack)
        return nullptr;
    return new UpnpPipe{*h.oReadBack, 0};
}

// Open files: the text and where the reader is.
namespace {
struct OpenFile {
    std::string sText;
    size_t unAt = 0;
    bool bFails = false;
    std::string sWritePath;  // a file being written: where it goes
};
std::map<int, OpenFile> gmOpen;
// Only ever counts up, so a closed descriptor's number is not handed out again.
int gnNextFd = 100;
}  // namespace

UpnpFileKind upnp_osFileKind(const char *pcPath) {
    const fake::Host &h = fake::host();
    auto it = h.mFiles.find(pcPath);
    if (it == h.mFiles.end())
        return UPNP_FILE_MISSING;
    return it->second.bRegular ? UPNP_FILE_REGULAR : UPNP_FILE_OTHER;
}

// The processes are those whose /proc/PID/comm the host holds.
bool upnp_osFindProcess(bool (*pfnIs)(void *pv, const char *pcEntry), void *pv) {
    const fake::Host &h = fake::host();
    fake::host().vEvents.push_back("processes");
    for (const auto &[sPath, xFile] : h.mFiles) {
        // The search starts after "/proc/". In "/proc/123/comm" it finds offset 9, and 9 + 5 is
        // the whole length, so the callback gets "123"; a longer path below comm is passed over.
        const size_t unEnd = sPath.find("/comm", 6);
        if (sPath.rfind("/proc/", 0) == 0 && unEnd != std::string::npos && unEnd + 5 == sPath.size() &&
            pfnIs(pv, sPath.substr(6, unEnd - 6).c_str()))
            return true;
    }
    return false;
}

// A file's state is its bytes: the same bytes, the same stamp.
bool upnp_osFileStamp(const char *pcPath, char *pcBuf, unsigned long unSize) {
    if (upnp_osFileKind(pcPath) != UPNP_FILE_REGULAR)
        return false;
    const std::string s = fake::fileStamp(fake::host().mFiles.at(pcPath).sText);
    // The terminator needs a byte as well, so a stamp as long as the buffer is refused rather than
    // cut.
    if (s.size() >= unSize)
        return false;
    memcpy(pcBuf, s.c_str(), s.size() + 1);
    return true;
}

int upnp_osOpenRegular(const char *pcPath, UpnpFileKind *peKind) {
    *peKind = upnp_osFileKind(pcPath);
    if (*peKind != UPNP_FILE_REGULAR)
        return -1;
    const fake::File &x = fake::host().mFiles.at(pcPath);
    // The text is copied at opening: a later rename, unlink or rewrite of the path does not change
    // what this descriptor reads.
    gmOpen[gnNextFd] = OpenFile{x.sText, 0, x.bReadFails, ""};
    return gnNextFd++;
}

long upnp_osRead(int nFd, char *pcBuf, unsigned long unSize) {
    OpenFile &x = gmOpen.at(nFd);
    if (x.bFails)
        return -1;
    // At the end of the text this is 0, which the caller sees as end of file.
    size_t unLen = std::min<size_t>(unSize, x.sText.size() - x.unAt);
    memcpy(pcBuf, x.sText.data() + x.unAt, unLen);
    x.unAt += unLen;
    return static_cast<long>(unLen);
}

void upnp_osClose(int nFd) {
    // Sockets and files share this close, so the kernel is asked first. A file being written loses
    // its gathered text here and stays empty in the host.
    if (!fake::kernelClose(nFd))
        gmOpen.erase(nFd);
}

int upnp_osCreateLike(const char *pcPath, int nLikeFd) {
    fake::Host &h = fake::host();
    h.vEvents.push_back(std::string("create ") + pcPath);
    // Creation is exclusive: an existing path fails, as does a model descriptor that is not open.
    if (gmOpen.count(nLikeFd) == 0 || h.mFiles.count(pcPath) != 0 || h.sCreateFails.count(pcPath) != 0)
        return -1;
    h.mFiles[pcPath] = fake::File{};
    gmOpen[gnNextFd] = OpenFile{"", 0, false, pcPath};
    return gnNextFd++;
}

bool upnp_osWriteAll(int nFd, const char *pcBuf, unsigned long unLen) {
    OpenFile &x = gmOpen.at(nFd);
    fake::Host &h = fake::host();
    // The room counts per open file, and a write is all or nothing: with room for 10 and 4 bytes
    // held, 6 more fit, while 7 fail and leave the 4.
    if (h.oWriteRoom && x.sText.size() + unLen > *h.oWriteRoom)
        return false;
    x.sText.append(pcBuf, unLen);
    return true;
}

bool upnp_osSyncClose(int nFd) {
    OpenFile x = gmOpen.at(nFd);
    gmOpen.erase(nFd);
    fake::host().mFiles[x.sWritePath].sText = x.sText;
    return true;
}

bool upnp_osRename(const char *pcFrom, const char *pcTo) {
    fake::Host &h = fake::host();
    h.vEvents.push_back(std::string("rename ") + pcFrom + " " + pcTo);
    auto it = h.mFiles.find(pcFrom);
    if (it == h.mFiles.end() || h.sRenameFails.count(pcTo) != 0)
        return false;
    h.mFiles[pcTo] = it->second;
    h.mFiles.erase(pcFrom);
    return true;
}

namespace {

// The kernel's log, as host events in order with the rest.
void takeKernelLog() {
    fake::Kernel &k = fake::kernel();
    // The position lives in the kernel, so each entry is copied once however often this runs.
    for (; k.unLogTaken < k.vLog.size(); ++k.unLogTaken)
        fake::host().vEvents.push_back("netlink " + k.vLog[k.unLogTaken]);
}

}  // namespace

int upnp_osNetlinkOpen(void) {
    return fake::kernelOpen();
}

long upnp_osNetlinkSend(int nFd, const void *pv, unsigned long unLen) {
    long n = fake::kernelSend(nFd, pv, unLen);
    takeKernelLog();
    return n;
}

long upnp_osNetlinkReceive(int nFd, void *pv, unsigned long unSize) {
    return fake::kernelReceive(nFd, pv, unSize);
}

bool upnp_osUnlink(const char *pcPath) {
    fake::Host &h = fake::host();
    h.vEvents.push_back(std::string("unlink ") + pcPath);
    if (h.sUnlinkFails.count(pcPath) != 0)
        return false;
    h.mFiles.erase(pcPath);
    return true;
}

long upnp_osReadLink(const char *pcPath, char *pcBuf, unsigned long unSize) {
    auto it = fake::host().mLinks.find(pcPath);
    if (it == fake::host().mLinks.end())
        return -1;
    // As with readlink, a longer target is cut to the buffer and no terminator is written; the
    // caller must use the returned length.
    size_t unLen = std::min<size_t>(unSize, it->second.size());
    memcpy(pcBuf, it->second.data(), unLen);
    return static_cast<long>(unLen);
}

bool upnp_osIsExecutable(const char *pcPath) {
    const std::string s = pcPath;
    const std::string sFolder = "/usr/sbin/";
    return s.rfind(sFolder, 0) == 0 && fake::host().sTools.count(s.substr(sFolder.size())) != 0;
}

// fgets: up to nSize - 1 characters, stopping after a line feed.
bool upnp_osPipeReadLine(UpnpPipe *pxPipe, char *pcBuf, int nSize) {
    // A buffer below 2 has no room for a character and its terminator. With nSize 4, "abcdef" and
    // a line feed come back as "abc", "def" and the line feed alone.
    if (pxPipe->unAt >= pxPipe->sText.size() || nSize < 2)
        return false;
    size_t unMax = static_cast<size_t>(nSize - 1);
    size_t unLen = 0;
    while (unLen < unMax && pxPipe->unAt < pxPipe->sText.size()) {
        char c = pxPipe->sText[pxPipe->unAt++];
        pcBuf[unLen++] = c;
        if (c == '\n')
            break;
    }
    pcBuf[unLen] = '\0';
    return true;
}

void upnp_osPipeClose(UpnpPipe *pxPipe) {
    fake::host().vEvents.push_back("pclose");
    delete pxPipe;
}

void upnp_osSyslog(int nPriority, const char *pcFormat, va_list xArgs) {
    fake::host().vSyslog.push_back({nPriority, format(pcFormat, xArgs)});
}

void upnp_osConsoleText(const char *pcText) {
    fake::host().sConsole += pcText;
}

void upnp_osConsoleFormat(const char *pcFormat, va_list xArgs) {
    fake::host().sConsole += format(pcFormat, xArgs);
}

void upnp_osConsoleFlush(void) {
    ++fake::host().nConsoleFlushes;
}

time_t upnp_osNowSeconds(void) {
    return fake::host().oNow.value_or(0);
}

bool upnp_osLocalTime(time_t xSeconds, struct tm *pxCalendar) {
    // With no time set the conversion fails, although upnp_osNowSeconds still answers 0.
    if (!fake::host().oNow)
        return false;
    // UTC keeps the result independent of the time zone of the machine running the tests.
    return gmtime_r(&xSeconds, pxCalendar) != nullptr;
}
