// SPDX-License-Identifier: MIT
#include "module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace slhost {
namespace {

// Loads a module's shared object and refuses it with a readable reason if its file, descriptor or
// entry does not hold together. The work goes from outside in: the raw file is examined before
// dlopen, then the mapped segments are collected, and each pointer in the descriptor is tested
// against them before it is followed. The entry and the optional contract version are looked up
// under names derived from the descriptor's module name, so the descriptor must be checked first.
// The result is filled in only after every check has passed; a refusal after dlopen closes the
// handle again.
constexpr size_t kMaxName = 64;
// Also keeps the size arithmetic in checkTable small: 1024 entries of 8 bytes are 8192 bytes, far
// from overflowing.
constexpr uint32_t kMaxEntries = 1024;
constexpr size_t kMaxPath = 256;

#if UINTPTR_MAX == 0xffffffffu
// Word size and byte order are those of this build, since a process can only load objects that
// match its own.
constexpr unsigned char kClass = ELFCLASS32;
#else
constexpr unsigned char kClass = ELFCLASS64;
#endif
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kData = ELFDATA2MSB;
#else
constexpr unsigned char kData = ELFDATA2LSB;
#endif

// The machine this host was built for.
constexpr uint16_t ownMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__mips__)
    return EM_MIPS;
#elif defined(__riscv)
    return EM_RISCV;
#elif defined(__powerpc64__)
    return EM_PPC64;
#else
    // Ordinary shared objects name a real machine, so on an architecture not listed above they are
    // refused.
    return EM_NONE;
#endif
}

// The first address of the dynamic section that the loader follows and
// that lies in no loadable segment (the string table with its size), or
// null. dlopen reads them before any check of its own.
const char *strayDynamicTag(const std::vector<unsigned char> &vFile, const ElfW(Ehdr) & xHeader) {
    std::vector<ElfW(Phdr)> vLoads;
    ElfW(Phdr) xDynamic{};
    // Relies on checkFile having shown that the whole program header table lies within the file.
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        // Copied out rather than read in place, because an offset taken from the file need not be
        // aligned for the structure.
        memcpy(&xSegment, vFile.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        if (xSegment.p_type == PT_LOAD)
            vLoads.push_back(xSegment);
        else if (xSegment.p_type == PT_DYNAMIC)
            xDynamic = xSegment;
    }
    // Tests unrelocated addresses as the file states them. For a segment at 0x1000 of 0x200 bytes,
    // address 0x11f0 with size 0x10 fits exactly and size 0x11 does not. The address is compared
    // first, so the subtraction cannot go below zero.
    auto fnInside = [&vLoads](uint64_t ullAddr, uint64_t ullSize) {
        for (const ElfW(Phdr) & x : vLoads)
            if (ullAddr >= x.p_vaddr && ullAddr <= x.p_vaddr + x.p_memsz && ullSize <= x.p_vaddr + x.p_memsz - ullAddr)
                return true;
        return false;
    };
    // These tags hold addresses. Tags that hold sizes, counts or flags must not be added, as their
    // values would be mistaken for addresses.
    static constexpr std::pair<ElfW(Sxword), const char *> kTags[] = {
        {DT_STRTAB, "DT_STRTAB"},     {DT_SYMTAB, "DT_SYMTAB"},         {DT_HASH, "DT_HASH"},
        {DT_GNU_HASH, "DT_GNU_HASH"}, {DT_VERSYM, "DT_VERSYM"},         {DT_VERDEF, "DT_VERDEF"},
        {DT_VERNEED, "DT_VERNEED"},   {DT_INIT_ARRAY, "DT_INIT_ARRAY"}, {DT_RELA, "DT_RELA"},
        {DT_REL, "DT_REL"},           {DT_JMPREL, "DT_JMPREL"},         {DT_INIT, "DT_INIT"},
    };
    // Gathered in a pass of its own, because DT_STRSZ may come after the DT_STRTAB entry whose
    // extent it gives.
    uint64_t ullStrSize = 0;
    // A trailing piece smaller than an entry is left out: with 16-byte entries and 40 bytes, those
    // at 0 and 16 are read. Without a dynamic segment p_filesz is 0 and neither loop runs.
    for (size_t unAt = 0; unAt + sizeof(ElfW(Dyn)) <= xDynamic.p_filesz; unAt += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) xEntry;
        memcpy(&xEntry, vFile.data() + xDynamic.p_offset + unAt, sizeof xEntry);
        if (xEntry.d_tag == DT_STRSZ)
            ullStrSize = xEntry.d_un.d_val;
    }
    for (size_t unAt = 0; unAt + sizeof(ElfW(Dyn)) <= xDynamic.p_filesz; unAt += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) xEntry;
        memcpy(&xEntry, vFile.data() + xDynamic.p_offset + unAt, sizeof xEntry);
        if (xEntry.d_tag == DT_NULL)
            break;
        // Only the string table is tested over its full length; for the other tags the first byte
        // must lie in a segment.
        for (const auto &[nTag, pcName] : kTags)
            if (xEntry.d_tag == nTag && !fnInside(xEntry.d_un.d_ptr, nTag == DT_STRTAB ? ullStrSize : 1))
                return pcName;
    }
    return nullptr;
}

