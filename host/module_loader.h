// Loading a module and checking its descriptor before anything is called.
#pragma once

#include <string>

#include "sl_module.h"

namespace slhost {

struct LoadedModule {
    void *pvHandle = nullptr;
    const SlDescriptor *pxDescriptor = nullptr;
    SlHandler pfnHandler = nullptr;
};

// Loads the library, finds _sl_id, checks that each count fits its table and
// finds the entry "<name>_handler". False with a reason otherwise.
bool loadModule(const std::string &sPath, LoadedModule *pxModule, std::string *psError);

}  // namespace slhost
