// SPDX-License-Identifier: MIT
// The reference framework library: lists with allocation tracking, the
// shell runner and the kill by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "help_api.h"
#include "help_objlist.h"
#include "slhost_lib.h"

// Checks the framework library against real effects: blocks counted by its allocation tracker,
// shell commands actually run, and live processes found and killed by name. The list tests share
// one process-wide tracker, so each releases what it allocates. The spawn tests change the
// environment and the time limit and set them again afterwards. The kill tests start named scripts
// through a fixture, wait through /proc until each is in the needed state, and only then signal
// them; this variable hands those scripts the test's own environment.
extern char **environ;

namespace {

// Carries the collected lines through the callback's void pointer: a lambda passed as a plain
// function pointer can capture nothing.
struct Live {
    std::vector<std::string> v;
};

// Gives one text per live block, in the order the tracker reports them, in the form "file:line
// size".
std::vector<std::string> liveBlocks() {
    Live xLive;
    help_liveBlocks(
        [](const char *pcFile, uint32_t unLine, uint32_t unSize, void *pv) {
            static_cast<Live *>(pv)->v.push_back(std::string(pcFile) + ":" + std::to_string(unLine) + " " +
                                                 std::to_string(unSize));
        },
        &xLive);
    return xLive.v;
}

TEST(Lists, EveryBlockIsTrackedByFileAndLineUntilReleased) {
    // The tracker must start empty, or blocks left by an earlier test in this process would upset
    // the exact counts below.
    ASSERT_EQ(help_liveBlocks(nullptr, nullptr), 0u);
    ObjList *pxHead = help_allocObjHead();
    ObjList *pxObj = help_objAppend(pxHead, "Device.UPnP.");
    help_objParamAppend(pxObj, "Enable", 3, "true");
    ParamList *pxParams = help_allocParamHead();
    help_paramListOnly(pxParams, "enable", 0, "false", 0);
    std::vector<std::string> vLive = liveBlocks();
    // Five calls above each made one block: two heads, one object and two parameters.
    ASSERT_EQ(vLive.size(), 5u);
    EXPECT_THAT(vLive[0], ::testing::StartsWith("include/help_objlist.h:"));
    EXPECT_THAT(vLive[0], ::testing::EndsWith(" " + std::to_string(sizeof(ObjList))));

    char sValue[HELP_GET_VALUE_OUT_SIZE] = {};
    EXPECT_EQ(help_getValue(pxHead, HELP_GET_VALUE_TEXT, 0, 3, sValue), 0);
    EXPECT_STREQ(sValue, "true");
    char sNone[HELP_GET_VALUE_OUT_SIZE] = "kept";
    // No parameter has id 9, so the call must fail and leave the caller's buffer as it was.
    EXPECT_NE(help_getValue(pxHead, HELP_GET_VALUE_TEXT, 0, 9, sNone), 0);
    EXPECT_STREQ(sNone, "kept");

    help_delObj(pxHead, 256, 3);
    help_delParam(pxParams, 4);
    EXPECT_EQ(help_liveBlocks(nullptr, nullptr), 0u);
    EXPECT_EQ(help_badReleases(), 0u);
}

TEST(Lists, ReleasingTwiceIsCountedNotFreedAgain) {
    ParamList *pxParams = help_allocParamHead();
    help_delParam(pxParams, 4);
    // The count of bad releases only has to grow by one here, so it is compared with its value
    // before the call and not with zero.
    uint32_t unBefore = help_badReleases();
    // A head on the stack is an address the tracker never handed out. Passing it on to free would
    // be invalid, so the release must be counted and otherwise ignored.
    ParamList xOnStack{};
    help_linkInit(&xOnStack.xParamLink);
    help_delParam(&xOnStack, 4);
    EXPECT_EQ(help_badReleases(), unBefore + 1);
}

TEST(Lists, LongTextsAreCutToTheirFields) {
    ObjList *pxHead = help_allocObjHead();
    std::string sLong(5000, 'v');
    ObjList *pxObj = help_objAppend(pxHead, sLong.c_str());
    ParamList *pxParam = help_objParamAppend(pxObj, sLong.c_str(), 3, sLong.c_str());
    // Each expected length leaves one byte for the terminating NUL: 5000 characters become 255 in
    // a 256-byte name and 1023 in a 1024-byte value.
    EXPECT_EQ(strlen(pxObj->sObjName), 255u);
    EXPECT_EQ(strlen(pxParam->sParamName), 255u);
    EXPECT_EQ(strlen(pxParam->sParamValue), 1023u);
    char sValue[HELP_GET_VALUE_OUT_SIZE];
    help_getValue(pxHead, HELP_GET_VALUE_TEXT, 0, 3, sValue);
    // The value is cut a second time on the way out: 1023 characters are stored, but the caller
    // gets at most 255.
    EXPECT_EQ(strlen(sValue), 255u);
    help_delObj(pxHead, 256, 3);
}

struct SpawnCase {
    const char *pcCmd;
    int32_t nStatus;
};

// Plain exit codes pass through unchanged, 127 is the shell's code for a command not found, and
// death by a signal is 128 plus its number: 9 gives 137, 15 gives 143. In the last two, $$ is the
// shell's own pid, so the shell kills itself.
const SpawnCase kSpawnCases[] = {
    {"true", 0},         {"exit 3", 3},          {"exit 255", 255}, {"no-such-program-here 2>/dev/null", 127},
    {"kill -9 $$", 137}, {"kill -TERM $$", 143},
};

class SpawnTest : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnTest, ExitCodeOrSignal) {
    int32_t nStatus = -1;
    // The return value says only that the command was run; how it ended comes through the pointer.
    // The -1 set before matches no expected status, so a status never written would show.
    EXPECT_EQ(scapi_spawn(GetParam().pcCmd, 1, &nStatus), 0);
    EXPECT_EQ(nStatus, GetParam().nStatus);
}

