// SPDX-License-Identifier: MIT
// The database file: its reading, its refusals with file and line, and
// writes that keep its mode, owner, comments and links and lose nothing.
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

// ---- the database file ----

TEST(ConfigDb, ReadsPathsValuesAndIds) {
    std::string sPath = writeFile("ok.db",
                                  "# comment\n\nDevice.UPnP.Enable[3] = true\n  Device.IP.Interface.1.Name=br0  \n"
                                  "Device.UPnP.Other = a = b\nDevice.UPnP.Given[7] = x\n");
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError)) << sError;
    EXPECT_EQ(xDb.get("Device.UPnP", "Enable"), "true");
    EXPECT_EQ(xDb.get("Device.UPnP.", "Other"), "a = b");
    EXPECT_EQ(xDb.get("Device.IP.Interface.1.", "Name"), "br0");
    ASSERT_NE(xDb.find("Device.UPnP"), nullptr);
    ASSERT_EQ(xDb.find("Device.UPnP")->vParams.size(), 3u);
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[0].unId, 3);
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

struct MalformedCase {
    const char *pcText;
    const char *pcError;
};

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

TEST_P(MalformedDbTest, IsRefusedWithFileAndLine) {
    std::string sPath = writeFile("bad.db", GetParam().pcText);
    slhost::ConfigDb xDb;
    std::string sError;
    EXPECT_FALSE(xDb.load(sPath, &sError));
    EXPECT_THAT(sError, HasSubstr(sPath + GetParam().pcError));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedDbTest, ::testing::ValuesIn(kMalformed));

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
    auto fnLoad = [](int nKeys) {
        std::string sText;
        for (int i = 0; i < nKeys; ++i)
            sText += "Device.Big." + std::to_string(i / 100) + ".P" + std::to_string(i % 100) + " = v" +
                     std::to_string(i) + "\n";
        std::string sPath = writeFile("big.db", sText);
        double dBest = 1e9;
        for (int nRun = 0; nRun < 3; ++nRun) {
            slhost::ConfigDb xDb;
            std::string sError;
            auto xStart = std::chrono::steady_clock::now();
            EXPECT_TRUE(xDb.load(sPath, &sError)) << sError;
            dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - xStart).count());
            EXPECT_EQ(
                xDb.get("Device.Big." + std::to_string((nKeys - 1) / 100), "P" + std::to_string((nKeys - 1) % 100)),
                "v" + std::to_string(nKeys - 1));
        }
        return dBest;
    };
    double dSmall = fnLoad(8000);
    double dLarge = fnLoad(80000);
    EXPECT_LT(dLarge / dSmall, 30.0) << dSmall << " s for 8,000 keys, " << dLarge << " s for 80,000";
}

// True when this process's user namespace maps more than one user id and
// more than one group id.
bool severalIdsMapped() {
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
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder).c_str()));
    std::string sPath = sFolder + "/router.db";
    std::ofstream(sPath) << "Device.UPnP.Enable[3] = true\nDevice.X.Kept[9] = k\n";
    chmod(sPath.c_str(), 0600);
    // Another owner can be given only where more than one id is mapped (a
    // user namespace's root may have but its own).
    bool bRoot = geteuid() == 0 && severalIdsMapped();
    if (bRoot) {
        ASSERT_EQ(chown(sPath.c_str(), 1234, 4321), 0);
    }
    std::string sVictim = kDir + "/victim";
    std::ofstream(sVictim) << "untouched";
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
    ASSERT_EQ(symlink("real/router.db", (sFolder + "/router.db").c_str()), 0);
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sFolder + "/router.db", &sError)) << sError;
    uint16_t unId = 0;
    ASSERT_TRUE(xDb.update("Device.IP.Interface.1.Name", "br1", &unId, &sError)) << sError;
    ASSERT_TRUE(xDb.update("Device.UPnP.Other", "x", &unId, &sError)) << sError;
    EXPECT_EQ(readAll(sFolder + "/real/router.db"),
              "# the router's switches\n\nDevice.UPnP.Enable[3] = true\n  # the WAN\n"
              "Device.IP.Interface.1.Name = br1\nDevice.UPnP.Other = x\n");
    struct stat xLink {};
    ASSERT_EQ(lstat((sFolder + "/router.db").c_str(), &xLink), 0);
    EXPECT_TRUE(S_ISLNK(xLink.st_mode));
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
    EXPECT_FALSE(xDb.update("Device.UPnP.Enable", "false", nullptr, &sError));
    EXPECT_THAT(sError, HasSubstr(sFolder));
    EXPECT_EQ(readAll(sFolder + ".moved/ro.db"), "Device.UPnP.Enable = true\n");
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + ".moved").c_str()));
}

// Three writers at once, each its own parameter, and a reader: no write is
// lost, no run fails, no read sees an empty database.
TEST(ConfigDb, ConcurrentWritersNeverLoseEachOthersValues) {
    std::string sPath = writeFile("shared.db", "Device.UPnP.Enable = false\nDevice.Test.P0 = 0\n");
    std::string sLoop;
    for (int nWriter = 1; nWriter <= 3; ++nWriter)
        sLoop += "(i=1; while [ $i -le 40 ]; do " + std::string(SL_SLHOST) + " --db " + sPath +
                 " " SL_MODULE " set Device.Test.P" + std::to_string(nWriter) +
                 "=$i >/dev/null 2>&1 || echo FAIL; i=$((i+1)); done) & ";
    sLoop += "(i=1; while [ $i -le 40 ]; do " + std::string(SL_SLHOST) + " --db " + sPath +
             " " SL_MODULE " get Device.Test 2>&1 | grep -q 'P0 \\[id' || echo EMPTY; i=$((i+1)); done) & wait";
    Outcome xRun = shell(sLoop);
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("FAIL")));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("EMPTY")));
    std::string sFinal = readAll(sPath);
    for (int nWriter = 1; nWriter <= 3; ++nWriter)
        EXPECT_THAT(sFinal, HasSubstr("Device.Test.P" + std::to_string(nWriter) + " = 40\n")) << sFinal;
}

}  // namespace
