// SPDX-License-Identifier: MIT
// The loader's checks of a module, and modules that crash: one clear line
// and status 2, and slhost outlives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "config_db.h"
#include "host_program_helpers.h"
#include "json.h"
#include "requests.h"
#include "sl_module.h"
#include "slhost_lib.h"
#include "test_paths.h"

using ::testing::HasSubstr;
using ::testing::Not;

using namespace host_test;

namespace {

// ---- the loader ----

struct BadModuleCase {
    // Becomes the last part of the test's name through the generator in INSTANTIATE_TEST_SUITE_P,
    // so it must be unique within the list and hold only letters, digits and underscores.
    const char *pcName;
    std::string sModule;  // a module fixture, or "truncated:N"
    // Matched as a substring, so it can leave out the parts of the message that vary, such as the
    // path of the module.
    const char *pcLine;
};

// The truncated cases cut at growing depths. 40 bytes are fewer than an ELF header,
// sizeof(ElfW(Ehdr)) keeps the header but none of the program headers it points to, and the longer
// cuts keep the program headers but lose segment contents.
std::vector<BadModuleCase> badModuleCases() {
    return {
        {"Count", "BADCOUNT", "the supported count 3 exceeds its table of 2 entries"},
        {"NullPath", "BADNULLPATH", "supported path 2 is a null pointer"},
        {"NullName", "BADNULLNAME", "the module name is missing"},
        {"NoEntry", "BADNOENTRY", "the module has no entry sl_bad_handler"},
        {"NoDescriptor", "BADNODESCRIPTOR", "is not a module: it has no _sl_id descriptor"},
        {"WildName", "BADWILDNAME", "the module name is missing, too long or outside the module"},
        {"WildPath", "BADWILDPATH", "supported path 2 lies outside the module"},
        {"ShortDescriptor", "BADSHORTID", "_sl_id is not a whole descriptor of"},
        {"OtherContractVersion", "BADOTHERABI",
         "built for version 2 of the module contract; this host serves version 1"},
        {"Empty", "truncated:0", "not an ELF file"},
        {"HalfAHeader", "truncated:40", "not an ELF file"},
        {"HeaderOnly", "truncated:" + std::to_string(sizeof(ElfW(Ehdr))), "program headers lie outside the file"},
        {"FirstKilobyte", "truncated:1024", "lies outside the file"},
        {"HalfTheSegments", "truncated:half", "lies outside the file"},
        {"AllButTheSegmentsEnd", "truncated:-64", "lies outside the file"},
        {"NotELF", "text", "not an ELF file"},
    };
}

// Turns a case into the path of a file to load. "text" and "truncated:N" write a new file on each
// call; any other value goes to expand as the name of a fixture.
std::string moduleFor(const BadModuleCase &x) {
    if (x.sModule == "text")
        return writeFile("not-a-module.so", "#!/bin/sh\necho hello\n");
    if (x.sModule.rfind("truncated:", 0) != 0)
        return expand(x.sModule);
    // Lengths relative to the end of the loadable segments: what lies after
    // them (symbols, debug information) is not mapped.
    std::string sWhole = readAll(SL_MODULE);
    ElfW(Ehdr) xHeader;
    // Copied out rather than cast, because the string's buffer promises no alignment for an ELF
    // structure. The source must be an ELF file of the host's own word size, since ElfW picks the
    // layout.
    memcpy(&xHeader, sWhole.data(), sizeof xHeader);
    size_t unLoadEnd = 0;
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        memcpy(&xSegment, sWhole.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        // p_filesz and not p_memsz, because zero-filled memory at the end of a segment takes no
        // bytes in the file. The maximum makes the result independent of the order of the
        // segments.
        if (xSegment.p_type == PT_LOAD)
            unLoadEnd = std::max<size_t>(unLoadEnd, xSegment.p_offset + xSegment.p_filesz);
    }
    // 10 is the length of "truncated:".
    std::string sLength = x.sModule.substr(10);
    // With segments ending at 16384, "half" keeps 8192 bytes, "-64" keeps 16320 and "1024" keeps
    // 1024. "half" has to be recognised before std::stoul, which throws on text without digits.
    size_t unLength = sLength == "half"   ? unLoadEnd / 2
                      : sLength[0] == '-' ? unLoadEnd - std::stoul(sLength.substr(1))
                                          : std::stoul(sLength);
    // The length is part of the file name, so one case does not overwrite the file of another.
    return writeFile("truncated-" + sLength + ".so", sWhole.substr(0, unLength));
}

class BadModuleTest : public ::testing::TestWithParam<BadModuleCase> {};

TEST_P(BadModuleTest, OneLineExitTwoAndNoSignal) {
    std::string sModule = moduleFor(GetParam());
    // Both ways into the loader, describing a module and running a request on it, must refuse it
    // with the same line.
    for (const std::string &sArgs : {"info " + sModule, sModule + " get"}) {
        Outcome xRun = runSlhost(sArgs);
        EXPECT_EQ(xRun.nStatus, 2) << sArgs << "\n" << xRun.sOut;
        EXPECT_FALSE(xRun.bSignalled) << xRun.sOut;
        EXPECT_THAT(xRun.sOut, HasSubstr(GetParam().pcLine)) << sArgs;
        // Exactly one newline means the message is complete and nothing else was printed with it.
        EXPECT_EQ(std::count(xRun.sOut.begin(), xRun.sOut.end(), '\n'), 1) << xRun.sOut;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, BadModuleTest, ::testing::ValuesIn(badModuleCases()),
                         [](const ::testing::TestParamInfo<BadModuleCase> &x) { return std::string(x.param.pcName); });

// ---- modules that crash ----

// A copy of a module whose dynamic section names a string table far
// outside every segment.
std::string withStrayStringTable() {
    // Patches a copy in memory and leaves the fixture as it was. The size and every other byte
    // stay the same, so the string table's address is the only thing the loader can object to.
    std::string sFile = readAll(SL_BAD_STATIC_TABLES);
    ElfW(Ehdr) xHeader;
    memcpy(&xHeader, sFile.data(), sizeof xHeader);
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        memcpy(&xSegment, sFile.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        // The segment type is part of the loop condition, so other segments are passed over
        // without reading an entry.
        for (size_t unAt = 0; xSegment.p_type == PT_DYNAMIC && unAt < xSegment.p_filesz; unAt += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) xEntry;
            memcpy(&xEntry, sFile.data() + xSegment.p_offset + unAt, sizeof xEntry);
            if (xEntry.d_tag == DT_STRTAB) {
                // d_ptr holds a virtual address, not a file offset. The value fits in 32 bits, so
                // it is valid for either word size.
                xEntry.d_un.d_ptr = static_cast<ElfW(Addr)>(0x7ff00000);
                memcpy(sFile.data() + xSegment.p_offset + unAt, &xEntry, sizeof xEntry);
            }
        }
    }
    return writeFile("stray-strtab.so", sFile);
}

struct FaultCase {
    const char *pcName;
    std::string sArgs;
    // In the cases below, 4 stands for a crash or an exceeded time bound, 2 for a module refused
    // by the loader, 1 for a request that left a process behind and 0 for success.
    int nStatus;
    std::vector<std::string> vInOrder;  // lines of the output, in this order
};

// withStrayStringTable runs while this list is built, so its file is written before the tests
// start, even if a filter leaves that case out.
std::vector<FaultCase> faultCases() {
    // The signal is the fault's own (a sanitized build aborts on it).
    const std::string kSegv = "slhost: the module crashed: SIG";
    // The "1 s" repeats the --request-timeout 1 given in the cases that use it; change them
    // together.
    const std::string kBound = "had not returned after 1 s: the module and its commands were ended";
    return {
        {"ConstructorFaultsInInfo", "info CRASHCTOR", 4, {kSegv}},
        {"ConstructorFaultsBeforeARequest", "CRASHCTOR init", 4, {kSegv, "between requests"}},
        {"HandlerFaultsAfterACommand",
         "--trace CRASHHANDLER init uninit",
         4,
         {"> init", "  spawn exit 0", "hello from the module", kSegv, "the request 'init'"}},
        {"CommandPastTheRequestsBound",
         "--request-timeout 1 HANGSCOMMAND init uninit",
         4,
         {"> init", "slhost: the request 'init' " + kBound}},
        {"EntryPastTheRequestsBound",
         "--request-timeout 1 HANGSENTRY init uninit",
         4,
         {"the request 'init' " + kBound}},
        {"ProcessLeftInTheModulesGroup",
         "LEAVESCHILD init",
         1,
         {"  nStatus 0",
          "slhost: warning: after the request 'init' the module left 1 processes in its process group, "
          "ended: "}},
        {"EntryIsAnArrayOfData", "DATAENTRY init", 2, {"the entry sl_bad_handler is not a function"}},
        {"StringTableOutsideTheFile",
         withStrayStringTable() + " init",
         2,
         {"its dynamic section points outside its segments (DT_STRTAB)"}},
        {"StaticTablesAndNoDependsTable", "info STATICTABLES", 0, {"depends: 0", "entry: sl_bad_handler"}},
        {"StaticTablesServeRequests", "STATICTABLES init", 0, {"> init", "  nStatus 0"}},
    };
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, SlhostOutlivesTheModule) {
    Outcome xRun = runSlhost(expand(GetParam().sArgs));
    // Counted straight after slhost returns, since a process that outlived it would otherwise go
    // unnoticed: the output and status could still be right.
    EXPECT_EQ(sleepers(), 0) << "a command or a child of the module is left running";
    EXPECT_EQ(xRun.nStatus, GetParam().nStatus) << xRun.sOut;
    EXPECT_FALSE(xRun.bSignalled) << xRun.sOut;
    size_t unAt = 0;
    for (const std::string &sLine : GetParam().vInOrder) {
        size_t unFound = xRun.sOut.find(sLine, unAt);
        // ASSERT and not EXPECT, because npos plus the length would wrap round to a small offset
        // and the remaining lines would be searched from a meaningless place.
        ASSERT_NE(unFound, std::string::npos) << "missing, or out of order: " << sLine << "\n" << xRun.sOut;
        // Continues after the match, so one piece of output cannot satisfy two expected lines. ">
        // init" found at 0 makes the next search start at 6.
        unAt = unFound + sLine.size();
    }
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("uninit")));  // nothing runs after a crash
}

INSTANTIATE_TEST_SUITE_P(Modules, FaultTest, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &x) { return std::string(x.param.pcName); });

}  // namespace