INSTANTIATE_TEST_SUITE_P(Commands, SpawnTest, ::testing::ValuesIn(kSpawnCases));

// Whatever the host's environment holds, a command sees the fixed search
// path and none of the variables that change what runs.
TEST(Spawn, CommandsSeeTheFixedPathAndNoneOfTheHostsVariables) {
    setenv("IFS", "/", 1);
    setenv("ENV", "/nonexistent/env.sh", 1);
    setenv("BASH_ENV", "/nonexistent/env.sh", 1);
    setenv("CDPATH", "/tmp", 1);
    setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
    setenv("SL_SOMETHING", "x", 1);
    // Copied into a string before PATH is changed, because setenv may invalidate the pointer that
    // getenv gave.
    std::string sPath = std::getenv("PATH");
    setenv("PATH", (":/nonexistent:" + sPath).c_str(), 1);
    int32_t nStatus = -1;
    // The command does the checking itself and exits 0 only if both tests hold: PATH is exactly
    // the fixed one, and env prints nothing beyond the names filtered out. PWD, SHLVL and _ are
    // among those because a shell sets them on its own.
    EXPECT_EQ(scapi_spawn("test \"$PATH\" = /usr/sbin:/usr/bin:/sbin:/bin && test -z \"$(env | grep -v "
                          "'^PATH=\\|^PWD=\\|^SHLVL=\\|^_=\\|^TZ=')\"",
                          1, &nStatus),
              0);
    EXPECT_EQ(nStatus, 0);
    setenv("PATH", sPath.c_str(), 1);
    for (const char *pc : {"IFS", "ENV", "BASH_ENV", "CDPATH", "LD_LIBRARY_PATH", "SL_SOMETHING"})
        unsetenv(pc);
}

// A command that outlives its bound is ended with everything it started,
// and reported as killed by signal 9.
TEST(Spawn, CommandThatNeverEndsIsKilledWithItsProcessGroup) {
    const std::string sPidFile = std::string(SL_TEST_DIR) + "/background.pid";
    std::remove(sPidFile.c_str());
    // The limit is in milliseconds. Both sleeps last 1000 s, so only this limit can end the call
    // within the 2 s checked below.
    scapi_setSpawnTimeout(200);
    int32_t nStatus = -1;
    auto xStart = std::chrono::steady_clock::now();
    // The shell writes the pid of its background sleep to the file, so the test can follow a
    // process that it did not start itself.
    EXPECT_EQ(scapi_spawn(("sleep 1000 & echo $! >" + sPidFile + "; sleep 1000").c_str(), 1, &nStatus), 0);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count();
    // The limit outlasts the call, so it is raised to 30 s again for the tests that follow.
    scapi_setSpawnTimeout(30 * 1000);
    EXPECT_EQ(nStatus, 128 + SIGKILL);
    EXPECT_LT(dSeconds, 2.0);
    pid_t nBackground = 0;
    std::ifstream(sPidFile) >> nBackground;
    ASSERT_GT(nBackground, 0);
    bool bGone = false;
    // Polls for up to about 1 s (100 times 10 ms). An unreadable stat file means the process is
    // gone; state Z means it is dead and merely waiting to be reaped.
    for (int i = 0; i < 100 && !bGone; ++i, usleep(10000)) {
        std::ifstream xStat("/proc/" + std::to_string(nBackground) + "/stat");
        std::string sStat;
        std::getline(xStat, sStat);
        bGone = !xStat || sStat.find(") Z ") != std::string::npos;
    }
    EXPECT_TRUE(bGone) << "the command's background child survived";
}