// Before dlopen: an ELF shared object of this machine, whose program
// headers and loadable segments lie within the file. A file dlopen would
// map past its end gives SIGBUS instead of an error.
bool checkFile(const std::string &sPath, std::string *psError) {
    int nFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        *psError = "cannot load " + sPath + ": " + strerror(errno);
        return false;
    }
    struct stat xStat {};
    std::vector<unsigned char> vFile;
    // Directories and devices fail here, and so does a file of 64 MiB (67108864 bytes) or more,
    // which bounds the buffer allocated next.
    bool bRead = fstat(nFd, &xStat) == 0 && S_ISREG(xStat.st_mode) && xStat.st_size < (64 << 20);
    if (bRead) {
        vFile.resize(static_cast<size_t>(xStat.st_size));
        // A short read counts as failure, so the later checks can take vFile as the complete file.
        bRead = pread(nFd, vFile.data(), vFile.size(), 0) == static_cast<ssize_t>(vFile.size());
    }
    // Closed before the verdict, so none of the returns below has to do it.
    close(nFd);
    auto fnRefuse = [&](const std::string &sWhy) {
        *psError = "cannot load " + sPath + ": " + sWhy;
        return false;
    };
    if (!bRead)
        return fnRefuse("not a regular file that can be read whole");
    // The size is tested first, which makes both the comparison of the magic bytes and the copy of
    // the header stay within the buffer.
    if (vFile.size() < sizeof(ElfW(Ehdr)) || memcmp(vFile.data(), ELFMAG, SELFMAG) != 0)
        return fnRefuse("not an ELF file");
    ElfW(Ehdr) xHeader;
    memcpy(&xHeader, vFile.data(), sizeof xHeader);
    if (xHeader.e_ident[EI_CLASS] != kClass || xHeader.e_ident[EI_DATA] != kData || xHeader.e_machine != ownMachine())
        return fnRefuse("an ELF file for another machine");
    if (xHeader.e_type != ET_DYN)
        return fnRefuse("not a shared object");
    // Written as a subtraction after the offset test, so a huge offset cannot wrap around. In a
    // 64-bit file, 9 headers of 56 bytes at offset 64 need 504 bytes more, hence a file of at
    // least 568.
    if (xHeader.e_phentsize != sizeof(ElfW(Phdr)) || xHeader.e_phnum == 0 || xHeader.e_phoff > vFile.size() ||
        xHeader.e_phnum * sizeof(ElfW(Phdr)) > vFile.size() - xHeader.e_phoff)
        return fnRefuse("its program headers lie outside the file (truncated?)");
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        memcpy(&xSegment, vFile.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        // The dynamic segment is included because strayDynamicTag reads its entries straight from
        // the file bytes.
        if ((xSegment.p_type == PT_LOAD || xSegment.p_type == PT_DYNAMIC) &&
            (xSegment.p_offset > vFile.size() || xSegment.p_filesz > vFile.size() - xSegment.p_offset))
            return fnRefuse("a segment lies outside the file (truncated?)");
    }
    // Has to follow the loop above, which proves that the ranges it reads exist in the file.
    if (const char *pcTag = strayDynamicTag(vFile, xHeader))
        return fnRefuse(std::string("its dynamic section points outside its segments (") + pcTag + ")");
    return true;
}

