#include "module_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace slhost {
namespace {

constexpr size_t kMaxName = 64;
constexpr uint32_t kMaxEntries = 1024;

// The size of the object that pv points at, from the module's symbol table.
bool objectSize(const void *pv, size_t *punSize) {
    Dl_info xInfo{};
    void *pvSym = nullptr;
    if (dladdr1(pv, &xInfo, &pvSym, RTLD_DL_SYMENT) == 0 || pvSym == nullptr)
        return false;
    const auto *pxSym = static_cast<const ElfW(Sym) *>(pvSym);
    if (reinterpret_cast<const char *>(xInfo.dli_saddr) != pv)
        return false;
    *punSize = pxSym->st_size;
    return true;
}

bool checkTable(const char *pcWhat, const void *pvTable, uint32_t unCount, size_t unEntrySize,
                std::string *psError) {
    if (pvTable == nullptr) {
        *psError = std::string("descriptor: the ") + pcWhat + " table is a null pointer";
        return false;
    }
    if (unCount > kMaxEntries) {
        *psError = std::string("descriptor: the ") + pcWhat + " count is implausible: " + std::to_string(unCount);
        return false;
    }
    size_t unSize = 0;
    if (!objectSize(pvTable, &unSize)) {
        *psError = std::string("descriptor: the ") + pcWhat + " table is not an exported table of the module";
        return false;
    }
    // The count must fit its table; a sanitizer may pad the table.
    if (unCount * unEntrySize > unSize) {
        *psError = std::string("descriptor: the ") + pcWhat + " count " + std::to_string(unCount) +
                   " exceeds its table of " + std::to_string(unSize / unEntrySize) + " entries";
        return false;
    }
    return true;
}

bool checkDescriptor(const SlDescriptor *pxDesc, std::string *psError) {
    if (pxDesc->pxSlName == nullptr || strnlen(pxDesc->pxSlName, kMaxName + 1) == 0 ||
        strnlen(pxDesc->pxSlName, kMaxName + 1) > kMaxName) {
        *psError = "descriptor: the module name is missing or too long";
        return false;
    }
    if (!checkTable("supported", pxDesc->pxSupported, pxDesc->unSupportedCount, sizeof(const char *), psError) ||
        !checkTable("notify", pxDesc->pxNotify, pxDesc->unNotifyCount, sizeof(uint32_t), psError))
        return false;
    if (pxDesc->pxDepends == nullptr) {
        *psError = "descriptor: the depends table is a null pointer";
        return false;
    }
    for (uint32_t i = 0; i < pxDesc->unSupportedCount; ++i) {
        if (pxDesc->pxSupported[i] == nullptr) {
            *psError = "descriptor: supported path " + std::to_string(i + 1) + " is a null pointer";
            return false;
        }
    }
    return true;
}

}  // namespace

bool loadModule(const std::string &sPath, LoadedModule *pxModule, std::string *psError) {
    void *pvHandle = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pvHandle == nullptr) {
        const char *pcWhy = dlerror();
        *psError = std::string("cannot load ") + sPath + ": " + (pcWhy != nullptr ? pcWhy : "unknown error");
        return false;
    }
    auto *pxDesc = static_cast<const SlDescriptor *>(dlsym(pvHandle, "_sl_id"));
    if (pxDesc == nullptr) {
        *psError = sPath + " is not a module: it has no _sl_id descriptor";
        dlclose(pvHandle);
        return false;
    }
    if (!checkDescriptor(pxDesc, psError)) {
        dlclose(pvHandle);
        return false;
    }
    std::string sEntry = std::string(pxDesc->pxSlName) + "_handler";
    void *pvEntry = dlsym(pvHandle, sEntry.c_str());
    if (pvEntry == nullptr) {
        *psError = sPath + ": the module has no entry " + sEntry;
        dlclose(pvHandle);
        return false;
    }
    pxModule->pvHandle = pvHandle;
    pxModule->pxDescriptor = pxDesc;
    pxModule->pfnHandler = reinterpret_cast<SlHandler>(pvEntry);
    return true;
}

}  // namespace slhost