TEST(Spawn, TooLongOrNullCommandIsNotStarted) {
    int32_t nStatus = -1;
    // The longest command is 1023 characters: 1024 are refused here, while "true" with 1019 spaces
    // is run below. A refusal leaves the status at -1.
    EXPECT_NE(scapi_spawn(std::string(1024, ':').c_str(), 1, &nStatus), 0);
    EXPECT_NE(scapi_spawn(nullptr, 1, &nStatus), 0);
    EXPECT_EQ(nStatus, -1);
    EXPECT_EQ(scapi_spawn(("true" + std::string(1019, ' ')).c_str(), 1, &nStatus), 0);
    EXPECT_EQ(nStatus, 0);
}

// Processes with names of their own, made from links in the build tree.
class KillAllTest : public ::testing::Test {
  protected:
    // Runs sScript as an executable file called sName, so that the kernel takes the process name
    // from it, and returns the pid once that name shows. The pid is also recorded for TearDown.
    pid_t start(const std::string &sName, const std::string &sScript) {
        // Written beside and renamed into place: a shell already running the
        // script of that name keeps reading its own (a rewrite in place
        // could cut it short, and it would exit before the kill).
        std::string sPath = std::string(SL_TEST_DIR) + "/" + sName;
        // The count of processes started so far keeps the temporary names apart: the first is
        // sl-kill-me.0, the second sl-kill-me.1, and both are renamed to the same final path.
        std::string sTemp = sPath + "." + std::to_string(vPids.size());
        std::ofstream(sTemp) << "#!/bin/sh\n" << sScript << "\n";
        chmod(sTemp.c_str(), 0755);
        EXPECT_EQ(std::rename(sTemp.c_str(), sPath.c_str()), 0);
        char *apcArgv[] = {const_cast<char *>(sPath.c_str()), nullptr};
        pid_t nPid = 0;
        EXPECT_EQ(posix_spawn(&nPid, sPath.c_str(), nullptr, nullptr, apcArgv, environ), 0);
        vPids.push_back(nPid);
        // Wait until the kernel shows the new name.
        for (int i = 0; i < 200; ++i) {
            std::ifstream xComm("/proc/" + std::to_string(nPid) + "/comm");
            std::string sComm;
            std::getline(xComm, sComm);
            // The kernel keeps only the first 15 characters of a process name, so a longer sName
            // is compared by that part.
            if (sComm == sName.substr(0, 15))
                break;
            usleep(5000);
        }
        return nPid;
    }

    // SIGKILL also ends a script that ignores SIGTERM, and the wait then reaps it, so that its
    // name is not found by a later test.
    void TearDown() override {
        for (pid_t nPid : vPids) {
            kill(nPid, SIGKILL);
            waitpid(nPid, nullptr, 0);
        }
    }

    std::vector<pid_t> vPids;
};

TEST_F(KillAllTest, KillsEveryProcessOfTheNameAndReapsItsOwnChildren) {
    pid_t nFirst = start("sl-kill-me", "while :; do sleep 1; done");
    pid_t nSecond = start("sl-kill-me", "while :; do sleep 1; done");
    pid_t nOther = start("sl-keep-me", "while :; do sleep 1; done");
    EXPECT_EQ(scapi_killAll("sl-kill-me", SIGKILL), 0);
    // Both were reaped: no zombie is left for waitpid.
    EXPECT_EQ(waitpid(nFirst, nullptr, WNOHANG), -1);
    EXPECT_EQ(waitpid(nSecond, nullptr, WNOHANG), -1);
    EXPECT_EQ(kill(nOther, 0), 0) << "a process of another name was hit";
}