// The module's loaded segments, as address ranges.
struct Range {
    // unEnd is the first address past the segment.
    uintptr_t unStart, unEnd;
};

struct Segments {
    uintptr_t unBase = 0;
    std::vector<Range> vRanges;

    // The object must fit in one segment; two neighbouring segments do not add up. In 0x1000 to
    // 0x2000, 8 bytes at 0x1ff8 fit and 9 do not. A size of 0 passes even at the end address.
    bool contains(const void *pv, size_t unSize) const {
        uintptr_t un = reinterpret_cast<uintptr_t>(pv);
        for (const Range &x : vRanges)
            if (un >= x.unStart && un <= x.unEnd && unSize <= x.unEnd - un)
                return true;
        return false;
    }

    // A text that begins and ends (with its zero) inside one segment, of at
    // most unMax characters.
    bool holdsText(const char *pc, size_t unMax) const {
        uintptr_t un = reinterpret_cast<uintptr_t>(pc);
        for (const Range &x : vRanges) {
            if (un < x.unStart || un >= x.unEnd)
                continue;
            size_t unAvail = x.unEnd - un;
            // The scan stops at the segment's end, so it never runs into unmapped memory, and one
            // character past the limit tells a text of exactly unMax from a longer one. With a
            // limit of 64, 64 characters pass and 65 fail. With 10 bytes left and no zero among
            // them, unLen equals unAvail and the text is refused.
            size_t unLen = strnlen(pc, unAvail < unMax + 1 ? unAvail : unMax + 1);
            return unLen < unAvail && unLen <= unMax;
        }
        return false;
    }
};

bool segmentsOf(void *pvHandle, Segments *pxSegments) {
    struct link_map *pxMap = nullptr;
    if (dlinfo(pvHandle, RTLD_DI_LINKMAP, &pxMap) != 0 || pxMap == nullptr)
        return false;
    // Set before the walk, because the callback recognises the module by comparing load addresses
    // with it.
    pxSegments->unBase = pxMap->l_addr;
    // The callback is a plain C function pointer and can capture nothing, so the result travels
    // through the void pointer.
    dl_iterate_phdr(
        [](struct dl_phdr_info *pxInfo, size_t, void *pv) {
            auto *px = static_cast<Segments *>(pv);
            // Returning 0 moves on to the next loaded object; the 1 at the end stops the walk once
            // the module has been handled.
            if (pxInfo->dlpi_addr != px->unBase)
                return 0;
            for (ElfW(Half) i = 0; i < pxInfo->dlpi_phnum; ++i) {
                const ElfW(Phdr) &xSegment = pxInfo->dlpi_phdr[i];
                // The extent is the size in memory, not in the file, so zero-filled data counts as
                // part of the module.
                if (xSegment.p_type == PT_LOAD)
                    px->vRanges.push_back(Range{pxInfo->dlpi_addr + xSegment.p_vaddr,
                                                pxInfo->dlpi_addr + xSegment.p_vaddr + xSegment.p_memsz});
            }
            return 1;
        },
        pxSegments);
    return !pxSegments->vRanges.empty();
}

// The size of the object that pv points at, from the module's symbol table.
bool objectSize(const void *pv, size_t *punSize) {
    Dl_info xInfo{};
    void *pvSym = nullptr;
    if (dladdr1(pv, &xInfo, &pvSym, RTLD_DL_SYMENT) == 0 || pvSym == nullptr)
        return false;
    const auto *pxSym = static_cast<const ElfW(Sym) *>(pvSym);
    // The lookup may give a symbol that begins before pv. Its size would say nothing about the
    // object at pv, so an exact start is required.
    if (reinterpret_cast<const char *>(xInfo.dli_saddr) != pv)
        return false;
    *punSize = pxSym->st_size;
    return true;
}

