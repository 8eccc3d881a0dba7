// SPDX-License-Identifier: MIT
// The module's one seam to the C library: pipes, files, the processes, the
// kernel's netlink sockets, the system log, the console and the clock. The
// shipped module links os_libc.cpp (plain calls into the C library); the unit tests
// and the fuzzer link a recording fake with a kernel of its own
// (tests/unit/fake_os.cpp), the benchmarks one that answers at once
// (bench/null_host.cpp).
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <time.h>

// A pipe reading the output of a command line run by the shell.
struct UpnpPipe;

// popen(pcCmd, "r"); null when the pipe cannot be opened.
[[nodiscard]] UpnpPipe *upnp_osPipeOpen(const char *pcCmd);
// fgets: one line of at most nSize - 1 characters; false at the end of the
// output or on a read error.
[[nodiscard]] bool upnp_osPipeReadLine(UpnpPipe *pxPipe, char *pcBuf, int nSize);
// pclose; what a pipe's command says is read from its output, never from
// its status.
void upnp_osPipeClose(UpnpPipe *pxPipe);

// Files, read without ever blocking: what stands at a path (stat, links
// followed), a regular file opened for reading (O_NONBLOCK, so that a FIFO
// put in its place can never hang a request; -1 for anything else), its
// bytes, and the removal of a path (unlink).
enum UpnpFileKind { UPNP_FILE_MISSING, UPNP_FILE_REGULAR, UPNP_FILE_OTHER };
[[nodiscard]] UpnpFileKind upnp_osFileKind(const char *pcPath);
[[nodiscard]] int upnp_osOpenRegular(const char *pcPath, UpnpFileKind *peKind);
// read(2): the bytes read, 0 at the end, -1 on an error.
[[nodiscard]] long upnp_osRead(int nFd, char *pcBuf, unsigned long unSize);
void upnp_osClose(int nFd);
[[nodiscard]] bool upnp_osUnlink(const char *pcPath);
// readlink: the bytes of a link's target (not terminated), or -1 when the
// path is no link.
[[nodiscard]] long upnp_osReadLink(const char *pcPath, char *pcBuf, unsigned long unSize);
// access(X_OK): a program that may be run.
[[nodiscard]] bool upnp_osIsExecutable(const char *pcPath);
// What tells one state of a regular file from any other (stat, links
// followed: its device, inode, size, and its times of modification and of
// change to the nanosecond), as a line of text in pcBuf; false when nothing
// regular stands there or the text did not fit.
[[nodiscard]] bool upnp_osFileStamp(const char *pcPath, char *pcBuf, unsigned long unSize);

// The names /proc lists (its processes' numbers among them): pfnIs is asked
// of each until it answers true. True when one did; false too when /proc
// cannot be read.
[[nodiscard]] bool upnp_osFindProcess(bool (*pfnIs)(void *pv, const char *pcEntry), void *pv);

// Writing a file whole: a new file at a path where nothing stands
// (O_EXCL, links not followed), with the mode and owner of the open file
// nLikeFd (-1 on failure); all of a buffer written; the data made durable
// and the file closed (false when either failed); a rename over a path.
[[nodiscard]] int upnp_osCreateLike(const char *pcPath, int nLikeFd);
[[nodiscard]] bool upnp_osWriteAll(int nFd, const char *pcBuf, unsigned long unLen);
[[nodiscard]] bool upnp_osSyncClose(int nFd);
[[nodiscard]] bool upnp_osRename(const char *pcFrom, const char *pcTo);

// The kernel's netfilter netlink: a socket (its answers awaited a few
// seconds at most), one request sent, one datagram received. Each gives a
// negative errno on failure; a receive gives the datagram's whole length,
// more than unSize when it did not fit.
[[nodiscard]] int upnp_osNetlinkOpen(void);
[[nodiscard]] long upnp_osNetlinkSend(int nFd, const void *pv, unsigned long unLen);
[[nodiscard]] long upnp_osNetlinkReceive(int nFd, void *pv, unsigned long unSize);

// The system log: vsyslog with the priority and no facility bits.
void upnp_osSyslog(int nPriority, const char *pcFormat, va_list xArgs) __attribute__((format(printf, 2, 0)));

// Standard output: a text as it is (printf "%s"), a formatted message
// (vprintf), and the flush after each console line.
void upnp_osConsoleText(const char *pcText);
void upnp_osConsoleFormat(const char *pcFormat, va_list xArgs) __attribute__((format(printf, 1, 0)));
void upnp_osConsoleFlush(void);

// The clock: the whole seconds of gettimeofday, and the local calendar time
// of a second count (false when it cannot be determined).
[[nodiscard]] time_t upnp_osNowSeconds(void);
[[nodiscard]] bool upnp_osLocalTime(time_t xSeconds, struct tm *pxCalendar);