// A killed process whose parent (not the caller) reaps it late is dead as
// soon as it has exited: the kill does not wait for that reap, which on a
// router with a slow init may take seconds.
TEST_F(KillAllTest, AZombieWaitingForItsParentCountsAsKilled) {
    const std::string sPidFile = std::string(SL_TEST_DIR) + "/late-child.pid";
    std::remove(sPidFile.c_str());
    std::string sChild = std::string(SL_TEST_DIR) + "/sl-late-reaped";
    std::ofstream(sChild) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
    chmod(sChild.c_str(), 0755);
    // A parent that reaps its child only every 300 ms.
    start("sl-slow-parent", "exec perl -e 'my $p = fork(); if (!$p) { exec \"" + sChild + "\" } open(my $f, \">\", \"" +
                                sPidFile +
                                "\"); print $f $p; close($f); while (1) { select(undef, undef, undef, 0.3); "
                                "waitpid(-1, 1) } '");
    pid_t nChild = 0;
    // The pid stays 0 while the file is missing or still empty, which keeps the loop going.
    for (int i = 0; i < 200 && nChild == 0; ++i, usleep(5000))
        std::ifstream(sPidFile) >> nChild;
    ASSERT_GT(nChild, 0);
    // Until its exec the forked child does not bear the script's name, and a kill by that name
    // would miss it.
    for (int i = 0; i < 200; ++i, usleep(5000)) {
        std::ifstream xComm("/proc/" + std::to_string(nChild) + "/comm");
        std::string sComm;
        std::getline(xComm, sComm);
        if (sComm == "sl-late-reaped")
            break;
    }
    auto xStart = std::chrono::steady_clock::now();
    EXPECT_EQ(scapi_killAll("sl-late-reaped", SIGKILL), 0);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count();
    // Dead, whether its parent has reaped it yet or not: gone from /proc, or
    // a zombie there.
    std::ifstream xStat("/proc/" + std::to_string(nChild) + "/stat");
    std::string sStat;
    std::getline(xStat, sStat);
    // An empty line means the /proc entry is gone. Otherwise the state letter follows the name in
    // parentheses, hence the search for ") Z ".
    EXPECT_TRUE(sStat.empty() || sStat.find(") Z ") != std::string::npos) << sStat;
    // The limit lies below the parent's pause of 0.3 s between two reaps.
    EXPECT_LT(dSeconds, 0.25) << "the kill waited for a reap that is not its own";
}

TEST_F(KillAllTest, NoneRunningIsSuccess) {
    EXPECT_EQ(scapi_killAll("sl-none-running", SIGKILL), 0);
}

TEST_F(KillAllTest, ProcessThatOutlivesTheWaitIsAFailure) {
    pid_t nPid = start("sl-stubborn", "trap '' TERM; while :; do sleep 0.1; done");
    // Only once the shell ignores SIGTERM (bit 15 of SigIgn).
    for (int i = 0; i < 200; ++i, usleep(5000)) {
        std::ifstream xStatus("/proc/" + std::to_string(nPid) + "/status");
        std::string sLine;
        unsigned long long ullIgnored = 0;
        // The mask is hexadecimal text after the seven characters of "SigIgn:"; the number parser
        // skips the blank between them.
        while (std::getline(xStatus, sLine))
            if (sLine.rfind("SigIgn:", 0) == 0)
                ullIgnored = std::stoull(sLine.substr(7), nullptr, 16);
        // Signal n has bit n - 1 counted from zero: SIGTERM is 15, so the mask is 1 << 14, or
        // 0x4000. A SIGTERM sent before the trap is set would simply end the shell.
        if (ullIgnored & (1ull << (SIGTERM - 1)))
            break;
    }
    auto xStart = std::chrono::steady_clock::now();
    EXPECT_NE(scapi_killAll("sl-stubborn", SIGTERM), 0);
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count();
    // The lower bound shows that the call gave the process time to exit before reporting failure,
    // the upper one that it gives up in the end.
    EXPECT_GT(dSeconds, 1.5);
    EXPECT_LT(dSeconds, 4.0);
}

TEST_F(KillAllTest, NeverItself) {
    std::ifstream xComm("/proc/self/comm");
    std::string sSelf;
    std::getline(xComm, sSelf);
    // Signal 0 delivers nothing, so the test runs on even if it were matched. Success shows that
    // the caller, still alive under that name, was not counted as a survivor.
    EXPECT_EQ(scapi_killAll(sSelf.c_str(), 0), 0);
}

}  // namespace
