// SPDX-License-Identifier: MIT
// An edit writes the whole new file or changes nothing, whatever the
// filesystem does; and the shell runs only what the module means.
#include <gmock/gmock.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "module_fixture.h"

using ::testing::ElementsAre;

namespace {

// Runs INIT where its edits or commands are made to fail, block or meet misleading surroundings,
// and checks what is left on disk. The first fixture puts a small tmpfs over the configuration
// folder and fills it or makes it read-only; the second makes the configuration a link out of a
// read-only folder. The later tests plant tools and environment variables, or block a command, and
// look for traces of what ran. Each follows the same path: prepare the folder, set the start
// values, call handle, then compare file, folder, log and launches. Mounts and the spawn bound
// outlast a test, so each TearDown puts them back before or around the base one.
constexpr long kPage = 4096;

// Counts the blocks open to ordinary users, in bytes. The structure starts zeroed, so a failed
// statvfs gives 0.
long freeBytes(const std::string &sDir) {
    struct statvfs x {};
    statvfs(sDir.c_str(), &x);
    return static_cast<long>(x.f_bavail * x.f_frsize);
}

// A configuration of unSize bytes whose three lines the INIT below rewrites;
// the first edit makes it 4 bytes longer.
std::string configOfSize(size_t unSize, bool bFinalNewline) {
    std::string s = "ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 192.168.0.0/24 1024-65535\n";
    const std::string sTail = "deny 0-65535 0.0.0.0/0 0-65535";
    // The margin of 40 leaves room for the '#' line that makes the size exact. For 4,094 bytes the
    // three lines take 76 and 102 padding lines of 39 bytes bring that to 4,054; with the 30-byte
    // tail and a line feed, 9 '#' remain to be added. Each pass adds 39 bytes at most one short of
    // the margin, so the count of '#' cannot go below 1 and wrap around.
    while (s.size() + sTail.size() + 40 < unSize)
        s += "# padding " + std::string(28, 'x') + "\n";
    s += std::string(unSize - s.size() - sTail.size() - 1, '#') + "\n" + sTail;
    if (bFinalNewline) {
        // The last digit gives way to the line feed, so both variants have exactly the same size
        // and meet the same free space.
        s.pop_back();
        s += "\n";
    }
    return s;
}

// OneFreePage and FewBytesShort leave the same 4,096 bytes free; the size of the configuration
// makes the difference. 5,671 bytes do not fit in that page, while 4,094 do until the first edit
// turns eth0 into eth1.100 and needs 4,098.
enum class Fill { NoFreeBlock, OneFreePage, FewBytesShort, ReadOnly };

struct SafetyCase {
    const char *pcName;
    Fill eFill;
    bool bFinalNewline;
};

const SafetyCase kSafetyCases[] = {
    {"NoFreeBlock", Fill::NoFreeBlock, true},
    {"NoFreeBlockNoFinalNewline", Fill::NoFreeBlock, false},
    {"OneFreePage", Fill::OneFreePage, true},  // 5,671 bytes: the copy needs two
    {"OneFreePageNoFinalNewline", Fill::OneFreePage, false},
    {"FewBytesShort", Fill::FewBytesShort, true},  // 4,094 bytes: the copy fits, sed's result does not
    {"FewBytesShortNoFinalNewline", Fill::FewBytesShort, false},
    {"ReadOnly", Fill::ReadOnly, true},
    {"ReadOnlyNoFinalNewline", Fill::ReadOnly, false},
};

class FileSafetyTest : public ModuleFixtureOf<std::tuple<Sed, SafetyCase>> {
  protected:
    void SetUp() override {
        // The base comes first, since it loads the module and mounts the tools. The tmpfs then
        // hides the real folder, which reappears when TearDown unmounts it.
        ModuleFixtureOf::SetUp();
        // A small filesystem of its own over the daemon's folder.
        ASSERT_EQ(mount("sl-small", paths::kConfDir, "tmpfs", 0, "size=64k,mode=0755"), 0);
        bMounted = true;
    }
    void TearDown() override {
        if (bMounted)
            umount2(paths::kConfDir, MNT_DETACH);
        ModuleFixtureOf::TearDown();
    }
    // Set only after the mount succeeded, so TearDown does not try to detach a filesystem that was
    // not mounted.
    bool bMounted = false;
};

// Every edit fails, is logged, and leaves the file as it was with nothing
// beside it; INIT still announces and launches, as the start sequence does
// after a failed edit.
TEST_P(FileSafetyTest, FailedEditKeepsTheFileByteForByte) {
    const SafetyCase &xCase = std::get<1>(GetParam());
    const std::string sFiller = std::string(paths::kConfDir) + "/filler";
    const size_t unSize = xCase.eFill == Fill::FewBytesShort ? 4094 : 5671;
    const std::string sBefore = configOfSize(unSize, xCase.bFinalNewline);
    ASSERT_EQ(sBefore.size(), unSize);
    writeFile(kConfFile, sBefore);
    // 0640 differs from the 0600 that mktemp gives a new file, so a replacement that forgot to
    // carry the mode over would show.
    chmod(kConfFile, 0640);

    long nLeave = xCase.eFill == Fill::NoFreeBlock ? 0 : kPage;
    if (xCase.eFill != Fill::ReadOnly) {
        int nFd = open(sFiller.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(nFd, 0);
        // The configuration is already written and the filler already created, so the free space
        // measured here is what the edits will find. posix_fallocate reserves real blocks, where a
        // sparse file would take none, and returns its error number directly, hence the comparison
        // with 0.
        ASSERT_EQ(posix_fallocate(nFd, 0, freeBytes(paths::kConfDir) - nLeave), 0);
        close(nFd);
        // The cases depend on an exact number of free bytes, so the test stops here if the
        // filesystem accounts for them in another way.
        ASSERT_EQ(freeBytes(paths::kConfDir), nLeave);
    } else {
        // Without MS_BIND this makes the filesystem itself read-only. It has to follow the writing
        // and the chmod of the configuration.
        ASSERT_EQ(mount(nullptr, paths::kConfDir, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }

    setStart("eth1.100", "br-lan", "192.168.100.200", "255.255.255.128");  // each edit grows the file
    xHost.unLogSetting = 32;                                               // errors on the console
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    std::string sOut = ::testing::internal::GetCapturedStdout();

    std::string sAfter = readFile(kConfFile);
    EXPECT_TRUE(sAfter == sBefore) << "the file changed: " << sAfter.size() << " bytes now";
    struct stat xStat {};
    stat(kConfFile, &xStat);
    EXPECT_EQ(xStat.st_mode & 07777, 0640u);
    std::vector<std::string> vWant = {"miniupnpd.conf"};
    // The read-only case creates no filler. In the others "filler" sorts before "miniupnpd.conf",
    // so the list is sorted to match folderEntries.
    if (xCase.eFill != Fill::ReadOnly)
        vWant.push_back("filler");
    std::sort(vWant.begin(), vWant.end());
    EXPECT_EQ(folderEntries(paths::kConfDir), vWant) << "a temporary file was left";
    size_t unFailures = 0;
    // Counts the logged failures whose command begins with "f=", as the edits' commands do; one is
    // expected for each of the three lines.
    for (size_t at = sOut.find("Command Failed :[Cmd:f="); at != std::string::npos;
         at = sOut.find("Command Failed :[Cmd:f=", at + 1))
        ++unFailures;
    EXPECT_EQ(unFailures, 3u) << sOut;
    EXPECT_THAT(launches(), ElementsAre(paths::kLaunchArgs));
}

// Joins both parts of the parameter, as in "BusyBoxSed_OneFreePage", which keeps the names unique
// across the combinations.
std::string safetyName(const ::testing::TestParamInfo<std::tuple<Sed, SafetyCase>> &xInfo) {
    return std::string(std::get<0>(xInfo.param) == Sed::Gnu ? "GnuSed" : "BusyBoxSed") + "_" +
           std::get<1>(xInfo.param).pcName;
}

// Two tools by eight cases make sixteen tests.
INSTANTIATE_TEST_SUITE_P(Fills, FileSafetyTest,
                         ::testing::Combine(::testing::Values(Sed::Gnu, Sed::BusyBox),
                                            ::testing::ValuesIn(kSafetyCases)),
                         safetyName);

// Firmware often makes the configuration a link from a read-only folder to
// a file in tmpfs: the edits go to the file, beside it, and the link stays.
class LinkedFileTest : public ModuleFixtureOf<Sed> {
  protected:
    void SetUp() override {
        ModuleFixtureOf::SetUp();
        ASSERT_EQ(mount("sl-target", "/run", "tmpfs", 0, "size=64k,mode=0755"), 0);
        ASSERT_EQ(mkdir("/run/upnp", 0755), 0);
        // symlink fails if the name exists, so the old file goes first. The link is relative to
        // its own folder: three steps up from /usr/share/miniupnpd is the root.
        unlink(kConfFile);
        ASSERT_EQ(symlink("../../../run/upnp/miniupnpd.conf", kConfFile), 0);
        // MS_BIND limits the change to this mount point and leaves the filesystem under it
        // writable. It comes after the link is made, which would otherwise be refused.
        ASSERT_EQ(mount(nullptr, paths::kConfDir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        bMounted = true;
    }
    void TearDown() override {
        if (bMounted) {
            // The folder must be writable again before the link can be removed; left in place, it
            // would point into /run after that tmpfs is gone.
            mount(nullptr, paths::kConfDir, nullptr, MS_REMOUNT | MS_BIND, nullptr);
            unlink(kConfFile);
            umount2("/run", MNT_DETACH);
        }
        ModuleFixtureOf::TearDown();
    }
    bool bMounted = false;
};

TEST_P(LinkedFileTest, EditsTheTargetAndKeepsTheLink) {
    const char *pcTarget = "/run/upnp/miniupnpd.conf";
    writeFile(pcTarget, "# linked\next_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n");
    chmod(pcTarget, 0640);
    setStart("eth1", "br1", "192.168.7.1", "255.255.255.0");
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    EXPECT_EQ(readFile(pcTarget),
              "# linked\next_ifname=eth1\nlistening_ip=br1\nallow 1024-65535 192.168.7.0/24 1024-65535\n");
    struct stat xStat {};
    // lstat looks at the link itself, where stat would follow it and report a regular file in
    // either case.
    ASSERT_EQ(lstat(kConfFile, &xStat), 0);
    EXPECT_TRUE(S_ISLNK(xStat.st_mode)) << "the link was replaced";
    ASSERT_EQ(stat(pcTarget, &xStat), 0);
    EXPECT_EQ(xStat.st_mode & 07777, 0640u);
    // Looks beside the target, because the link's own folder is read-only and could not hold a
    // temporary file.
    EXPECT_EQ(folderEntries("/run/upnp"), std::vector<std::string>{"miniupnpd.conf"}) << "a temporary file was left";
    EXPECT_THAT(launches(), ElementsAre(paths::kLaunchArgs));
}

INSTANTIATE_TEST_SUITE_P(Tools, LinkedFileTest, ::testing::Values(Sed::Gnu, Sed::BusyBox), sedName);

// Commands run with a fixed search path and none of the host's variables
// that change what runs, and never longer than their bound.
class ShellSafetyTest : public ModuleFixture {
  protected:
    void TearDown() override {
        scapi_setSpawnTimeout(30 * 1000);
        ModuleFixture::TearDown();
    }
};

// Changes environment variables for the length of a scope. Each set() remembers the value before
// it, and the destructor puts the values back.
struct SavedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> v;
    void set(const char *pcName, const std::string &sValue) {
        const char *pc = std::getenv(pcName);
        // The value is copied before setenv runs, which may invalidate the pointer from getenv. An
        // unset variable is kept as nullopt, so it is later unset again rather than left empty.
        v.emplace_back(pcName, pc != nullptr ? std::optional<std::string>(pc) : std::nullopt);
        setenv(pcName, sValue.c_str(), 1);
    }
    ~SavedEnvironment() {
        // Goes backwards so that a variable set twice ends at its first value: from A to B to C,
        // the saved values are A and B, and restoring B and then A gives A.
        for (auto it = v.rbegin(); it != v.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
};

TEST_P(ShellSafetyTest, APlantedSedInTheCurrentFolderNeverRuns) {
    const std::string sPlanted = scratch() + "/planted";
    const std::string sMarker = scratch() + "/planted-ran";
    mkdir(sPlanted.c_str(), 0755);
    for (const char *pcTool : {"sed", "cp", "mv", "mktemp", "cmp", "sh"}) {
        std::string sTool = sPlanted + "/" + pcTool;
        // Each planted tool adds its name to the marker file and reports success, so one that ran
        // is known by name even if nothing else fails.
        writeFile(sTool, "#!/bin/sh\necho " + std::string(pcTool) + " >>" + sMarker + "\nexit 0\n");
        chmod(sTool.c_str(), 0755);
    }
    writeFile(sPlanted + "/env.sh", "echo ENV >>" + sMarker + "\n");
    writeFile(kConfFile, "ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n");
    // The test changes the folder of the whole process, so the old one is kept for the return.
    char sCwd[4096];
    ASSERT_NE(getcwd(sCwd, sizeof sCwd), nullptr);
    ASSERT_EQ(chdir(sPlanted.c_str()), 0);
    {
        SavedEnvironment xEnv;
        // The empty entry before the first colon means the current folder, which is the planted
        // one; the same folder follows by its full name, ahead of the system's.
        xEnv.set("PATH", ":" + sPlanted + ":/usr/bin:/bin");
        // A shell that took this over would split unquoted paths at their slashes.
        xEnv.set("IFS", "/");
        // A shell may read the file named in ENV or BASH_ENV at startup, before its first command;
        // env.sh would then leave its line in the marker.
        xEnv.set("ENV", sPlanted + "/env.sh");
        xEnv.set("BASH_ENV", sPlanted + "/env.sh");
        xEnv.set("CDPATH", sPlanted);
        xEnv.set("LD_LIBRARY_PATH", sPlanted);
        setStart("eth1", "br1", "10.1.2.3", "255.0.0.0");
        EXPECT_EQ(handle(SL_OP_INIT), 0);
    }
    ASSERT_EQ(chdir(sCwd), 0);
    EXPECT_EQ(access(sMarker.c_str(), F_OK), -1) << readFile(sMarker);
    EXPECT_EQ(readFile(kConfFile), "ext_ifname=eth1\nlistening_ip=br1\nallow 1024-65535 10.0.0.0/8 1024-65535\n");
    EXPECT_THAT(launches(), ElementsAre(paths::kLaunchArgs));
}

struct StuckCase {
    const char *pcName;
    bool bFifo;  // a FIFO in place of the configuration: no edit may read it
    bool bHang;  // a daemon that does not fork: the launch blocks
    int32_t nInit;
    // 137 is 128 plus 9, the number of SIGKILL, as a shell reports a command ended by that signal.
    size_t unKilled;  // commands reported with the exit status 137
};

const StuckCase kStuckCases[] = {
    {"FifoInPlaceOfTheFile", true, false, 0, 0},
    {"DaemonThatDoesNotFork", false, true, -1, 1},
};

class StuckCommandTest : public ModuleFixtureOf<std::tuple<Sed, StuckCase>> {
  protected:
    void TearDown() override {
        // The test lowers the bound to 300, which would cut off slower commands in the tests after
        // it.
        scapi_setSpawnTimeout(30 * 1000);
        ModuleFixtureOf::TearDown();
    }
};

TEST_P(StuckCommandTest, ReturnsWithinTheBoundWithNothingLeftRunning) {
    const StuckCase &xCase = std::get<1>(GetParam());
    unlink(kConfFile);
    // Opening a FIFO to read blocks until a writer appears, and none does here, so an edit that
    // tried would hang until the bound ended it.
    if (xCase.bFifo)
        ASSERT_EQ(mkfifo(kConfFile, 0644), 0);
    else
        writeFile(kConfFile, "ext_ifname=eth0\n");
    if (xCase.bHang)
        writeFile(scratch() + "/launch-hang", "");
    scapi_setSpawnTimeout(300);
    setStart("eth1", "br1", "10.1.2.3", "255.0.0.0");
    xHost.unLogSetting = 32;
    ::testing::internal::CaptureStdout();
    // The steady clock does not jump when the system time is set, so the measured duration is
    // real.
    auto xStart = std::chrono::steady_clock::now();
    EXPECT_EQ(handle(SL_OP_INIT), xCase.nInit);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count();
    std::string sOut = ::testing::internal::GetCapturedStdout();
    // Well above what the lowered bound needs, to allow for a busy machine, yet far below the
    // usual bound.
    EXPECT_LT(dSeconds, 5.0);
    size_t unKilled = 0;
    for (size_t at = sOut.find("Exit Status:137]"); at != std::string::npos; at = sOut.find("Exit Status:137]", at + 1))
        ++unKilled;
    EXPECT_EQ(unKilled, xCase.unKilled) << sOut;
    if (xCase.bFifo) {
        EXPECT_NE(sOut.find("miniupnpd.conf is not a regular file"), std::string::npos) << sOut;
    }
    // The stuck commands were ended with everything they started (killed,
    // they may take a moment to exit on a busy machine: up to 2 s).
    EXPECT_EQ(std::system("i=0; while grep -l '^[0-9]* (\\(sleep\\|sed\\|cp\\)) [^Z]' /proc/[0-9]*/stat 2>/dev/null | "
                          "grep -q .; do i=$((i+1)); [ $i -lt 100 ] || exit 1; sleep 0.02; done"),
              0);
    EXPECT_THAT(folderEntries(paths::kConfDir), ::testing::ElementsAre("miniupnpd.conf"))
        << "a terminated edit left its temporary file";
    // A FIFO left here would block the next test that opens the configuration to write it.
    unlink(kConfFile);
}

std::string stuckName(const ::testing::TestParamInfo<std::tuple<Sed, StuckCase>> &xInfo) {
    return std::string(std::get<0>(xInfo.param) == Sed::Gnu ? "GnuSed" : "BusyBoxSed") + "_" +
           std::get<1>(xInfo.param).pcName;
}

INSTANTIATE_TEST_SUITE_P(Tools, ShellSafetyTest, ::testing::Values(Sed::Gnu, Sed::BusyBox), sedName);
// Two tools by two cases make four tests, named like "GnuSed_FifoInPlaceOfTheFile".
INSTANTIATE_TEST_SUITE_P(Stuck, StuckCommandTest,
                         ::testing::Combine(::testing::Values(Sed::Gnu, Sed::BusyBox),
                                            ::testing::ValuesIn(kStuckCases)),
                         stuckName);

}  // namespace
