// SPDX-License-Identifier: MIT
// The daemon's files as the module finds them: what stands at a path, and
// a regular file opened for reading. Anything else in a file's place (a
// FIFO, a device, a folder) is never read, and is logged the one way:
// "PATH is not a regular file".
#pragma once

#include "os.h"

// What stands at pcPath; UPNP_FILE_OTHER logged.
[[nodiscard]] UpnpFileKind upnp_fileKind(const char *pcOp, const char *pcPath);

// The regular file at pcPath opened for reading (upnp_osOpenRegular), or
// -1 with *peKind UPNP_FILE_MISSING (nothing there) or UPNP_FILE_OTHER
// (logged).
[[nodiscard]] int upnp_openRegular(const char *pcOp, const char *pcPath, UpnpFileKind *peKind);
