// SPDX-License-Identifier: MIT
// --sandbox: the rest of slhost runs in private mount, PID and network
// namespaces (the loopback up, nothing else), with a private /run and /tmp
// and each folder given replaced by a scratch copy of itself, everything
// else read-only but the database's folder, so that a module's edits,
// kills, firewall commands, daemons and sockets stay inside. Everything
// in there ends with slhost, also on Ctrl-C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slhost {

// The most a folder given may hold: its copy lives in memory.
inline constexpr uintmax_t kCopyBound = uintmax_t{64} << 20;

// In the child, the namespaces' first process: returns true and the
// caller goes on. In slhost itself: waits for the child and returns false
// with *pnExit set to its exit status. False with an error (and *pnExit 2)
// when the namespaces cannot be made.
// sDb: the database file (its folder stays writable), or empty.
bool enterSandbox(const std::vector<std::string> &vDirs, const std::string &sDb, int *pnExit, std::string *psError);

}  // namespace slhost
