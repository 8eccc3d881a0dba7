// SPDX-License-Identifier: MIT
// slhost as a firmware engineer uses it: the command line, the database
// file, the loader's checks, the trace and JSON forms, and a clear line with
// status 2 for every kind of bad use.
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
#include "json.h"
#include "requests.h"
#include "sl_module.h"
#include "slhost_lib.h"
#include "test_paths.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The folder for the tests' files, fixed when the tests are built. Tests share it and reuse plain
// names in it, so a test writes the files it needs itself, or clears its own subfolder first,
// rather than trusting what an earlier run left.
const std::string kDir = SL_TEST_DIR;

// Copies the stream buffer in binary, so the comparisons below see the exact bytes. A file that
// cannot be opened gives an empty string and no error. sleepers() relies on that when a process
// ends between being listed and being read.
std::string readAll(const std::string &sPath) {
    std::ifstream xIn(sPath, std::ios::binary);
    std::ostringstream x;
    x << xIn.rdbuf();
    return x.str();
}

// nStatus is the exit status, or 128 plus the signal number when the process died by one.
// bSignalled also covers a status above 128, because a shell between slhost and the test reports
// its child's death by a signal in that form.
struct Outcome {
    int nStatus;
    bool bSignalled;
    std::string sOut;
};

// Runs a shell command line; its output and error output together.
Outcome shell(const std::string &sCmd) {
    // The redirection is appended to the text, so it binds to the last command only. In "a | b"
    // the error output of a is not captured here, which is why strictly() sends slhost's error
    // output to a file of its own before the pipe.
    FILE *pxPipe = popen((sCmd + " 2>&1").c_str(), "r");
    std::string sOut;
    char sBuf[4096];
    size_t n;
    // The pipe is drained to its end before pclose waits, otherwise a child with more output than
    // the pipe holds would block and never exit. The end comes only when the last process holding
    // the writing side closes it, so a process left behind with that side open also holds up this
    // loop.
    while ((n = fread(sBuf, 1, sizeof sBuf, pxPipe)) > 0)
        sOut.append(sBuf, n);
    int nWait = pclose(pxPipe);
    // For example, a child of the shell killed by SIGSEGV (11 on Linux) reaches this line as a
    // normal exit with 139, and 139 > 128 marks it as signalled. The interrupted slhost's own 128
    // + N looks the same here, so InterruptTest waits for the process itself.
    bool bSignalled = WIFSIGNALED(nWait) || (WIFEXITED(nWait) && WEXITSTATUS(nWait) > 128);
    return {WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait), bSignalled, sOut};
}

// A sanitized build reports a fault and exits unless told to abort: told
// so, a module's fault ends its process by a signal, as it does without a
// sanitizer.
const std::string kSlhost = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1 " SL_SLHOST;

// The arguments are pasted into a shell line, so quotes, redirections and pipes in sArgs work as
// typed. Some cases use this, with "< DIR/ok.script" or "| cat". A value with shell characters
// needs its own quotes.
Outcome slhost(const std::string &sArgs) {
    return shell(kSlhost + " " + sArgs);
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// path is returned and a program started next reads it whole. An older file of that name is
// truncated, and a subfolder in sName must exist already.
std::string writeFile(const std::string &sName, const std::string &sText) {
    std::string sPath = kDir + "/" + sName;
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
    return sPath;
}

// Replaces the placeholder words of the case tables with the paths set at build time, so that the
// tables stay readable. It is plain text replacement, with no notion of word boundaries.
std::string expand(std::string s) {
    const std::pair<const char *, std::string> kNames[] = {
        {"BADCOUNT", SL_BAD_COUNT},
        {"BADNULLPATH", SL_BAD_NULL_PATH},
        {"BADNULLNAME", SL_BAD_NULL_NAME},
        {"BADNOENTRY", SL_BAD_NO_ENTRY},
        {"BADNODESCRIPTOR", SL_BAD_NO_DESCRIPTOR},
        {"BADWILDNAME", SL_BAD_WILD_NAME},
        {"BADWILDPATH", SL_BAD_WILD_PATH},
        {"BADSHORTID", SL_BAD_SHORT_ID},
        {"BADOTHERABI", SL_BAD_OTHER_ABI},
        {"CALLSSLOTS", SL_BAD_CALLS_SLOTS},
        {"CALLSKILL", SL_BAD_CALLS_KILL},
        {"CALLSECHO", SL_BAD_CALLS_ECHO},
        {"CRASHCTOR", SL_BAD_CRASH_CONSTRUCTOR},
        {"CRASHHANDLER", SL_BAD_CRASH_HANDLER},
        {"HANGSCOMMAND", SL_BAD_HANGS_COMMAND},
        {"HANGSENTRY", SL_BAD_HANGS_ENTRY},
        {"LEAVESCHILD", SL_BAD_LEAVES_CHILD},
        {"PRINTSFIRST", SL_BAD_PRINTS_FIRST},
        {"WRITESOUTSIDE", SL_BAD_WRITES_OUTSIDE},
        {"DATAENTRY", SL_BAD_DATA_ENTRY},
        {"STATICTABLES", SL_BAD_STATIC_TABLES},
        {"MODULE", SL_MODULE},
        {"DIR", kDir},
    };
    // Names are taken in table order, and the search starts again from the beginning after a
    // replacement. A value must therefore not hold its own name, or the inner loop would not end,
    // and a name that contains another must stand before it. Text already inserted is searched for
    // the later names too.
    for (const auto &[pcName, sValue] : kNames)
        for (size_t at; (at = s.find(pcName)) != std::string::npos;)
            s.replace(at, strlen(pcName), sValue);
    return s;
}

// ---- the shipped module's own state at load ----

// The built libupnp.so, loaded fresh (a copy of its own, so that nothing
// this process did before touches it): its log values before the host is
// asked, and no call table yet.
TEST(ShippedModule, StateAtLoad) {
    std::string sCopy = writeFile("fresh-libupnp.so", readAll(SL_MODULE));
    // The framework functions it imports, from this process's libslhost,
    // made visible to it as a host makes them.
    Dl_info xLib{};
    // dladdr tells which shared object holds help_liveBlocks, and so gives the path under which
    // libslhost is loaded in this process, without the test having to know it.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&help_liveBlocks), &xLib), 0);
    // RTLD_NOLOAD loads nothing and succeeds only for an object already present; together with
    // RTLD_GLOBAL it raises that object's symbols to global visibility. This must come before the
    // next dlopen, since RTLD_NOW resolves the module's imported functions at once and would fail
    // without them.
    ASSERT_NE(dlopen(xLib.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr) << dlerror();
    void *pvHandle = dlopen(sCopy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pvHandle, nullptr) << dlerror();
    const auto *punLevel = static_cast<const uint16_t *>(dlsym(pvHandle, "unsl_upnpLogLevel"));
    const auto *punType = static_cast<const uint16_t *>(dlsym(pvHandle, "unsl_upnpLogType"));
    // dlsym returns the address of the variable. pxSlToCall is itself a pointer, so the result is
    // a pointer to a pointer, and the check further down looks at what it points to.
    const auto *ppxTable = static_cast<SlCallTable *const *>(dlsym(pvHandle, "pxSlToCall"));
    ASSERT_NE(punLevel, nullptr);
    ASSERT_NE(punType, nullptr);
    ASSERT_NE(ppxTable, nullptr);
    EXPECT_EQ(*punLevel, 5u);  // none of the levels: CRITICAL and ERROR pass
    EXPECT_EQ(*punType, 1u);   // the system log
    EXPECT_EQ(*ppxTable, nullptr);
    dlclose(pvHandle);
}

// ---- the database file ----

TEST(ConfigDb, ReadsPathsValuesAndIds) {
    // The text mixes the forms the reader must accept: a comment, an empty line, leading and
    // trailing blanks, no blanks around the equals sign, and a second equals sign in a value. The
    // line is split at the first one, so Other holds "a = b".
    std::string sPath = writeFile("ok.db",
                                  "# comment\n\nDevice.UPnP.Enable[3] = true\n  Device.IP.Interface.1.Name=br0  \n"
                                  "Device.UPnP.Other = a = b\nDevice.UPnP.Given[7] = x\n");
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError)) << sError;
    EXPECT_EQ(xDb.get("Device.UPnP", "Enable"), "true");
    // An object path is accepted with or without its closing point, so "Device.UPnP" and
    // "Device.UPnP." name the same object.
    EXPECT_EQ(xDb.get("Device.UPnP.", "Other"), "a = b");
    EXPECT_EQ(xDb.get("Device.IP.Interface.1.", "Name"), "br0");
    ASSERT_NE(xDb.find("Device.UPnP"), nullptr);
    ASSERT_EQ(xDb.find("Device.UPnP")->vParams.size(), 3u);
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[0].unId, 3);
    // A parameter without an id in brackets gets 100 plus its position in its object. Other is
    // second after Enable[3], so it gets 101 although Enable's own id was given. Name is the first
    // of another object and gets 100.
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[1].unId, 101);
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[2].unId, 7);
    EXPECT_EQ(xDb.find("Device.IP.Interface.1")->vParams[0].unId, 100);  // numbered per object
    // The host knows no module's ids: without one given, the switch is
    // numbered as any other parameter.
    slhost::ConfigDb xPlain;
    ASSERT_TRUE(xPlain.load(writeFile("plain.db", "Device.UPnP.Enable = true\n"), &sError)) << sError;
    EXPECT_EQ(xPlain.find("Device.UPnP")->vParams[0].unId, 100);
    EXPECT_EQ(xDb.find("Device.Nothing"), nullptr);
}

