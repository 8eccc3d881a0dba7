// SPDX-License-Identifier: MIT
// No daemon binary installed, and a long run of edits.
#include <gmock/gmock.h>

#include <dirent.h>
#include <unistd.h>

#include "module_fixture.h"

using ::testing::IsEmpty;

namespace {

// Runs the module's INIT and notification handling against a real miniupnpd.conf and compares the
// whole file afterwards, so an unwanted change to any byte shows. Each suite runs once with GNU
// sed and once with BusyBox sed. The fixture supplies the start values, sends the requests and
// lists the launches it saw.
class MissingDaemonTest : public ModuleFixture {};

TEST_P(MissingDaemonTest, InitFailsWhenTheDaemonIsNotInstalled) {
    if (std::string(std::getenv("SL_SANDBOX_MODE")) != "missing")
        GTEST_SKIP() << "runs in the sandbox without a daemon";
    // Without this the -1 below could come from some other failure while a daemon is present.
    ASSERT_NE(access("/usr/sbin/miniupnpd", F_OK), 0);
    writeFile(kConfFile, "ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n");
    setStart("eth1", "br1", "10.1.2.3", "255.0.0.0");
    EXPECT_EQ(handle(SL_OP_INIT), -1);
    EXPECT_EQ(readFile(kConfFile), "ext_ifname=eth1\nlistening_ip=br1\nallow 1024-65535 10.0.0.0/8 1024-65535\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, MissingDaemonTest, ::testing::Values(Sed::Gnu, Sed::BusyBox), sedName);

class LongRunTest : public ModuleFixture {};

// A thousand edits, alternating, each followed by a restart: the other
// lines stay byte for byte and sed leaves no temporary file.
TEST_P(LongRunTest, ThousandAlternatingEditsKeepTheRestOfTheFile) {
    // The carriage return here and the missing last line feed in the tail are bytes an edit could
    // easily normalise.
    const std::string sHead = "# head\r\nport=5000\n";
    const std::string sTail = "deny 0-65535 0.0.0.0/0 0-65535\r\n# no line feed at the end";
    writeFile(kConfFile, sHead + "ext_ifname=eth0\n" + "allow 1024-65535 192.168.1.0/24 1024-65535\n" + sTail);
    setStart("eth0", "br0", "192.168.1.1", "255.255.255.0");
    const char *apcNames[] = {"eth1", "eth2"};
    const char *apcAddrs[] = {"192.168.1.1", "10.0.0.1"};
    const char *apcMasks[] = {"255.255.255.0", "255.0.0.0"};
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(notify(NOTIFY_WAN_UP, {{"addrtype", "DHCP"}, {"conn_ifname", apcNames[i % 2]}}), 0) << i;
        ASSERT_EQ(notify(NOTIFY_DEFAULT_LAN_MODIFY, {{"old_ipaddr", apcAddrs[i % 2]},
                                                     {"new_ipaddr", apcAddrs[(i + 1) % 2]},
                                                     {"old_subnetmask", apcMasks[i % 2]},
                                                     {"new_subnetmask", apcMasks[(i + 1) % 2]}}),
                  0)
            << i;
    }
    EXPECT_EQ(readFile(kConfFile),
              sHead + "ext_ifname=eth2\n" + "allow 1024-65535 192.168.1.0/24 1024-65535\n" + sTail);
    EXPECT_EQ(launches().size(), 1000u);
    std::vector<std::string> vEntries = folderEntries("/usr/share/miniupnpd");
    EXPECT_EQ(vEntries, std::vector<std::string>{"miniupnpd.conf"});
}

INSTANTIATE_TEST_SUITE_P(Tools, LongRunTest, ::testing::Values(Sed::Gnu, Sed::BusyBox), sedName);

}  // namespace
