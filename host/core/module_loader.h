// SPDX-License-Identifier: MIT
// Loading a module and checking it before anything of it is called: the
// file must be a shared object of this machine, and the descriptor and
// every table and text it points to must lie within the module's own
// loaded segments.
#pragma once

#include <string>

#include "sl_module.h"

namespace slhost {

struct LoadedModule {
    void *pvHandle = nullptr;
    const SlDescriptor *pxDescriptor = nullptr;
    SlHandler pfnHandler = nullptr;
};

// Checks the file, loads the library, finds _sl_id, checks it and finds the
// entry "<name>_handler". False with a reason otherwise.
// sOpen, when given, is what to open instead of the path (a descriptor's
// /proc/self/fd/N, where the path is hidden); the errors name the path.
bool loadModule(const std::string &sPath, LoadedModule *pxModule, std::string *psError,
                const std::string &sOpen = std::string());

// The path dlopen is given: a name without a slash is taken from the
// current folder, never from the library search path.
std::string modulePath(const std::string &sGiven);

}  // namespace slhost