// pcError is joined directly to the file's path in the check, so it begins with a colon and the
// line number. The text after the number may be just the start of the message.
struct MalformedCase {
    const char *pcText;
    const char *pcError;
};

// The number in a message is that of the offending line, counted from 1, so a key set twice is
// reported at its second place. The id 70000 is refused because ids are 16-bit and end at 65535. A
// blank in the path, a missing point and an empty path fall under the same "expected" message.
const MalformedCase kMalformed[] = {
    {"Device.UPnP.Enable = true\nno equals sign\n", ":2: expected 'Path.Param = value'"},
    {"NoPoint = 1\n", ":1: expected"},
    {"Device.UPnP.Enable = 1\nDevice.UPnP.Enable = 2\n", ":2: Device.UPnP.Enable is set twice"},
    {"Device.UP nP.Enable = 1\n", ":1: expected"},
    {"= value\n", ":1: expected"},
    {"Device.UPnP.Enable[70000] = 1\n", ":1: expected"},
    {"Device.UPnP.Enable[x] = 1\n", ":1: expected"},
    {"Device.UPnP.Enable = a\x01z\n", ":1: the value holds a line break or another control byte"},
};

class MalformedDbTest : public ::testing::TestWithParam<MalformedCase> {};

// The whole path must stand before the line number, so that the message can be followed to the
// file. The cases reuse the name bad.db, which writeFile truncates for each of them.
TEST_P(MalformedDbTest, IsRefusedWithFileAndLine) {
    std::string sPath = writeFile("bad.db", GetParam().pcText);
    slhost::ConfigDb xDb;
    std::string sError;
    EXPECT_FALSE(xDb.load(sPath, &sError));
    EXPECT_THAT(sError, HasSubstr(sPath + GetParam().pcError));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedDbTest, ::testing::ValuesIn(kMalformed));

// The same length of 1024 characters is refused on the command line in
// TooLongValueIsBadUseAndNothingRuns, so the file cannot bring in a value that a set request could
// not.
TEST(ConfigDb, ValueTooLongForItsFieldIsRefused) {
    std::string sPath = writeFile("long.db", "Device.UPnP.Enable = " + std::string(1024, 'x') + "\n");
    slhost::ConfigDb xDb;
    std::string sError;
    EXPECT_FALSE(xDb.load(sPath, &sError));
    EXPECT_THAT(sError, HasSubstr(":1: too long"));
}

// Ten times the keys take about ten times as long, not a hundred: measured
// side by side, so that the machine's speed does not matter.
TEST(ConfigDb, LoadingIsLinear) {
    // Writes a database of nKeys lines with 100 parameters to an object and returns the best load
    // time in seconds. From 8,000 to 80,000 keys the objects grow from 80 to 800 while their size
    // stays the same, so a search through all objects for each line would show.
    auto fnLoad = [](int nKeys) {
        std::string sText;
        for (int i = 0; i < nKeys; ++i)
            sText += "Device.Big." + std::to_string(i / 100) + ".P" + std::to_string(i % 100) + " = v" +
                     std::to_string(i) + "\n";
        std::string sPath = writeFile("big.db", sText);
        double dBest = 1e9;
        // The best of three runs is kept, because another process can only make a run slower. The
        // file is written before the clock starts, and a new ConfigDb is used for each run so that
        // nothing loaded earlier counts.
        for (int nRun = 0; nRun < 3; ++nRun) {
            slhost::ConfigDb xDb;
            std::string sError;
            auto xStart = std::chrono::steady_clock::now();
            EXPECT_TRUE(xDb.load(sPath, &sError)) << sError;
            dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count());
            // Asks for the last key, so that a load which stopped early cannot pass as a fast one.
            // With 8,000 keys that is i = 7999, which gives Device.Big.79, parameter P99, value
            // v7999.
            EXPECT_EQ(
                xDb.get("Device.Big." + std::to_string((nKeys - 1) / 100), "P" + std::to_string((nKeys - 1) % 100)),
                "v" + std::to_string(nKeys - 1));
        }
        return dBest;
    };
    double dSmall = fnLoad(8000);
    double dLarge = fnLoad(80000);
    // Linear loading gives a ratio near 10 and quadratic loading one near 100. The bound of 30
    // leaves room for caches and noise and still tells the two apart.
    EXPECT_LT(dLarge / dSmall, 30.0) << dSmall << " s for 8,000 keys, " << dLarge << " s for 80,000";
}

// True when this process's user namespace maps more than one user id and
// more than one group id.
bool severalIdsMapped() {
    // A line of these files holds the first id inside, the first id outside and the length of the
    // range, and the lengths are added up. A namespace with the single line "0 1000 1" adds up to
    // 1 and gives false. An unreadable file adds up to 0 and gives false as well.
    for (const char *pcMap : {"/proc/self/uid_map", "/proc/self/gid_map"}) {
        std::ifstream xMap(pcMap);
        unsigned long ulInside = 0, ulOutside = 0, ulCount = 0, ulAll = 0;
        while (xMap >> ulInside >> ulOutside >> ulCount)
            ulAll += ulCount;
        if (ulAll < 2)
            return false;
    }
    return true;
}

// A write replaces the file whole through a fresh file beside it, keeps its
// mode and owner, follows no link planted beside it and leaves nothing.
TEST(ConfigDb, UpdateKeepsModeAndOwnerFollowsNoLinkAndLeavesNothing) {
    std::string sFolder = kDir + "/update";
    // The folder is made anew, because the listing at the end of the test must show only what this
    // run left in it.
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder).c_str()));
    std::string sPath = sFolder + "/router.db";
    std::ofstream(sPath) << "Device.UPnP.Enable[3] = true\nDevice.X.Kept[9] = k\n";
    // The mode 0600 differs from what a new file gets under a common umask (0644 under 022), so a
    // replacement file that did not take over the old mode would be noticed.
    chmod(sPath.c_str(), 0600);
    // Another owner can be given only where more than one id is mapped (a
    // user namespace's root may have but its own).
    bool bRoot = geteuid() == 0 && severalIdsMapped();
    if (bRoot) {
        ASSERT_EQ(chown(sPath.c_str(), 1234, 4321), 0);
    }
    std::string sVictim = kDir + "/victim";
    std::ofstream(sVictim) << "untouched";
    // The link sits at the name a writer might pick for its temporary file. Opening that name
    // without care would write through the link into the victim file, so the update has to use
    // another name and leave the link alone. The listing below therefore still expects
    // router.db.tmp.
    ASSERT_EQ(symlink(sVictim.c_str(), (sPath + ".tmp").c_str()), 0);

    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError)) << sError;
    uint16_t unId = 0;
    ASSERT_TRUE(xDb.update("Device.UPnP.Enable", "false", &unId, &sError)) << sError;
    EXPECT_EQ(unId, 3);
    EXPECT_EQ(readAll(sPath), "Device.UPnP.Enable[3] = false\nDevice.X.Kept[9] = k\n");
    struct stat xStat {};
    ASSERT_EQ(stat(sPath.c_str(), &xStat), 0);
    // The mask keeps the permission bits together with set-user-id, set-group-id and sticky, and
    // drops the file type that st_mode also holds.
    EXPECT_EQ(xStat.st_mode & 07777, 0600u);
    if (bRoot) {
        EXPECT_EQ(xStat.st_uid, 1234u);
        EXPECT_EQ(xStat.st_gid, 4321u);
    }
    EXPECT_EQ(readAll(sVictim), "untouched");
    Outcome xLs = shell("ls -A " + sFolder);
    EXPECT_EQ(xLs.sOut, "router.db\nrouter.db.tmp\n");
    // What the file could not hold again is refused, and the file stays.
    EXPECT_FALSE(xDb.update("Device.UPnP.Enable", "a\nb", &unId, &sError));
    EXPECT_THAT(sError, HasSubstr("line break"));
    // An empty part between two points is no valid path. The refusal must come before anything is
    // written, so the last check still finds the value from the earlier successful update.
    EXPECT_FALSE(xDb.update("Device..Enable", "x", &unId, &sError));
    EXPECT_THAT(readAll(sPath), HasSubstr("Device.UPnP.Enable[3] = false\n"));
}

