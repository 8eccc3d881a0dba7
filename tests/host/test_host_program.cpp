// slhost as a firmware engineer uses it: the database file, the request
// words, and a clear line with status 2 for every kind of bad use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config_db.h"
#include "requests.h"

using ::testing::HasSubstr;

namespace {

const std::string kDir = SL_TEST_DIR;

std::string readAll(const std::string &sPath) {
    std::ifstream xIn(sPath);
    std::ostringstream x;
    x << xIn.rdbuf();
    return x.str();
}

struct Outcome {
    int nStatus;
    std::string sOut;
};

Outcome slhost(const std::string &sArgs) {
    std::string sCmd = std::string(SL_SLHOST) + " " + sArgs + " 2>&1";
    FILE *pxPipe = popen(sCmd.c_str(), "r");
    std::string sOut;
    char sBuf[4096];
    size_t n;
    while ((n = fread(sBuf, 1, sizeof sBuf, pxPipe)) > 0)
        sOut.append(sBuf, n);
    int nWait = pclose(pxPipe);
    return {WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait), sOut};
}

std::string writeDb(const std::string &sName, const std::string &sText) {
    std::string sPath = kDir + "/" + sName;
    std::ofstream(sPath) << sText;
    return sPath;
}

TEST(ConfigDb, ReadsPathsValuesAndIds) {
    std::string sPath = writeDb("ok.db",
                                "# comment\n\nDevice.UPnP.Enable = true\n  Device.IP.Interface.1.Name=br0  \n"
                                "Device.UPnP.Other = a = b\n");
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError)) << sError;
    EXPECT_EQ(xDb.get("Device.UPnP", "Enable"), "true");
    EXPECT_EQ(xDb.get("Device.UPnP.", "Other"), "a = b");
    EXPECT_EQ(xDb.get("Device.IP.Interface.1.", "Name"), "br0");
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[0].unId, 3);
    EXPECT_EQ(xDb.find("Device.UPnP")->vParams[1].unId, 101);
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
};

class MalformedDbTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDbTest, IsRefusedWithFileAndLine) {
    std::string sPath = writeDb("bad.db", GetParam().pcText);
    slhost::ConfigDb xDb;
    std::string sError;
    EXPECT_FALSE(xDb.load(sPath, &sError));
    EXPECT_THAT(sError, HasSubstr(sPath + GetParam().pcError));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedDbTest, ::testing::ValuesIn(kMalformed));

TEST(ConfigDb, ValueTooLongForItsFieldIsRefused) {
    std::string sPath = writeDb("long.db", "Device.UPnP.Enable = " + std::string(1024, 'x') + "\n");
    slhost::ConfigDb xDb;
    std::string sError;
    EXPECT_FALSE(xDb.load(sPath, &sError));
    EXPECT_THAT(sError, HasSubstr(":1: too long"));
}

TEST(ConfigDb, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
    std::string sPath = writeDb("save.db", "Device.UPnP.Enable = true\n");
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError));
    ASSERT_TRUE(xDb.set("Device.UPnP.Enable", "false"));
    ASSERT_TRUE(xDb.save(&sError)) << sError;
    EXPECT_THAT(readAll(sPath), HasSubstr("Device.UPnP.Enable = false\n"));
    EXPECT_NE(access((sPath + ".tmp").c_str(), F_OK), 0);
}

TEST(ConfigDb, FailedSaveLeavesTheOldFileWhole) {
    std::string sDir = kDir + "/readonly";
    mkdir(sDir.c_str(), 0755);
    std::string sPath = sDir + "/ro.db";
    std::ofstream(sPath) << "Device.UPnP.Enable = true\n";
    slhost::ConfigDb xDb;
    std::string sError;
    ASSERT_TRUE(xDb.load(sPath, &sError));
    xDb.set("Device.UPnP.Enable", "false");
    // The temporary file cannot be made where a folder of its name stands.
    mkdir((sPath + ".tmp").c_str(), 0755);
    EXPECT_FALSE(xDb.save(&sError));
    EXPECT_THAT(sError, HasSubstr(sPath));
    EXPECT_EQ(readAll(sPath), "Device.UPnP.Enable = true\n");
    rmdir((sPath + ".tmp").c_str());
}

struct BadUseCase {
    const char *pcArgs;
    const char *pcLine;
};