// True when the module's symbol at pv is a function.
bool isFunction(const void *pv) {
    Dl_info xInfo{};
    void *pvSym = nullptr;
    if (dladdr1(pv, &xInfo, &pvSym, RTLD_DL_SYMENT) == 0 || pvSym == nullptr)
        return false;
    // The type sits in the low four bits of st_info in both ELF classes, so the 64-bit macro
    // serves 32-bit builds as well.
    const unsigned char ucType = ELF64_ST_TYPE(static_cast<const ElfW(Sym) *>(pvSym)->st_info);
    return ucType == STT_FUNC || ucType == STT_GNU_IFUNC;
}

bool checkTable(const Segments &xSegments, const char *pcWhat, const void *pvTable, uint32_t unCount,
                size_t unEntrySize, std::string *psError) {
    auto fnRefuse = [&](const std::string &sWhy) {
        *psError = std::string("descriptor: the ") + pcWhat + " " + sWhy;
        return false;
    };
    // A non-null pointer with count 0 does not pass here; it must still point into the module.
    if (pvTable == nullptr && unCount == 0)
        return true;  // no table, and nothing in it
    if (pvTable == nullptr)
        return fnRefuse("table is a null pointer");
    if (unCount > kMaxEntries)
        return fnRefuse("count is implausible: " + std::to_string(unCount));
    if (!xSegments.contains(pvTable, unCount * unEntrySize))
        return fnRefuse("table lies outside the module");
    // An exported table tells its size: the count must fit it (a sanitizer
    // may pad it). A table of the module's own (static) has only its place.
    size_t unSize = 0;
    // For example, 5 entries of 4 bytes need 20 bytes; an exported table of 16 bytes is refused as
    // "count 5 exceeds its table of 4 entries". When no size can be found, the range test above
    // has to suffice.
    if (objectSize(pvTable, &unSize) && unCount * unEntrySize > unSize)
        return fnRefuse("count " + std::to_string(unCount) + " exceeds its table of " +
                        std::to_string(unSize / unEntrySize) + " entries");
    return true;
}

bool checkDescriptor(const Segments &xSegments, const SlDescriptor *pxDesc, std::string *psError) {
    size_t unSize = 0;
    // Comes before any field is read: the structure must lie in a segment and its symbol must be
    // at least as large as this host's SlDescriptor.
    if (!xSegments.contains(pxDesc, sizeof *pxDesc) || !objectSize(pxDesc, &unSize) || unSize < sizeof *pxDesc) {
        *psError = "descriptor: _sl_id is not a whole descriptor of " + std::to_string(sizeof *pxDesc) + " bytes";
        return false;
    }
    // The null and range tests stand before the look at the first character, which would otherwise
    // follow an unchecked pointer.
    if (pxDesc->pxSlName == nullptr || !xSegments.holdsText(pxDesc->pxSlName, kMaxName) ||
        pxDesc->pxSlName[0] == '\0') {
        *psError = "descriptor: the module name is missing, too long or outside the module";
        return false;
    }
    // The notify and depends tables hold plain numbers, so place and count are enough for them.
    // The supported table holds pointers, which the loop below checks one by one.
    if (!checkTable(xSegments, "supported", pxDesc->pxSupported, pxDesc->unSupportedCount, sizeof(const char *),
                    psError) ||
        !checkTable(xSegments, "notify", pxDesc->pxNotify, pxDesc->unNotifyCount, sizeof(uint32_t), psError))
        return false;
    if (!checkTable(xSegments, "depends", pxDesc->pxDepends, pxDesc->unDependsCount, sizeof(uint32_t), psError))
        return false;
    // The array may be indexed because checkTable has accepted its range. Messages count paths
    // from 1.
    for (uint32_t i = 0; i < pxDesc->unSupportedCount; ++i) {
        if (pxDesc->pxSupported[i] == nullptr) {
            *psError = "descriptor: supported path " + std::to_string(i + 1) + " is a null pointer";
            return false;
        }
        if (!xSegments.holdsText(pxDesc->pxSupported[i], kMaxPath)) {
            *psError = "descriptor: supported path " + std::to_string(i + 1) + " lies outside the module";
            return false;
        }
    }
    return true;
}

}  // namespace