// A write changes the parameter's line alone: the user's comments and
// blank lines stay, a new parameter comes at the end; a database reached
// through a link is written at its target, and the link stays.
TEST(ConfigDb, UpdateKeepsCommentsAndEditsALinkedFileAtItsTarget) {
    std::string sFolder = kDir + "/linked";
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder + "/real").c_str()));
    const std::string sText =
        "# the router's switches\n\nDevice.UPnP.Enable[3] = true\n"
        "  # the WAN\nDevice.IP.Interface.1.Name = br0\n";
    std::ofstream(sFolder + "/real/router.db") << sText;
    // The link's target is relative, so it is resolved from the link's own folder and not from the
    // folder the test runs in. The update has to resolve it in the same way to find the real file.
    ASSERT_EQ(symlink("real/router.db", (sFolder + "/router.db").c_str()), 0);
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sFolder + "/router.db", &sError)) << sError;
    uint16_t unId = 0;
    ASSERT_TRUE(xDb.update("Device.IP.Interface.1.Name", "br1", &unId, &sError)) << sError;
    ASSERT_TRUE(xDb.update("Device.UPnP.Other", "x", &unId, &sError)) << sError;
    // Only the Name line differs from the original text, and the indented comment keeps its
    // blanks. The new parameter is written without an id in brackets, as none was given for it;
    // the id it has in memory comes from its position.
    EXPECT_EQ(readAll(sFolder + "/real/router.db"),
              "# the router's switches\n\nDevice.UPnP.Enable[3] = true\n  # the WAN\n"
              "Device.IP.Interface.1.Name = br1\nDevice.UPnP.Other = x\n");
    struct stat xLink {};
    // lstat looks at the link itself, while stat would follow it and report a regular file in
    // either case. A rename onto the link's name would have replaced the link with a plain file.
    ASSERT_EQ(lstat((sFolder + "/router.db").c_str(), &xLink), 0);
    EXPECT_TRUE(S_ISLNK(xLink.st_mode));
    // For two folders ls prints a heading for each and an empty line between them. The exact text
    // shows that no temporary file stays beside the link or beside the target.
    EXPECT_EQ(shell("ls -A " + sFolder + " " + sFolder + "/real").sOut,
              sFolder + ":\nreal\nrouter.db\n\n" + sFolder + "/real:\nrouter.db\n");
}

TEST(ConfigDb, FailedWriteLeavesTheOldFileWhole) {
    std::string sFolder = kDir + "/unwritable";
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder).c_str()));
    std::string sPath = sFolder + "/ro.db";
    std::ofstream(sPath) << "Device.UPnP.Enable = true\n";
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError));
    // A file whose folder is gone cannot be replaced.
    std::rename(sFolder.c_str(), (sFolder + ".moved").c_str());
    // The database was loaded while its folder existed, so the update fails only when it comes to
    // write. The id pointer may be null when the caller does not want the id.
    EXPECT_FALSE(xDb.update("Device.UPnP.Enable", "false", nullptr, &sError));
    EXPECT_THAT(sError, HasSubstr(sFolder));
    EXPECT_EQ(readAll(sFolder + ".moved/ro.db"), "Device.UPnP.Enable = true\n");
    // The moved folder has to go, since a directory cannot be renamed onto one that is not empty
    // and the next run's rename would fail.
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + ".moved").c_str()));
}

// Three writers at once, each its own parameter, and a reader: no write is
// lost, no run fails, no read sees an empty database.
TEST(ConfigDb, ConcurrentWritersNeverLoseEachOthersValues) {
    // P0 is set here and no writer touches it, so the reader can look for it at any moment. If it
    // is missing, the reader saw the file empty or half written.
    std::string sPath = writeFile("shared.db", "Device.UPnP.Enable = false\nDevice.Test.P0 = 0\n");
    std::string sLoop;
    // A writer is a background subshell that starts slhost 40 times and sets its own parameter to
    // 1, 2 and so on up to 40. A run with a status other than 0 prints FAIL. The processes share
    // nothing but the file, so any locking has to work between processes.
    for (int nWriter = 1; nWriter <= 3; ++nWriter)
        sLoop += "(i=1; while [ $i -le 40 ]; do " + std::string(SL_SLHOST) + " --db " + sPath +
                 " " SL_MODULE " set Device.Test.P" + std::to_string(nWriter) +
                 "=$i >/dev/null 2>&1 || echo FAIL; i=$((i+1)); done) & ";
    // The reader runs alongside the writers and prints EMPTY when P0 is not in the answer. The
    // closing wait keeps the shell alive until the background loops have ended, so the final file
    // is read after the last write.
    sLoop += "(i=1; while [ $i -le 40 ]; do " + std::string(SL_SLHOST) + " --db " + sPath +
             " " SL_MODULE " get Device.Test 2>&1 | grep -q 'P0 \\[id' || echo EMPTY; i=$((i+1)); done) & wait";
    Outcome xRun = shell(sLoop);
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("FAIL")));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("EMPTY")));
    std::string sFinal = readAll(sPath);
    // A writer's last value is 40. If one writer had saved a file it read before another's write,
    // that other parameter would show an older number or be missing, unless a later write happened
    // to restore it.
    for (int nWriter = 1; nWriter <= 3; ++nWriter)
        EXPECT_THAT(sFinal, HasSubstr("Device.Test.P" + std::to_string(nWriter) + " = 40\n")) << sFinal;
}

// ---- the command line ----

struct CliCase {
    // pcArgs goes through expand() and then through the shell, while pcOutput is not expanded and
    // has to occur somewhere in the joined output and error output.
    const char *pcArgs;
    int nStatus;
    const char *pcOutput;
};

// The rows also fix which status belongs to which failure: 2 for bad use, 3 for a database that
// cannot be read, 1 when a request did not give 0. A script that cannot be read counts as bad use,
// unlike a database. Rows that name a file in DIR depend on SetUpTestSuite having written it.
const CliCase kCliCases[] = {
    {"--help", 0, "usage: slhost"},
    {"-h", 0, "usage: slhost"},
    {"help", 0, "--script FILE"},
    {"--version", 0, "slhost " SL_VERSION "\n"},
    {"-V", 0, "slhost " SL_VERSION "\n"},
    {"", 2, "usage: slhost"},
    {"--db", 2, "--db needs a value"},
    {"--frob MODULE get", 2, "unknown option --frob"},
    {"--log-setting x MODULE get", 2, "--log-setting needs a number"},
    {"--command-timeout 0 MODULE get", 2, "--command-timeout needs seconds"},
    {"MODULE", 2, "no request given"},
    {"info", 2, "info takes one module"},
    {"info a b", 2, "info takes one module"},
    {"MODULE frobnicate", 2, "unknown request: frobnicate"},
    {"MODULE set", 2, "set needs PATH=VALUE"},
    {"MODULE set Enable", 2, "set needs PATH=VALUE"},
    {"MODULE set 'Device.UPnP.Enable=a\nb'", 2, "set Device.UPnP.Enable: the value holds a line break"},
    {"MODULE get 'Device;X'", 2, "get takes object paths"},
    {"MODULE notify", 2, "notify needs a notification"},
    {"MODULE notify wan-up colour=red", 2, "notify wan-up carries no parameter colour"},
    {"MODULE notify 73 novalue", 2, "expected name=value"},
    {"MODULE notify up", 2, "unknown notification: up"},
    {"--db /no/such.db MODULE get", 3, "/no/such.db: cannot be read"},
    {"--script /no/such.script MODULE", 2, "/no/such.script: cannot be read"},
    {"--script DIR/ok.script MODULE init", 2, "not both"},
    {"--script DIR/open.script MODULE", 2, "open.script:2: a ' is left open"},
    // A line is a request, and an error names its line.
    {"--script DIR/split.script MODULE", 2, "split.script:2: unknown request: Device.UPnP"},
    {"--script DIR/two.script MODULE", 2, "two.script:2: one request a line (this one holds 2)"},
    {"--script DIR/ok.script STATICTABLES", 0, "> notify 124\n  nStatus 0\n> notify 74 a=b c\n  nStatus 0\n"},
    {"--frob MODULE get", 2, "unknown option --frob\nTry 'slhost --help'\n"},
    {"--help", 0, "3  the host failed"},
    {"libc.so.6 get", 2, "cannot load ./libc.so.6"},
    {"/no/such/module.so get", 2, "cannot load /no/such/module.so"},
    // Every request gives 0: 0. One does not: 1, and the last line says which.
    {"--db DIR/cli.db MODULE notify 124 notify 74 a=b", 0, "  nStatus 0\n"},
    {"--db DIR/cli.db MODULE notify 124 get", 1, "slhost: 1 of 2 requests did not give nStatus 0: get (-1)\n"},
    {"--db=DIR/cli.db MODULE get Device.UPnP", 1, "Enable [id 3] = false"},
    {"MODULE --db DIR/cli.db --log-setting 72 get", 1, "[DEBUG] sl_upnp{sl_upnp_get, "},
    {"--db DIR/cli.db MODULE -- get", 1, "  nStatus -1\n"},
    {"--db DIR/cli.db --script DIR/ok.script MODULE", 0, "> notify 124\n  nStatus 0\n> notify 74 a=b c\n"},
    {"--script - --db DIR/cli.db MODULE < DIR/ok.script", 0, "> notify 74 a=b c\n"},
    // What slhost prints escapes control bytes.
    {"MODULE notify 74 'x=\x1b]0;title\x07' get Device.UPnP", 1, "> notify 74 x=\\x1b]0;title\\x07\n"},
};

