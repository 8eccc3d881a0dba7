// SPDX-License-Identifier: MIT
// The daemon's configuration file edited by the real shell tools: only the
// three lines change, every other byte stays, and the read-back finds what
// the edit wrote.
#include <gmock/gmock.h>

#include <ctime>

#include <unistd.h>

#include "command_lines.h"
#include "module_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct Lines {
    std::vector<std::string> v;
    std::string text() const {
        std::string s;
        for (const std::string &x : v)
            s += x;
        return s;
    }
};

// Comments, CRLF lines, look-alike lines (options whose names begin like
// the module's, a key without its '=') and a last line without its line
// feed, around the three lines the module rewrites (indexes 1, 3 and 6).
Lines fixture() {
    return Lines{{
        "# miniupnpd configuration for the tests\n",
        "ext_ifname=eth0\n",
        "#ext_ifname=commented-out\n",
        "listening_ip=br0\n",
        "port=5000\r\n",
        "# allow 1024-65535 0.0.0.0/0 1024-65535 stays a comment\n",
        "allow 1024-65535 192.168.0.0/24 1024-65535\n",
        "deny 0-65535 0.0.0.0/0 0-65535\r\n",
        " ext_ifname=indented stays\n",
        "ext_ifname6=eth0.6\n",
        "ext_ifname_old=eth5\n",
        "ext_ifname\n",
        "listening_ip6=br9\n",
        "secure_mode=yes\n",
        "\n",
        "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b",
    }};
}

Lines with(Lines xLines, const char *pcExt, const char *pcListen, const char *pcAllow) {
    if (pcExt != nullptr)
        xLines.v[1] = std::string("ext_ifname=") + pcExt + "\n";
    if (pcListen != nullptr)
        xLines.v[3] = std::string("listening_ip=") + pcListen + "\n";
    if (pcAllow != nullptr)
        xLines.v[6] = std::string("allow 1024-65535 ") + pcAllow + " 1024-65535\n";
    return xLines;
}

using paths::kLaunchArgs;

class ConfigFileTest : public ModuleFixture {
  protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        writeFile(kConfFile, fixture().text());
    }
};

TEST_P(ConfigFileTest, InitRewritesTheThreeLinesOnlyAndLaunches) {
    setStart("eth1", "br-lan", "192.168.1.200", "255.255.255.128");
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    EXPECT_EQ(readFile(kConfFile), with(fixture(), "eth1", "br-lan", "192.168.1.128/25").text());
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs));
    EXPECT_THAT(sentValues(), ElementsAre("155 enable=true"));
    // A second start leaves the same file.
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    EXPECT_EQ(readFile(kConfFile), with(fixture(), "eth1", "br-lan", "192.168.1.128/25").text());
}

TEST_P(ConfigFileTest, InitWithTheSwitchOffTouchesNothing) {
    setStart("eth1", "br-lan", "192.168.1.1", "255.255.255.0");
    setDb("Device.UPnP.Enable", "false");
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    EXPECT_EQ(readFile(kConfFile), fixture().text());
    EXPECT_THAT(launches(), IsEmpty());
    EXPECT_THAT(sentValues(), IsEmpty());
}

TEST_P(ConfigFileTest, ReadBackFindsTheNameTheEditWrote) {
    setStart("wan0.1", "br0", "192.168.1.1", "255.255.255.0");
    ASSERT_EQ(handle(SL_OP_INIT), 0);
    // The same interface: nothing is rewritten or restarted.
    EXPECT_EQ(notify(NOTIFY_WAN_UP, {{"addrtype", "DHCP"}, {"conn_ifname", "wan0.1"}}), 0);
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs));
    // Another interface: only the ext_ifname line changes, and the daemon is
    // stopped, announced and launched again.
    EXPECT_EQ(notify(NOTIFY_WAN_UP, {{"addrtype", "PPPoE"}, {"conn_ifname", "ppp0"}}), 0);
    EXPECT_EQ(readFile(kConfFile), with(fixture(), "ppp0", "br0", "192.168.1.0/24").text());
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs, kLaunchArgs));
    EXPECT_THAT(sentValues(), ElementsAre("155 enable=true", "155 enable=false", "155 enable=true"));
}

