// SPDX-License-Identifier: MIT
// The requests slhost builds from its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "requests.h"
#include "sl_module.h"

namespace {

// Parses one command line of several requests in a row and checks how its words are split among
// them, and which ids the notification names become.
TEST(Requests, AliasesCarryTheirIds) {
    std::vector<slhost::Request> v;
    std::string sError;
    ASSERT_TRUE(
        slhost::parseRequests({"notify", "wan-up", "addrtype=DHCP", "conn_ifname=eth1", "notify", "lan-modify",
                               "new_ipaddr=1.2.3.4", "notify", "124", "get", "Device.UPnP", "Device.IP.", "init"},
                              &v, &sError))
        << sError;
    // Thirteen words give five requests; a wrong count must stop here, since the checks below
    // index up to v[4].
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].unNotifyId, +NOTIFY_WAN_UP);
    EXPECT_EQ(v[0].vParams.size(), 2u);
    EXPECT_EQ(v[1].unNotifyId, +NOTIFY_DEFAULT_LAN_MODIFY);
    // A notification given as a number, 124, needs no alias.
    EXPECT_EQ(v[2].unNotifyId, +NOTIFY_UPDATE_DB_FIELDS);
    // Paths are gathered until the next request word, here init.
    EXPECT_EQ(v[3].vPaths, (std::vector<std::string>{"Device.UPnP", "Device.IP."}));
    EXPECT_EQ(v[4].eKind, slhost::RequestKind::Init);
}

}  // namespace