class CliTest : public ::testing::TestWithParam<CliCase> {
  protected:
    // Runs once before the first case of the suite. The cases can run in any order, because no row
    // that opens cli.db sets a value in it.
    static void SetUpTestSuite() {
        writeFile("cli.db", "Device.UPnP.Enable[3] = false\n");
        // This script holds two requests: the comment line, the empty line and the comment after a
        // request do not count. The quotes keep a=b c together as one word, which is why the host
        // echoes "notify 74 a=b c".
        writeFile("ok.script", "# requests\nnotify 124\n\n  notify 74 'a=b c'  # the value holds a blank\n");
        writeFile("open.script", "notify 124\nnotify 74 'a=b\n");
        // On the command line these two words would be one valid request. In a script the line end
        // closes the request, so the second line is read as a request named Device.UPnP and
        // refused with its number.
        writeFile("split.script", "get\nDevice.UPnP\n");
        writeFile("two.script", "init\ninit uninit\n");
    }
};

TEST_P(CliTest, StatusAndOutput) {
    Outcome xRun = slhost(expand(GetParam().pcArgs));
    EXPECT_EQ(xRun.nStatus, GetParam().nStatus) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr(GetParam().pcOutput));
}

INSTANTIATE_TEST_SUITE_P(Uses, CliTest, ::testing::ValuesIn(kCliCases));

TEST(HostProgram, ABareModuleNameIsTakenFromTheCurrentFolder) {
    std::string sFolder = kDir + "/bare";
    // The copy has a name that exists only in this folder. dlopen looks up a name without a slash
    // in the library search path, so handing it over unchanged would not find libmine.so, nor
    // would it take the current folder's file first.
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder + " && cp " SL_MODULE " " + sFolder +
                              "/libmine.so")
                                 .c_str()));
    Outcome xRun = shell("cd " + sFolder + " && " SL_SLHOST " info libmine.so");
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("module: sl_upnp\n"));
}