const BadUseCase kBadUse[] = {
    {"", "usage: slhost"},
    {"info", "info takes one module"},
    {"info /no/such/module.so", "cannot load /no/such/module.so"},
    {"MODULE", "no request given"},
    {"MODULE frobnicate", "unknown request: frobnicate"},
    {"MODULE set", "set needs PATH=VALUE"},
    {"MODULE set Enable", "set needs PATH=VALUE"},
    {"MODULE notify", "notify needs a notification"},
    {"MODULE notify wan-up colour=red", "notify wan-up carries no parameter colour"},
    {"MODULE notify 73 novalue", "expected name=value"},
    {"MODULE notify up", "unknown notification: up"},
    {"--db /no/such.db MODULE get", "/no/such.db: cannot be read"},
    {"--log-setting x MODULE get", "--log-setting needs a number"},
    {"--colour MODULE get", "unknown option --colour"},
    {"/no/such/module.so get", "cannot load /no/such/module.so"},
    {"BADCOUNT get", "the supported count 3 exceeds its table of 2 entries"},
    {"info BADCOUNT", "the supported count 3 exceeds its table of 2 entries"},
    {"info BADNULLPATH", "supported path 2 is a null pointer"},
    {"info BADNULLNAME", "the module name is missing"},
    {"info BADNOENTRY", "the module has no entry sl_bad_handler"},
    {"info BADNODESCRIPTOR", "is not a module: it has no _sl_id descriptor"},
};

std::string expand(std::string s) {
    const std::pair<const char *, std::string> kNames[] = {
        {"BADCOUNT", SL_BAD_COUNT},       {"BADNULLPATH", SL_BAD_NULL_PATH},
        {"BADNULLNAME", SL_BAD_NULL_NAME}, {"BADNOENTRY", SL_BAD_NO_ENTRY},
        {"BADNODESCRIPTOR", SL_BAD_NO_DESCRIPTOR},
        {"MODULE", SL_MODULE},
    };
    for (const auto &[pcName, sValue] : kNames)
        for (size_t at; (at = s.find(pcName)) != std::string::npos;)
            s.replace(at, strlen(pcName), sValue);
    return s;
}

class BadUseTest : public ::testing::TestWithParam<BadUseCase> {};

TEST_P(BadUseTest, OneClearLineAndStatusTwo) {
    Outcome xRun = slhost(expand(GetParam().pcArgs));
    EXPECT_EQ(xRun.nStatus, 2) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr(GetParam().pcLine));
}

INSTANTIATE_TEST_SUITE_P(Uses, BadUseTest, ::testing::ValuesIn(kBadUse));

TEST(HostProgram, TooLongValueIsBadUseAndNothingRuns) {
    Outcome xRun = slhost(expand("MODULE get set Device.UPnP.Enable=" + std::string(1024, 'x')));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr("too long for its field"));
    EXPECT_THAT(xRun.sOut, ::testing::Not(HasSubstr("> get")));
}

TEST(HostProgram, MalformedDatabaseRunsNothing) {
    std::string sPath = writeDb("broken.db", "Device.UPnP.Enable true\n");
    Outcome xRun = slhost("--db " + sPath + " " + expand("MODULE get"));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr(sPath + ":1:"));
    EXPECT_THAT(xRun.sOut, ::testing::Not(HasSubstr("> get")));
}

TEST(HostProgram, InfoShowsTheDescriptor) {
    Outcome xRun = slhost(expand("info MODULE"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("module: sl_upnp\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("words: [4]=11 [8]=0 [28]=0 [32]=0 [36]=0 [40]=0 [52]=0\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("supported (10):\n  Device.UPnP\n  Device.UPnP.Device\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("depends: 0\nnotify (4): 124 73 74 90\n"));
}

// Requests without side effects outside the process: GET and notifications
// that only log; the module's DEBUG lines reach the console with 72.
TEST(HostProgram, RequestsRunInOrderInOneProcess) {
    std::string sPath = writeDb("run.db", "Device.UPnP.Enable = false\n");
    Outcome xRun = slhost("--db " + sPath + " --log-setting 72 " + expand("MODULE get notify 124 notify 74 a=b"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    size_t unGet = xRun.sOut.find("> get\n");
    size_t un124 = xRun.sOut.find("> notify 124\n");
    size_t un74 = xRun.sOut.find("> notify 74 a=b\n");
    ASSERT_NE(unGet, std::string::npos) << xRun.sOut;
    EXPECT_LT(unGet, un124);
    EXPECT_LT(un124, un74);
    EXPECT_THAT(xRun.sOut, HasSubstr("[DEBUG] sl_upnp{sl_upnp_get, "));
    EXPECT_THAT(xRun.sOut, HasSubstr("UPNP update DB fields notification"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus -1\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
}

TEST(Requests, AliasesCarryTheirIds) {
    std::vector<slhost::Request> v;
    std::string sError;
    ASSERT_TRUE(slhost::parseRequests({"notify", "wan-up", "addrtype=DHCP", "conn_ifname=eth1", "notify",
                                       "lan-modify", "new_ipaddr=1.2.3.4", "notify", "124", "init"},
                                      &v, &sError))
        << sError;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].unNotifyId, 73u);
    EXPECT_EQ(v[0].vParams.size(), 2u);
    EXPECT_EQ(v[1].unNotifyId, 90u);
    EXPECT_EQ(v[2].unNotifyId, 124u);
    EXPECT_EQ(v[3].eKind, slhost::RequestKind::Init);
}

}  // namespace