// dlopen searches the library directories for a name without a slash. "mod.so" therefore becomes
// "./mod.so", while "lib/mod.so" stays as it is.
std::string modulePath(const std::string &sGiven) {
    return sGiven.find('/') == std::string::npos ? "./" + sGiven : sGiven;
}

bool loadModule(const std::string &sGiven, LoadedModule *pxModule, std::string *psError, const std::string &sOpen) {
    const std::string sPath = modulePath(sGiven);
    // sOpen, when given, is the file actually opened; error texts still name the path the caller
    // gave.
    const std::string sFile = sOpen.empty() ? sPath : sOpen;
    auto fnNamed = [&](std::string s) {
        for (size_t unAt; !sOpen.empty() && (unAt = s.find(sOpen)) != std::string::npos;)
            s.replace(unAt, sOpen.size(), sPath);
        return s;
    };
    if (!checkFile(sFile, psError)) {
        *psError = fnNamed(*psError);
        return false;
    }
    // RTLD_NOW makes an unresolved symbol an error here instead of at some later call, and
    // RTLD_LOCAL keeps the module's symbols from being used to resolve those of objects loaded
    // later.
    void *pvHandle = dlopen(sFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pvHandle == nullptr) {
        // Fetched once into a variable, since a second dlerror call would return null.
        const char *pcWhy = dlerror();
        *psError = fnNamed(std::string("cannot load ") + sPath + ": " + (pcWhy != nullptr ? pcWhy : "unknown error"));
        return false;
    }
    // For refusals after a successful dlopen. sWhy is already a string of its own, so nothing is
    // read from the module after it is unmapped.
    auto fnRefuse = [&](const std::string &sWhy) {
        *psError = sWhy;
        dlclose(pvHandle);
        return false;
    };
    Segments xSegments;
    if (!segmentsOf(pvHandle, &xSegments))
        return fnRefuse(sPath + ": its loaded segments cannot be found");
    auto *pxDesc = static_cast<const SlDescriptor *>(dlsym(pvHandle, "_sl_id"));
    if (pxDesc == nullptr)
        return fnRefuse(sPath + " is not a module: it has no _sl_id descriptor");
    if (!checkDescriptor(xSegments, pxDesc, psError))
        return fnRefuse(*psError);
    // A module named "foo" must export foo_handler. The name is read only now that checkDescriptor
    // has accepted it.
    std::string sEntry = std::string(pxDesc->pxSlName) + "_handler";
    void *pvEntry = dlsym(pvHandle, sEntry.c_str());
    if (pvEntry == nullptr)
        return fnRefuse(sPath + ": the module has no entry " + sEntry);
    // dlsym also searches the libraries the module depends on, so a symbol of the right name may
    // belong to one of them; it is refused here.
    if (!xSegments.contains(pvEntry, 1))
        return fnRefuse(sPath + ": the entry " + sEntry + " lies outside the module");
    if (!isFunction(pvEntry))
        return fnRefuse(sPath + ": the entry " + sEntry + " is not a function");
    // The contract's version it was built for, where it says (none: 1).
    std::string sAbi = std::string(pxDesc->pxSlName) + "_abi";
    if (const auto *punAbi = static_cast<const uint32_t *>(dlsym(pvHandle, sAbi.c_str()))) {
        if (!xSegments.contains(punAbi, sizeof *punAbi))
            return fnRefuse(sPath + ": " + sAbi + " lies outside the module");
        if (*punAbi != SL_MODULE_ABI_VERSION)
            return fnRefuse(sPath + ": built for version " + std::to_string(*punAbi) +
                            " of the module contract; this host serves version " +
                            std::to_string(SL_MODULE_ABI_VERSION));
    }
    // Written last, so a failed load leaves the caller's structure untouched. The handle stays
    // open because the descriptor and the handler point into the mapped module.
    pxModule->pvHandle = pvHandle;
    pxModule->pxDescriptor = pxDesc;
    pxModule->pfnHandler = reinterpret_cast<SlHandler>(pvEntry);
    return true;
}

}  // namespace slhost