// The expected text is the shipped module's descriptor as slhost prints it. A change to the
// module's supported objects or to its notification ids has to be made here as well.
TEST(HostProgram, InfoShowsTheDescriptor) {
    Outcome xRun = slhost(expand("info MODULE"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("module: sl_upnp\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("words: [4]=11 [8]=0 [28]=0 [32]=0 [36]=0 [40]=0 [52]=0\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("supported (10):\n  Device.UPnP\n  Device.UPnP.Device\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("depends: 0\nnotify (4): 124 73 74 90\n"));
}

TEST(HostProgram, TooLongValueIsBadUseAndNothingRuns) {
    // A valid get stands before the set that is refused. Because "> get" must not appear, the
    // whole command line has to be checked before its first request runs.
    Outcome xRun = slhost(expand("MODULE get set Device.UPnP.Enable=" + std::string(1024, 'x')));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr("too long for its field"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> get")));
}

TEST(HostProgram, MalformedDatabaseRunsNothing) {
    std::string sPath = writeFile("broken.db", "Device.UPnP.Enable true\n");
    // As with the command line, the database is read to its end before the module gets a request,
    // so a bad line stops the run with status 2 even though get itself is well formed.
    Outcome xRun = slhost("--db " + sPath + " " + expand("MODULE get"));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr(sPath + ":1:"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> get")));
}

TEST(HostProgram, SlotsTheHostDoesNotServeAnswerMinusOne) {
    // The module calls slots that slhost has no function for. The host has to answer such a call
    // and name the slot in the trace, and the run goes on to its end: status 1 says only that init
    // did not give 0, where a crash would give 4.
    Outcome xRun = slhost(expand("--trace CALLSSLOTS init"));
    EXPECT_EQ(xRun.nStatus, 1) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("slot 2 is not served by slhost"));
    EXPECT_THAT(xRun.sOut, HasSubstr("slot 20 is not served by slhost"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus -2\n"));
}

// ---- the loader ----

struct BadModuleCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must not repeat within the table.
    const char *pcName;
    std::string sModule;  // a module fixture, or "truncated:N"
    const char *pcLine;
};

// The truncated rows cut the shipped module at different depths. A 64-bit ELF header has 64 bytes,
// so 40 bytes are no whole header, and exactly 64 give a readable header whose program headers lie
// past the end. The later cuts leave those headers whole but lose segment contents.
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

// Turns the sModule text into a path. "text" gives a shell script under a module's name,
// "truncated:" gives a shortened copy of the shipped module, and any other text is a placeholder
// for expand().
std::string moduleFor(const BadModuleCase &x) {
    if (x.sModule == "text")
        return writeFile("not-a-module.so", "#!/bin/sh\necho hello\n");
    if (x.sModule.rfind("truncated:", 0) != 0)
        return expand(x.sModule);
    // Lengths relative to the end of the loadable segments: what lies after
    // them (symbols, debug information) is not mapped.
    std::string sWhole = readAll(SL_MODULE);
    ElfW(Ehdr) xHeader;
    // The header is copied out of the string, because the string's bytes have no guaranteed
    // alignment for the struct. The program headers are read in the same way.
    memcpy(&xHeader, sWhole.data(), sizeof xHeader);
    size_t unLoadEnd = 0;
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        memcpy(&xSegment, sWhole.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        // Keeps the largest file end among the loadable segments, which need not belong to the
        // last header. p_filesz is used and not p_memsz, since zero-filled memory past it takes no
        // bytes in the file.
        if (xSegment.p_type == PT_LOAD)
            unLoadEnd = std::max<size_t>(unLoadEnd, xSegment.p_offset + xSegment.p_filesz);
    }
    std::string sLength = x.sModule.substr(10);
    // Suppose the segments end at 20000: "half" gives 10000, "-64" gives 19936 and "1024" gives
    // 1024. "half" has to be tested first, as std::stoul would throw on it.
    size_t unLength = sLength == "half"   ? unLoadEnd / 2
                      : sLength[0] == '-' ? unLoadEnd - std::stoul(sLength.substr(1))
                                          : std::stoul(sLength);
    return writeFile("truncated-" + sLength + ".so", sWhole.substr(0, unLength));
}

class BadModuleTest : public ::testing::TestWithParam<BadModuleCase> {};

// Both info and a request go through the same checks. Exactly one newline in the joined output
// means that no second message appears, from the dynamic loader or from a crash.
TEST_P(BadModuleTest, OneLineExitTwoAndNoSignal) {
    std::string sModule = moduleFor(GetParam());
    for (const std::string &sArgs : {"info " + sModule, sModule + " get"}) {
        Outcome xRun = slhost(sArgs);
        EXPECT_EQ(xRun.nStatus, 2) << sArgs << "\n" << xRun.sOut;
        EXPECT_FALSE(xRun.bSignalled) << xRun.sOut;
        EXPECT_THAT(xRun.sOut, HasSubstr(GetParam().pcLine)) << sArgs;
        EXPECT_EQ(std::count(xRun.sOut.begin(), xRun.sOut.end(), '\n'), 1) << xRun.sOut;
    }
}

// The last argument names the cases after pcName, so a failure reads as Modules/BadModuleTest with
// NullPath or a similar ending and not with a bare index.
INSTANTIATE_TEST_SUITE_P(Modules, BadModuleTest, ::testing::ValuesIn(badModuleCases()),
                         [](const ::testing::TestParamInfo<BadModuleCase> &x) { return std::string(x.param.pcName); });

// ---- modules that crash ----

// A copy of a module whose dynamic section names a string table far
// outside every segment.
std::string withStrayStringTable() {
    // The fixture is changed in memory and saved under another name, so the built file stays as it
    // is for the other tests.
    std::string sFile = readAll(SL_BAD_STATIC_TABLES);
    ElfW(Ehdr) xHeader;
    memcpy(&xHeader, sFile.data(), sizeof xHeader);
    for (size_t i = 0; i < xHeader.e_phnum; ++i) {
        ElfW(Phdr) xSegment;
        memcpy(&xSegment, sFile.data() + xHeader.e_phoff + i * sizeof xSegment, sizeof xSegment);
        // The segment type stands in the loop condition, so other segments are passed over without
        // a step. The entries are found through p_offset, because this is the file's layout and
        // not the loaded image.
        for (size_t unAt = 0; xSegment.p_type == PT_DYNAMIC && unAt < xSegment.p_filesz; unAt += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) xEntry;
            memcpy(&xEntry, sFile.data() + xSegment.p_offset + unAt, sizeof xEntry);
            if (xEntry.d_tag == DT_STRTAB) {
                // Only the address is replaced and the entry's tag stays, so the file still looks
                // like a module with a string table. slhost must refuse it with status 2 before
                // the address is used; a fault on it would end in status 4.
                xEntry.d_un.d_ptr = static_cast<ElfW(Addr)>(0x7ff00000);
                memcpy(sFile.data() + xSegment.p_offset + unAt, &xEntry, sizeof xEntry);
            }
        }
    }
    return writeFile("stray-strtab.so", sFile);
}

// sArgs is passed through expand(). Where a request follows the one expected to fail, it is
// uninit, so that its absence from the output can be checked.
struct FaultCase {
    const char *pcName;
    std::string sArgs;
    int nStatus;
    std::vector<std::string> vInOrder;  // lines of the output, in this order
};

// googletest evaluates this while it registers the parameterized tests, before the first test
// runs. The changed module from withStrayStringTable() is therefore written even when a filter
// selects other tests, and the test folder must exist by then.
std::vector<FaultCase> faultCases() {
    // The signal is the fault's own (a sanitized build aborts on it).
    const std::string kSegv = "slhost: the module crashed: SIG";
    // With a bound of 1 s, both a command that hangs and an entry that hangs must end in this line
    // with status 4. A process merely left behind is milder: its request still shows nStatus 0,
    // but the run ends with 1.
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

// The processes of this PID namespace that run "sleep 100" (the test runs
// in a namespace of its own).
int sleepers() {
    // Counts by reading /proc, so it also finds processes that are no longer children of this one.
    // The fixtures' long-running processes show up here as "sleep 100", and 0 after a run means
    // that slhost ended them.
    int n = 0;
    for (const auto &xEntry : std::filesystem::directory_iterator("/proc")) {
        // Only the entries whose names are digits throughout are processes. The others, such as
        // "self" and "meminfo", are skipped.
        std::string sName = xEntry.path().filename();
        if (sName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string sStat = readAll(xEntry.path() / "stat");
        // The stat line reads like "42 (sleep) S 1", and the name in brackets may itself hold a
        // closing bracket, so the last one is taken. The state letter stands two characters after
        // it.
        size_t unClose = sStat.rfind(')');
        // A process in state Z has ended and only waits to be reaped, so it does not count.
        // cmdline separates the arguments with zero bytes, 6 + 4 = 10 here, and the length is
        // given because a plain C string would stop at the first. The literal is split because
        // "\0100" would be read as the octal escape \010 followed by 0.
        if (unClose != std::string::npos && sStat.compare(unClose + 2, 1, "Z") != 0 &&
            readAll(xEntry.path() / "cmdline") == std::string("sleep\0"
                                                              "100\0",
                                                              10))
            ++n;
    }
    return n;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, SlhostOutlivesTheModule) {
    Outcome xRun = slhost(expand(GetParam().sArgs));
    // Checked right after slhost has returned: ending the module's processes is part of its run
    // and not something that may happen later.
    EXPECT_EQ(sleepers(), 0) << "a command or a child of the module is left running";
    EXPECT_EQ(xRun.nStatus, GetParam().nStatus) << xRun.sOut;
    EXPECT_FALSE(xRun.bSignalled) << xRun.sOut;
    // The search continues behind the previous match, so the lines must come in the given order,
    // with other output allowed between them.
    size_t unAt = 0;
    for (const std::string &sLine : GetParam().vInOrder) {
        size_t unFound = xRun.sOut.find(sLine, unAt);
        ASSERT_NE(unFound, std::string::npos) << "missing, or out of order: " << sLine << "\n" << xRun.sOut;
        unAt = unFound + sLine.size();
    }
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("uninit")));  // nothing runs after a crash
}

INSTANTIATE_TEST_SUITE_P(Modules, FaultTest, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &x) { return std::string(x.param.pcName); });

// ---- the JSON stream, read as a strict consumer reads it ----

// slhost's standard output through the strict reader; what slhost wrote
// to standard error in sErr.
struct Stream {
    // The exit status of strict_json.py, which is the last command of the pipe. slhost's own
    // status is lost there, so a test that needs it runs slhost() instead.
    int nReader;
    std::string sKinds, sErr;
};

// The database of the stream's requests, written by each test that reads
// it (the suites of other files' cases may run later).
std::string streamDb() {
    return writeFile("stream.db", "Device.UPnP.Enable[3] = false\n");
}

// slhost's error output goes to a file numbered by call, and its standard output goes to the
// reader. The counter keeps a second call in the same test from overwriting the first one's file.
Stream strictly(const std::string &sArgs) {
    static int nCalls = 0;
    std::string sErr = kDir + "/stream-" + std::to_string(++nCalls) + ".err";
    Outcome xRun =
        shell(kSlhost + " " + expand(sArgs) + " 2>" + sErr + " | python3 " + SL_TEST_SOURCE_DIR "/strict_json.py");
    return {xRun.nStatus, xRun.sOut, readAll(sErr)};
}

TEST(JsonStream, HoldsObjectsOnlyWhateverTheModulePrints) {
    // The fixture prints text itself and through a command. Had any of it reached standard output,
    // the reader would have met a line that is no object. It has to turn up in the error output
    // instead, so it is moved and not dropped.
    Stream x = strictly("--json --db " + streamDb() + " CALLSECHO init get Device.UPnP");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    EXPECT_EQ(x.sKinds,
              "event spawn \"echo hello from a command\"\nrequest \"init\" 0\nevent spawn \"echo hello from a "
              "command\"\nrequest \"get Device.UPnP\" 0\nsummary 2\n");
    EXPECT_THAT(x.sErr, HasSubstr("hello from a command\n"));
    EXPECT_THAT(x.sErr, HasSubstr("hello from the module\n"));
}

TEST(JsonStream, ACrashIsItsLastObject) {
    Stream x = strictly("--json CRASHHANDLER init");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    // The command that finished before the fault still has its event, but there is no request
    // object for init and no summary after the crash. ABRT stands beside SEGV for the sanitized
    // build, which aborts on a fault.
    EXPECT_THAT(x.sKinds,
                ::testing::MatchesRegex("event spawn \"echo hello from a command\"\ncrash SIG(SEGV|ABRT) \"init\"\n"));
}

TEST(JsonStream, TheBoundAndTheLeftoversNameTheirRequest) {
    Stream xBound = strictly("--json --request-timeout 1 HANGSENTRY init");
    EXPECT_EQ(xBound.nReader, 0) << xBound.sKinds;
    // A request that runs out of time leaves neither a request object nor a summary, only the
    // timeout. With a leftover process the request did finish, so its object comes first, then the
    // leftover, then the summary.
    EXPECT_EQ(xBound.sKinds, "timeout \"init\"\n");
    Stream xLeft = strictly("--json LEAVESCHILD init");
    EXPECT_EQ(xLeft.nReader, 0) << xLeft.sKinds;
    EXPECT_EQ(xLeft.sKinds, "request \"init\" 0\nleft \"init\"\nsummary 1\n");
    EXPECT_EQ(sleepers(), 0);
}

// What the module prints comes before what its command prints, piped too.
TEST(Output, TheModulesLinesComeBeforeItsCommands) {
    // Standard output to a pipe is buffered in blocks by the C library, while a command writes to
    // the same pipe on its own. The module's text has to be flushed before the command starts, or
    // it would come out after the command's. The pipe to cat creates that situation, which a
    // terminal would hide.
    Outcome xRun = slhost(expand("PRINTSFIRST init | cat"));
    size_t unFirst = xRun.sOut.find("first, from the module"), unSecond = xRun.sOut.find("second, from a command");
    ASSERT_NE(unFirst, std::string::npos) << xRun.sOut;
    ASSERT_NE(unSecond, std::string::npos) << xRun.sOut;
    EXPECT_LT(unFirst, unSecond) << xRun.sOut;
}

// SIGTERM, SIGINT or SIGHUP to slhost while the module's command runs:
// the command and the module are ended, the line says what was
// interrupted and what it ran, and slhost exits with 128 + the signal.
class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, EndsTheCommandAndSaysWhatWasInterrupted) {
    const int nSignal = GetParam();
    std::string sOut = kDir + "/interrupt-" + std::to_string(nSignal) + ".out";
    // With exec the shell is replaced by slhost, so nPid is slhost's own process and the signal
    // reaches it and not a shell in front of it. kSlhost cannot be used after exec, as its leading
    // assignment would be taken for the program's name.
    std::string sCmd = "exec " + expand(SL_SLHOST " --json HANGSCOMMAND init") + " >" + sOut + " 2>&1";
    pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
        // The variable is set in the child only, and the 0 keeps a value that is already there. If
        // execl fails, _exit leaves at once with 127, without running the test program's exit
        // handlers a second time.
        setenv("ASAN_OPTIONS", "abort_on_error=1", 0);
        execl("/bin/sh", "sh", "-c", sCmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Waits for the module's command to be running, up to 100 times 50 ms, which is 5 s. A signal
    // sent earlier could arrive before slhost has a request to name.
    for (int i = 0; i < 100 && sleepers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sleepers(), 1) << readAll(sOut);
    kill(nPid, nSignal);
    int nWait = 0;
    ASSERT_EQ(waitpid(nPid, &nWait, 0), nPid);
    // slhost has to catch the signal, clean up and exit by itself. For SIGTERM (15) that gives the
    // status 143; dying by the signal would fail the check on WIFEXITED.
    ASSERT_TRUE(WIFEXITED(nWait));
    EXPECT_EQ(WEXITSTATUS(nWait), 128 + nSignal);
    EXPECT_EQ(sleepers(), 0);
    std::string sText = readAll(sOut);
    EXPECT_THAT(sText, HasSubstr("\"interrupted\":{\"signal\":" + std::to_string(nSignal)));
    // The list in "ran" is empty because init's first command had not finished, and that command
    // is reported apart as the one running.
    EXPECT_THAT(sText, HasSubstr("\"request\":\"init\",\"ran\":[],\"running\":\"sleep 100\""));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(JsonStream, AListThePrinterWritesStaysOutOfIt) {
    // With this log setting the module's get has a list printed as plain text. The text belongs to
    // the error output, so the stream still ends in a proper summary and the list is found in
    // sErr.
    Stream x = strictly("--json --db " + streamDb() + " MODULE --log-setting 72 get Device.UPnP");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    EXPECT_THAT(x.sKinds, HasSubstr("summary 1\n"));
    EXPECT_THAT(x.sErr, HasSubstr("object Device.UPnP.\n  Enable [id 3] = false\n"));
}

// Whatever is not well-formed UTF-8 shows as \xHH, in text and JSON alike.
struct Utf8Case {
    // pcBytes goes raw into a script file, inside single quotes, so a row must not hold a quote or
    // a line break. pcShown is how the text form prints the same bytes.
    const char *pcBytes;
    const char *pcShown;
};

// The row with C2 80 is correct UTF-8 and is still escaped in the text form, since it encodes a
// control character. The last row shows that whole characters of three and four bytes pass
// unchanged.
const Utf8Case kUtf8[] = {
    {"\xF8\x80\x80", "\\xf8\\x80\\x80"},                                 // no lead byte past F4
    {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                                 // a surrogate
    {"\xE0\x80\x80", "\\xe0\\x80\\x80"},                                 // an overlong form
    {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                        // past U+10FFFF
    {"\xC2\x80", "\\xc2\\x80"},                                          // a C1 control
    {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},  // whole characters as they are
};

TEST(Utf8, BrokenSequencesAreShownByteByByte) {
    for (const Utf8Case &x : kUtf8) {
        std::string sScript = writeFile("utf8.script", std::string("notify 74 'x=") + x.pcBytes + "'\n");
        Outcome xText = slhost(expand("--script " + sScript + " STATICTABLES"));
        EXPECT_THAT(xText.sOut, HasSubstr(std::string("> notify 74 x=") + x.pcShown + "\n")) << x.pcShown;
        // JSON gives the exact text where it is well-formed, U+FFFD for
        // each bad sequence, as a strict decoder replaces them.
        Stream xJson = strictly("--json --script " + sScript + " STATICTABLES");
        EXPECT_EQ(xJson.nReader, 0) << xJson.sKinds;
        // The expected JSON comes from Python's own decoder and not from a table, so the number of
        // U+FFFD for a bad sequence follows that decoder. The file holds the request's full text,
        // because the request is named by it in the stream.
        std::string sWant = writeFile("utf8.want", std::string("notify 74 x=") + x.pcBytes);
        Outcome xWant = shell(
            "python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1], \"rb\").read()"
            ".decode(\"utf-8\", \"replace\")))' " +
            sWant);
        // json.dumps output ends in the newline of print, which is cut off so that the status 0
        // can follow on the same line.
        EXPECT_THAT(xJson.sKinds, HasSubstr("request " + xWant.sOut.substr(0, xWant.sOut.size() - 1) + " 0"))
            << x.pcShown;
    }
}

// A value comes back exactly: a well-formed one as its JSON string (no
// second decoder), another with its bytes in "hex" beside the U+FFFD form.
TEST(JsonStream, ValuesComeBackByteForByte) {
    // The first value is well-formed and has a backslash that JSON must escape, the second adds a
    // byte that is never valid in UTF-8, and the third has quotes and two sequences that break off
    // early.
    const std::string kValues[] = {"C:\\temp caf\xC3\xA9", "C:\\temp caf\xC3\xA9 \xFF",
                                   "\"quoted\" \xF0\x9F\x98\x80 \xE2\x82 \xE0\x80"};
    for (const std::string &sValue : kValues) {
        std::string sDb = writeFile("exact.db", "Device.Test.Value = " + sValue + "\n");
        std::string sWant = writeFile("exact.want", sValue);
        // The script takes the first line with an "objects" key and ends with 0 when the bytes,
        // the shown text and the use of "hex" are all right, and with 1 when one of them is not.
        // "hex" must be there exactly when decoding and encoding again does not give the bytes
        // back. Status 2 means that no such line came.
        std::string sCheck =
            writeFile("exact.py",
                      "import json, sys\n"
                      "want = open(sys.argv[1], 'rb').read()\n"
                      "for line in sys.stdin.buffer.read().split(b'\\n'):\n"
                      "    if b'\"objects\"' not in line: continue\n"
                      "    param = json.loads(line.decode('utf-8', 'strict'))['objects'][0]['params'][0]\n"
                      "    got = bytes.fromhex(param['hex']) if 'hex' in param else param['value'].encode()\n"
                      "    text = want.decode('utf-8', 'replace')\n"
                      "    sys.exit(0 if got == want and param['value'] == text and\n"
                      "             ('hex' in param) == (text.encode() != want) else 1)\n"
                      "sys.exit(2)\n");
        Outcome xRun = shell(kSlhost + " --json --db " + sDb + " " + expand("STATICTABLES get Device.Test") +
                             " 2>/dev/null | python3 " + sCheck + " " + sWant);
        EXPECT_EQ(xRun.nStatus, 0) << sValue << "\n" << xRun.sOut;
    }
}

// ---- exit statuses ----

TEST(ExitStatus, AHostFailureIsThreeAndTheSummaryCountsWhatRan) {
    std::string sDir = kDir + "/readonly";
    mkdir(sDir.c_str(), 0755);
    // File permissions do not stop root from writing, so a read-only file system is used to make
    // the write fail. That takes a tmpfs of the test's own, and without the right to mount one the
    // test is skipped.
    if (geteuid() != 0 || mount("slhost-test", sDir.c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "needs a mount of its own (root, in the test's sandbox)";
    std::ofstream(sDir + "/x.db") << "Device.X.Y = 0\n";
    // The remount comes after the database has been written: the file can be read, but no new file
    // can be made beside it for the update.
    ASSERT_EQ(mount(nullptr, sDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Stream x = strictly("--json --db " + sDir + "/x.db STATICTABLES init set Device.X.Y=1 init");
    Outcome xText = slhost(expand("--db " + sDir + "/x.db STATICTABLES init set Device.X.Y=1 init"));
    umount(sDir.c_str());
    // The set fails on the host's side, so it is marked host_error and the second init is not run.
    // The summary counts the one request that ran through and not the three that were given.
    EXPECT_EQ(x.sKinds, "request \"init\" 0\nrequest \"set Device.X.Y=1\" host_error\nsummary 1\n");
    EXPECT_EQ(xText.nStatus, 3) << xText.sOut;
    EXPECT_THAT(xText.sOut, HasSubstr("host failed: " + sDir + "/x.db: not written"));
}

// ---- the trace ----

// A whole INIT with the stand-in daemon of the sandbox this test runs in.
class TraceTest : public ::testing::Test {
  protected:
    // Skipping in SetUp also skips the test's body. The variable is looked at first, so that
    // outside the sandbox no daemon's file is touched.
    void SetUp() override {
        if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr)
            GTEST_SKIP() << "INIT edits the daemon's file: only in the sandbox";
        sDb = writeFile("trace.db",
                        "Device.UPnP.Enable[3] = true\n"
                        "Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName = wan0\n"
                        "Device.IP.Interface.1.Name = br-lan\n"
                        "Device.IP.Interface.1.IPv4Address.1.IPAddress = 192.168.10.1\n"
                        "Device.IP.Interface.1.IPv4Address.1.SubnetMask = 255.255.255.0\n");
        // These starting values differ from those in the database, so a line that INIT failed to
        // edit shows up at once. The file is rewritten for each test, since INIT changes it.
        std::ofstream(paths::kConf) << "ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n";
    }
    std::string sDb;
};

TEST_F(TraceTest, JsonOfAWholeInitParses) {
    Outcome xRun = slhost("--json --db " + sDb + " " SL_MODULE " init");
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    std::istringstream xIn(xRun.sOut);
    std::vector<json::Value> vLines;
    // The output holds slhost's error output too, so a single stray message would fail to parse
    // here. One line must be one complete JSON value.
    for (std::string sLine; std::getline(xIn, sLine);) {
        json::Value x;
        ASSERT_TRUE(json::parse(sLine, &x)) << "not JSON: " << sLine;
        vLines.push_back(x);
    }
    std::vector<std::string> vKinds;
    // The module's own list heads (made through the header) and the
    // records the library links into them, each released.
    int nAlloc = 0, nRelease = 0, nHeads = 0;
    // The list events are counted and left out of vKinds, so the order below does not depend on
    // how many there are. An object with no "event" is either a request's result or the summary.
    for (const json::Value &x : vLines) {
        std::string sEvent = x["event"].s;
        if (sEvent == "list") {
            (x["action"].s == "alloc" ? nAlloc : nRelease) += 1;
            nHeads += x["action"].s == "alloc" && x["file"].s.find("help_objlist.h") != std::string::npos;
            EXPECT_GT(x["line"].i(), 0);
            continue;
        }
        vKinds.push_back(sEvent.empty() ? (x.has("request") ? "request" : "summary") : sEvent);
    }
    EXPECT_EQ(nHeads, 6);
    // An allocation without its release would leave the module holding memory after INIT; the same
    // must show as an empty left_allocated in the summary.
    EXPECT_EQ(nAlloc, nRelease);
    EXPECT_EQ(vKinds, (std::vector<std::string>{"db", "db", "spawn", "db", "spawn", "db", "db", "spawn", "notify",
                                                "spawn", "request", "summary"}));
    // Points into vLines, which is not changed after this line, so the pointer stays valid.
    const json::Value *pxSwitch = nullptr;  // the first read
    for (const json::Value &x : vLines)
        if (pxSwitch == nullptr && x["event"].s == "db")
            pxSwitch = &x;
    ASSERT_NE(pxSwitch, nullptr);
    const json::Value &xSwitch = *pxSwitch;
    EXPECT_EQ(xSwitch["object"].s, "Device.UPnP");
    // The module reads this object as a whole and names no parameter, so "param" is null. The
    // later read of ConnectionName shows the other form, with the name filled in.
    EXPECT_EQ(xSwitch["param"].eKind, json::Value::Kind::Null);
    EXPECT_EQ(xSwitch["status"].i(), 0);
    ASSERT_EQ(xSwitch["values"].v.size(), 1u);
    EXPECT_EQ(xSwitch["values"].v[0]["name"].s, "Enable");
    EXPECT_EQ(xSwitch["values"].v[0]["id"].i(), 3);
    EXPECT_EQ(xSwitch["values"].v[0]["value"].s, "true");
    for (const json::Value &x : vLines) {
        if (x["event"].s == "db" && x["param"].s == "ConnectionName") {
            ASSERT_EQ(x["values"].v.size(), 1u);
            EXPECT_EQ(x["values"].v[0]["value"].s, "wan0");
        }
        if (x["event"].s == "spawn") {
            EXPECT_EQ(x["returned"].i(), 0);
            EXPECT_EQ(x["exit"].i(), 0) << x["command"].s;
            EXPECT_GT(x["micros"].i(), 0);
        }
        if (x["event"].s == "notify") {
            EXPECT_EQ(x["id"].i(), 155);
            EXPECT_EQ(x["mode"].i(), 1);
            ASSERT_EQ(x["params"].v.size(), 1u);
            EXPECT_EQ(x["params"].v[0]["name"].s, "enable");
            EXPECT_EQ(x["params"].v[0]["value"].s, "true");
        }
        if (x.has("request")) {
            EXPECT_EQ(x["request"].s, "init");
            EXPECT_EQ(x["status"].i(), 0);
            EXPECT_EQ(x["sent"].v.size(), 1u);
        }
        if (x.has("summary")) {
            EXPECT_EQ(x["summary"]["requests"].i(), 1);
            EXPECT_TRUE(x["summary"]["not_zero"].v.empty());
            EXPECT_TRUE(x["summary"]["left_allocated"].v.empty());
        }
    }
    EXPECT_EQ(readAll(paths::kConf),
              "ext_ifname=wan0\nlistening_ip=br-lan\nallow 1024-65535 192.168.10.0/24 1024-65535\n");
}

// A database written without the module's ids: the switch is read by
// id 3 and the trace says that the object has none of it.
TEST_F(TraceTest, AReadByAnIdTheObjectLacksSaysSo) {
    // Enable has no id in this file and is the first of its object, so the host numbers it 100.
    // The module asks for 3 and finds nothing, and the message names the number the database gave
    // so that the user can add [3].
    std::string sNoIds = writeFile("no-ids.db", "Device.UPnP.Enable = true\n");
    Outcome xText = slhost("--trace --db " + sNoIds + " " SL_MODULE " init");
    EXPECT_THAT(xText.sOut, HasSubstr("  db Device.UPnP has no parameter of id 3 (the database gives Enable[100])\n"));
    Stream xJson = strictly("--json --db " + sNoIds + " MODULE init");
    EXPECT_EQ(xJson.nReader, 0) << xJson.sKinds;
    EXPECT_THAT(xJson.sKinds, HasSubstr("event miss \"Device.UPnP\"\n"));
}

TEST_F(TraceTest, TraceOfAWholeInitShowsEveryCallInOrder) {
    Outcome xRun = slhost("--trace --db " + sDb + " " SL_MODULE " init");
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    std::vector<std::string> vLines;
    std::istringstream xIn(xRun.sOut);
    // The lines of list traffic are dropped and the others cut at the first ": ", which leaves the
    // call without its result. The results that matter are checked against the whole output
    // afterwards.
    for (std::string sLine; std::getline(xIn, sLine);)
        if (sLine.rfind("  list ", 0) != 0)
            vLines.push_back(sLine.substr(0, sLine.find(": ") == std::string::npos ? sLine.size() : sLine.find(": ")));
    // The prefix "  spawn exit 0, " has 16 characters. What follows it is copied from the output
    // itself, so only the prefix is compared. The indexes 3, 5, 8 and 10 are the places of the
    // spawn lines, and at() throws if the output is shorter.
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          "> init",
                          "  db Device.UPnP",
                          "  db Device.X_TORVEN_COM_NwHardware.WANConnection.1. ConnectionName",
                          "  spawn exit 0, " + vLines.at(3).substr(16),
                          "  db Device.IP.Interface.1. Name",
                          "  spawn exit 0, " + vLines.at(5).substr(16),
                          "  db Device.IP.Interface.1.IPv4Address.1. IPAddress",
                          "  db Device.IP.Interface.1.IPv4Address.1. SubnetMask",
                          "  spawn exit 0, " + vLines.at(8).substr(16),
                          "  notify 155 mode 1",
                          "  spawn exit 0, " + vLines.at(10).substr(16),
                          "  nStatus 0",
                      }));
    EXPECT_THAT(xRun.sOut, HasSubstr("  db Device.UPnP: 0 Enable[3]=true\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  notify 155 mode 1: 0 enable=true\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  list alloc 1"));
}

// ---- the sandbox and the kill guard ----

TEST(Sandbox, EditsAndKillsStayInside) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, or user namespaces";
    std::string sDb = writeFile("sandboxed.db",
                                "Device.UPnP.Enable[3] = true\n"
                                "Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName = wan9\n");
    std::string sBefore = "ext_ifname=eth0\n";
    // The folder given to --sandbox is the one holding this file, and both the database (wan9) and
    // the notification (wan8) would change its interface. The module works on a private copy, so
    // the file outside must still say eth0.
    std::ofstream(paths::kConf) << sBefore;
    Outcome xRun = slhost("--sandbox " + std::string(paths::kConfDir) + " --trace --db " + sDb +
                          " " SL_MODULE " init notify wan-up addrtype=DHCP conn_ifname=wan8");
    EXPECT_THAT(xRun.sOut, HasSubstr("kill miniupnpd 9: 0"));
    EXPECT_THAT(xRun.sOut, HasSubstr("db Device.IP.Interface.1. Name: 1"));  // not in this database
    EXPECT_EQ(readAll(paths::kConf), sBefore) << "an edit reached the folder outside the sandbox";
}

// The sandbox has a network of its own: the module's flush never reaches
// the firewall of the network slhost was started in.
TEST(Sandbox, AFlushStaysInItsOwnNetwork) {
    if (geteuid() != 0 || access("/usr/sbin/nft", X_OK) != 0)
        GTEST_SKIP() << "needs root (in the test's sandbox) and nft";
    std::string sDb = writeFile("flush.db", "Device.UPnP.Enable[3] = true\n");
    // A new network namespace is made with a table, a chain and one rule, and slhost runs inside
    // it with its own sandbox. Turning the service off flushes the module's chain, yet the rule in
    // the outer network must still be listed. The semicolon lets the listing run whatever slhost
    // returned, and the status is the listing's.
    Outcome xRun = shell(
        "unshare -n sh -c 'nft add table inet filter && nft add chain inet filter miniupnpd && "
        "nft add rule inet filter miniupnpd tcp dport 40001 accept && { " SL_SLHOST " --sandbox " +
        std::string(paths::kConfDir) + " --trace --db " + sDb +
        " " SL_MODULE " set Device.UPnP.Enable=false; nft list chain inet filter miniupnpd; }'");
    // slhost's own status is not looked at (a sanitized build's leak check
    // cannot run in nested namespaces): the request's is.
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("tcp dport 40001 accept"));
}

// Inside, everything but the folders named, a private /run and /tmp and
// the database's folder is read-only: a file the module's command writes
// elsewhere never reaches the machine.
TEST(Sandbox, NothingOutsideItsFoldersIsWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, or user namespaces";
    std::string sProbe = kDir + "/sandbox-probe";
    // A probe left by an earlier run would look like a write out of the sandbox, so it is removed
    // first.
    std::remove(sProbe.c_str());
    ASSERT_EQ(0, std::system(expand("mkdir -p DIR/ro-sandbox").c_str()));
    // The request's status (a sanitized build's leak check cannot run in
    // the nested namespaces): /tmp and /run are writable.
    Outcome xRun = slhost(expand("--sandbox DIR/ro-sandbox WRITESOUTSIDE init"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
    EXPECT_NE(access(sProbe.c_str(), F_OK), 0) << "the module wrote outside the sandbox";
    // The counter-check: the same module without the sandbox does write the probe. Without it, the
    // check above would also pass for a module that writes nothing.
    Outcome xOpen = slhost(expand("WRITESOUTSIDE init"));  // in the test's namespaces: it can
    EXPECT_EQ(access(sProbe.c_str(), F_OK), 0) << xOpen.sOut;
    std::remove(sProbe.c_str());
    std::remove("/tmp/sl-probe");
}

TEST(Sandbox, AFolderPastTheBoundIsRefused) {
    std::string sDir = kDir + "/big-folder";
    mkdir(sDir.c_str(), 0755);
    // One byte more than 64 MiB, as 64 << 20 is 67,108,864. truncate only sets the length, so the
    // file takes up almost no disk space, but its size still counts. The folder is made first,
    // because writeFile does not create it.
    ASSERT_EQ(truncate(writeFile("big-folder/sparse", "").c_str(), (64 << 20) + 1), 0);
    Outcome xRun = slhost(expand("--sandbox " + sDir + " STATICTABLES init"));
    EXPECT_EQ(xRun.nStatus, 2) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("more than 64 MiB to copy"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> init")));
}

// A PID namespace of its own that kept the /proc of its parent: a kill by
// name through it would signal nothing, or others, and is refused.
TEST(ForeignProc, AKillThroughAnotherNamespacesProcIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (in the test's sandbox)";
    // unshare -p makes the PID namespace and -f forks, so that slhost is inside it. /proc is not
    // mounted again and still lists the parent's processes, whose numbers mean something else
    // inside. The refusal comes back to the module as a failed call, so the run ends with 1 and
    // not with the host's 3.
    Outcome xRun = shell("unshare -pf " + expand(std::string(SL_SLHOST) + " --system CALLSKILL init"));
    EXPECT_EQ(xRun.nStatus, 1) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("/proc is not the one of this PID namespace"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus -1\n"));
}

// The exit statuses --help, the README and slhost(1) list are the same.
TEST(ExitStatus, HelpReadmeAndManualListTheSame) {
    // Gives the text from the mark onward, or an empty string when the mark is missing. The
    // collected list is then empty and the comparison with kAll fails, so a renamed heading cannot
    // go unnoticed.
    auto fnAfter = [](const std::string &sText, const std::string &sMark) {
        size_t unAt = sText.find(sMark);
        return unAt == std::string::npos ? std::string() : sText.substr(unAt);
    };
    auto fnCollect = [](const std::string &sText, const std::regex &xLine, const std::string &sEnd) {
        std::vector<std::string> v;
        std::istringstream xIn(sText);
        std::smatch x;
        // An end marker counts only after a first match, so the same words ahead of the list do
        // not stop the search. What is collected is the regex's first group, the status itself.
        for (std::string sLine; std::getline(xIn, sLine) && (v.empty() || sLine.rfind(sEnd, 0) != 0);)
            if (std::regex_search(sLine, x, xLine))
                v.push_back(x[1]);
        return v;
    };
    // The first status stands on the same line as the heading "exit status:", so the pattern
    // allows for it. The two blanks after the number keep other numbers in the text out.
    std::vector<std::string> vHelp = fnCollect(fnAfter(slhost("--help").sOut, "exit status:"),
                                               std::regex(R"(^(?:exit status:)? +(\d+|128\+N)  )"), "The summary");
    std::vector<std::string> vReadme = fnCollect(fnAfter(readAll(SL_TEST_SOURCE_DIR "/../../README.md"), "| status |"),
                                                 std::regex(R"(^\| (\d+|128\+N) \|)"), "The summary");
    std::vector<std::string> vManual =
        fnCollect(fnAfter(readAll(SL_TEST_SOURCE_DIR "/../../docs/man/slhost.1"), ".SH EXIT"),
                  std::regex(R"(^\.B (\d+|128\+N)$)"), ".SH EXAMPLE");
    const std::vector<std::string> kAll = {"0", "1", "2", "3", "4", "128+N"};
    EXPECT_EQ(vHelp, kAll);
    EXPECT_EQ(vReadme, kAll);
    EXPECT_EQ(vManual, kAll);
}

// The manual page is the CLI's reference: --help names the same options,
// in the same order.
TEST(Options, HelpAndManualNameTheSame) {
    auto fnCollect = [](const std::string &sText, const std::regex &xLine, const std::string &sFrom,
                        const std::string &sEnd) {
        std::vector<std::string> v;
        std::istringstream xIn(sText);
        std::smatch x;
        bool bIn = false;
        for (std::string sLine; std::getline(xIn, sLine);) {
            // The opening heading is tested before the end marker. In the manual ".SH OPTIONS"
            // also begins with ".SH ", the end marker, and would otherwise close the section it
            // opens.
            if (sLine.rfind(sFrom, 0) == 0)
                bIn = true;
            else if (bIn && sLine.rfind(sEnd, 0) == 0)
                break;
            else if (bIn && std::regex_search(sLine, x, xLine))
                v.push_back(x[1]);
        }
        return v;
    };
    std::vector<std::string> vHelp =
        fnCollect(slhost("--help").sOut, std::regex(R"(^  (?:-[a-zA-Z], )?(--[a-z-]+))"), "options:", "requests:");
    std::string sManual = readAll(SL_TEST_SOURCE_DIR "/../../docs/man/slhost.1");
    // The manual's source writes a hyphen as \- so that it is set as a plain minus. The escapes
    // are removed first, or the option pattern would not match.
    sManual = std::regex_replace(sManual, std::regex(R"(\\-)"), "-");
    std::vector<std::string> vManual =
        fnCollect(sManual, std::regex(R"(^\.B[IR]? (?:-[a-zA-Z] ", " )?(--[a-z-]+))"), ".SH OPTIONS", ".SH ");
    // Two empty lists would be equal, so a pattern that no longer matches anything must fail here.
    EXPECT_FALSE(vHelp.empty());
    EXPECT_EQ(vHelp, vManual);
}

// As root in the machine's own namespaces slhost serves no request
// without --sandbox or --system, and refuses before it loads the module
// (one whose constructor faults is not even loaded); info is served.
// An unprivileged user can change nothing of the machine's: slhost serves
// it in the machine's own namespaces.
TEST(KillGuard, AsAUserRequestsAreServedAnywhere) {
    if (geteuid() == 0)
        GTEST_SKIP() << "only as an unprivileged user";
    Outcome xRun = slhost(expand("STATICTABLES init"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
}

TEST(KillGuard, AsRootInTheMachinesNamespacesNoRequestIsServed) {
    struct stat xNs {};
    // Linux gives the initial PID namespace this fixed inode number, so a container or the test's
    // own sandbox shows another one and the test is skipped there.
    if (geteuid() != 0 || stat("/proc/self/ns/pid", &xNs) != 0 || xNs.st_ino != 0xEFFFFFFCu)
        GTEST_SKIP() << "only as root in the machine's initial PID namespace";
    // Two rows would end differently if the refusal came late: the faulting constructor would give
    // 4, and a database that does not exist would give 3. Status 2 and the exact text show that
    // neither was reached.
    for (const char *pcArgs : {"CALLSKILL init", "CRASHCTOR init", "--db DIR/none.db MODULE uninit"}) {
        Outcome xRefused = slhost(expand(pcArgs));
        EXPECT_EQ(xRefused.nStatus, 2) << pcArgs << "\n" << xRefused.sOut;
        EXPECT_EQ(xRefused.sOut,
                  "slhost: refused to serve the module as root in this machine's own namespaces: give --sandbox DIR "
                  "to run it in private ones, or --system if this machine is the router\n")
            << pcArgs;
    }
    EXPECT_EQ(slhost(expand("info CALLSKILL")).nStatus, 0);
    // The module kills a name no process has, so that nothing is hit
    // even where the kill goes to the whole machine.
    Outcome xSystem = slhost(expand("--system CALLSKILL init"));
    EXPECT_EQ(xSystem.nStatus, 0) << xSystem.sOut;
    ASSERT_EQ(0, std::system(expand("mkdir -p DIR/guard-sandbox").c_str()));
    Outcome xSandbox = slhost(expand("--sandbox DIR/guard-sandbox CALLSKILL init"));
    EXPECT_THAT(xSandbox.sOut, HasSubstr("  nStatus 0\n"));
}

TEST(Requests, AliasesCarryTheirIds) {
    std::vector<slhost::Request> v;
    std::string sError;
    // The words are taken in one pass, and a request keeps the words after it until the next
    // request's name. These 13 words give 5 requests, the first with two parameters and the get
    // with two paths.
    ASSERT_TRUE(
        slhost::parseRequests({"notify", "wan-up", "addrtype=DHCP", "conn_ifname=eth1", "notify", "lan-modify",
                               "new_ipaddr=1.2.3.4", "notify", "124", "get", "Device.UPnP", "Device.IP.", "init"},
                              &v, &sError))
        << sError;
    ASSERT_EQ(v.size(), 5u);
    // The unary plus turns the enumerator into a plain integer, so the ids are compared and
    // printed as numbers.
    EXPECT_EQ(v[0].unNotifyId, +NOTIFY_WAN_UP);
    EXPECT_EQ(v[0].vParams.size(), 2u);
    EXPECT_EQ(v[1].unNotifyId, +NOTIFY_DEFAULT_LAN_MODIFY);
    EXPECT_EQ(v[2].unNotifyId, +NOTIFY_UPDATE_DB_FIELDS);
    // The paths are kept as typed, with or without the closing point; bringing the two forms
    // together is not the parser's work.
    EXPECT_EQ(v[3].vPaths, (std::vector<std::string>{"Device.UPnP", "Device.IP."}));
    EXPECT_EQ(v[4].eKind, slhost::RequestKind::Init);
}

}  // namespace