TEST_P(ConfigFileTest, LanChangeRewritesOnlyThePermissionLine) {
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    EXPECT_EQ(notify(NOTIFY_DEFAULT_LAN_MODIFY, {{"old_ipaddr", "192.168.1.1"},
                                                 {"new_ipaddr", "172.16.5.4"},
                                                 {"old_subnetmask", "255.255.255.0"},
                                                 {"new_subnetmask", "255.255.240.0"}}),
              0);
    EXPECT_EQ(readFile(kConfFile), with(fixture(), nullptr, nullptr, "172.16.0.0/20").text());
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs));
}

// A mask without a network bit would let every address map ports, or none:
// the address's own /24 is written.
TEST_P(ConfigFileTest, MaskOfZerosTakesTheFallbackPrefix) {
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    EXPECT_EQ(notify(NOTIFY_DEFAULT_LAN_MODIFY, {{"old_ipaddr", "192.168.1.1"},
                                                 {"new_ipaddr", "192.168.1.1"},
                                                 {"old_subnetmask", "255.255.255.0"},
                                                 {"new_subnetmask", "0.0.0.0"}}),
              0);
    EXPECT_EQ(readFile(kConfFile), with(fixture(), nullptr, nullptr, "192.168.1.0/24").text());
}

TEST_P(ConfigFileTest, ModifyFalseAndUninitStopWithoutTouchingTheFile) {
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    EXPECT_EQ(run(slhost::setRequest(paths::kEnable, "false")), 0);
    EXPECT_EQ(handle(SL_OP_UNINIT), 0);
    EXPECT_EQ(readFile(kConfFile), fixture().text());
    EXPECT_THAT(sentValues(), ElementsAre("155 enable=false", "155 enable=false", "155 enable=false"));
}

TEST_P(ConfigFileTest, LaunchThatExitsNonZeroFailsInit) {
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    writeFile(scratch() + "/launch-exit", "1\n");
    EXPECT_EQ(handle(SL_OP_INIT), -1);
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs));
}

TEST_P(ConfigFileTest, MissingFileFailsTheEditsButInitStillLaunches) {
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    unlink(kConfFile);
    xHost.unLogSetting = 32;  // errors on the console
    auto fnDate = [] {
        char sDate[16] = {};
        time_t nNow = time(nullptr);
        struct tm xNow {};
        if (localtime_r(&nNow, &xNow) != nullptr)
            strftime(sDate, sizeof sDate, "%d-%m-%Y", &xNow);
        return std::string(sDate);
    };
    const std::string sBefore = fnDate();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(handle(SL_OP_INIT), 0);
    std::string sOut = ::testing::internal::GetCapturedStdout();
    const std::string xToday = "(" + sBefore + "|" + fnDate() + ")";
    size_t unFailures = 0;
    for (size_t at = sOut.find("sl_upnp{start_upnpd, "); at != std::string::npos;
         at = sOut.find("sl_upnp{start_upnpd, ", at + 1))
        ++unFailures;
    EXPECT_EQ(unFailures, 3u) << sOut;
    EXPECT_NE(sOut.find("Command Failed :[Cmd:" + commands::editHead("s#^ext_ifname=.*#ext_ifname=eth0#")),
              std::string::npos)
        << sOut;
    // Each console line carries the local time it was written at, as the
    // C library gives it: the date of the run.
    EXPECT_THAT(sOut, ::testing::ContainsRegex("<" + xToday + " [0-9][0-9]:[0-9][0-9]:[0-9][0-9]> \\[ERROR\\] "))
        << sOut;
    EXPECT_THAT(launches(), ElementsAre(kLaunchArgs));
    EXPECT_NE(access(kConfFile, F_OK), 0) << "the module must not create the file";
}

INSTANTIATE_TEST_SUITE_P(Tools, ConfigFileTest, ::testing::Values(Sed::Gnu, Sed::BusyBox), sedName);

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr) {
        fprintf(stderr, "run me through scripts/sandbox.sh: I edit %s\n", kConfFile);
        return 2;
    }
    return RUN_ALL_TESTS();
}
