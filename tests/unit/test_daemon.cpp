// SPDX-License-Identifier: MIT
// The switch read, its announcement, and the start and stop sequences.
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "daemon.h"
#include "fake_kernel.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The event list is compared whole and in order, so a second read, or a list that is never
// released, fails the test just as a wrong value would. The release stands last because the value
// is taken out of the list and has to be copied before the list goes.
TEST_F(ModuleTest, SwitchReadTakesTheValueAndReleasesTheList) {
    logAll();
    host().oEnable = "true";
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), 0);
    EXPECT_STREQ(sSwitch, "true");
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "db4 Device.UPnP", "getValue 2 0 3", "delObj 256 3"));
    EXPECT_THAT(logMessages(), ElementsAre("7 upnp_getUPnPStatus: upnp_getUPnPStatus called\n"));
}

// A null buffer is turned away before the first allocation: the event list stays empty, so there
// is nothing to release. The line is an ERROR and appears without logAll().
TEST_F(ModuleTest, SwitchReadWithNullBufferCallsNothing) {
    EXPECT_EQ(upnp_getUPnPStatus(nullptr), -1);
    EXPECT_THAT(host().vEvents, IsEmpty());
    EXPECT_THAT(logMessages(), ElementsAre("3 upnp_getUPnPStatus: upnp_getUPnPStatus called with NULL pointer!\n"));
}

// The database's own code, 9005, comes back unchanged. No getValue follows the failed read, yet
// delObj still does: the list was allocated before the read and must be released on this path too.
TEST_F(ModuleTest, FailedSwitchReadKeepsTheBufferZero) {
    host().nUpnpReadResult = 9005;
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), 9005);
    // Each byte is checked, not just the string, since a value written behind a leading zero would
    // still compare as an empty string.
    for (char c : sSwitch)
        ASSERT_EQ(c, '\0');
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj, "db4 Device.UPnP", "delObj 256 3"));
    EXPECT_THAT(logMessages(), ElementsAre("3 upnp_getUPnPStatus: Device.UPnP Get value from DB failed!!\n"));
}

TEST_F(ModuleTest, SwitchReadWithoutMemory) {
    // The index counts allocations from 0, so this fails the first one. The attempt is still
    // recorded as an event, but no read follows, and no delObj, because there is no list to
    // release.
    host().nFailAllocAt = 0;
    char sSwitch[UPNP_SWITCH_SIZE] = {};
    EXPECT_EQ(upnp_getUPnPStatus(sSwitch), -12);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocObj));
}

TEST_F(ModuleTest, AnnouncementCarriesOneEnableParameter) {
    logAll();
    // The send's result is handed back as it is. A result other than 0 also shows that the
    // parameter is deleted whatever the send returns.
    host().vSendResults = {77};
    EXPECT_EQ(upnp_notify_broadcast("false"), 77);
    EXPECT_THAT(host().vEvents, ElementsAre(kAllocParam, "paramListOnly enable 0 false 0", kSendFalse, "delParam 4"));
    EXPECT_THAT(logMessages(),
                ElementsAre("6 upnp_notify_broadcast: -------------- [NW SL]: Sent NOTIFY_UPNP_SWITCH_STATUS_CHANGE "
                            "[Id:155]-----------\n"));
}

// actions() is the shorter record: it leaves out allocations and database reads, which vEvents
// holds. Here it is empty although an allocation was tried, so nothing was sent.
TEST_F(ModuleTest, AnnouncementWithoutMemorySendsNothing) {
    host().nFailAllocAt = 0;
    EXPECT_EQ(upnp_notify_broadcast("true"), -12);
    EXPECT_THAT(host().actions(), IsEmpty());
}

TEST_F(ModuleTest, StartRunsEditsAnnouncementAndLaunchInOrder) {
    logAll();
    setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_THAT(host().actions(), ElementsAre(sedLine("ext_ifname", "eth0"), sedLine("listening_ip", "br0"),
                                              sedAllow("192.168.1.0/24"), kSendTrue, kLaunch));
    std::vector<std::string> vDbReads;
    // rfind with position 0 can match only at the start of the text, so this picks the events that
    // begin with "db". Four reads feed three edits, since address and mask go into one line.
    for (const std::string &s : host().vEvents)
        if (s.rfind("db", 0) == 0)
            vDbReads.push_back(s);
    EXPECT_THAT(vDbReads, ElementsAre("db256 Device.X_TORVEN_COM_NwHardware.WANConnection.1. ConnectionName __st__",
                                      "db256 Device.IP.Interface.1. Name __st__",
                                      "db256 Device.IP.Interface.1.IPv4Address.1. IPAddress __st__",
                                      "db256 Device.IP.Interface.1.IPv4Address.1. SubnetMask __st__"));
    // With every level logged other lines may appear as well, so the test asks for this one among
    // them instead of comparing the whole log.
    EXPECT_THAT(logMessages(), ::testing::Contains("7 start_upnpd: UPNP - enable miniupnpd\n"));
}

struct StartFailureCase {
    const char *pcName;
    // Runs in the test body after the good start values are set, so a case needs to spell out just
    // the one thing that goes wrong.
    std::function<void()> fnArrange;
    int32_t nResult;
    // The whole list of actions up to the failure, in order; an action too many fails the case as
    // well.
    std::vector<std::string> vActions;
};

// Reads and edits take turns: the first read and its edit, the second read and its edit, then the
// address and the mask before the third edit. A failed read therefore leaves the edits made before
// it in place. Each read allocates once, which makes the allocations 0 to 3 those of the reads and
// 4 that of the announcement: failing number 2 leaves two edits, failing number 4 leaves three and
// no send.
std::vector<StartFailureCase> startFailureCases() {
    // Gives back a function instead of setting the error at once, because the table is built
    // before the test bodies run. The capture is by value: the two parameters are gone by the time
    // the case is arranged.
    auto fail = [](const char *pcPath, const char *pcParam) {
        return [=] { fake::host().mDbErrors[fake::dbKey(pcPath, pcParam)] = 9001; };
    };
    const std::string sExt = sedLine("ext_ifname", "eth0");
    const std::string sListen = sedLine("listening_ip", "br0");
    const std::string sAllow = sedAllow("192.168.1.0/24");
    return {
        {"FirstReadFails", fail(kWanPath, "ConnectionName"), 9001, {}},
        {"SecondReadFails", fail(kLanPath, "Name"), 9001, {sExt}},
        {"FourthReadFails", fail(kAddrPath, "SubnetMask"), 9001, {sExt, sListen}},
        {"NoMemoryForFirstRead", [] { fake::host().nFailAllocAt = 0; }, -12, {}},
        {"NoMemoryForThirdRead", [] { fake::host().nFailAllocAt = 2; }, -12, {sExt, sListen}},
        {"NoMemoryForAnnouncement", [] { fake::host().nFailAllocAt = 4; }, -12, {sExt, sListen, sAllow}},
        {"AnnouncementRefused", [] { fake::host().vSendResults = {31}; }, 31, {sExt, sListen, sAllow, kSendTrue}},
        {"EditFailsButSequenceGoesOn",
         [] {
             // The outcome's first number tells whether the command could be started, the second
             // is its exit status. An edit that exits with 128 changes neither the result nor the
             // steps after it.
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{0, s.find("ext_ifname") != std::string::npos ? 128 : 0};
             };
         },
         0,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
        {"LaunchCannotStart",
         [] {
             // Only the launch fails to start; the edits before it run as usual. The launch still
             // counts as an action because it was tried.
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{s.find("miniupnpd -f") != std::string::npos ? -1 : 0, 0};
             };
         },
         -1,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
        {"LaunchExitsWithOne",
         [] {
             // Here the command starts and exits with 1. The caller gets -1, the same as for a
             // launch that could not start, and not the exit status.
             fake::host().fnSpawn = [](const std::string &s) {
                 return fake::SpawnOutcome{0, s.find("miniupnpd -f") != std::string::npos ? 1 : 0};
             };
         },
         -1,
         {sExt, sListen, sAllow, kSendTrue, kLaunch}},
    };
}

// ModuleTest is already a googletest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StartFailureTest : public ModuleTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, StopsWhereItMust) {
    setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
    // Has to follow setStartValues, so that the failure is laid over a complete set of values.
    GetParam().fnArrange();
    EXPECT_EQ(start_upnpd(), GetParam().nResult);
    EXPECT_EQ(host().actions(), GetParam().vActions);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest, ::testing::ValuesIn(startFailureCases()),
                         [](const auto &xInfo) { return std::string(xInfo.param.pcName); });

TEST_F(ModuleTest, StartWithEmptyValuesAndALongAddress) {
    setStartValues("", "", "192.168.100.100.extra", "");
    // Takes the mask out of the database altogether, which is not the same as the empty text set
    // above.
    host().mDbValues.erase(fake::dbKey(kAddrPath, "SubnetMask"));
    EXPECT_EQ(start_upnpd(), 0);
    // Only the first 15 characters of the address count; no mask gives the
    // address's /24.
    EXPECT_THAT(host().actions(), ElementsAre(sedLine("ext_ifname", ""), sedLine("listening_ip", ""),
                                              sedAllow("192.168.100.0/24"), kSendTrue, kLaunch));
}

// A start does not look for an earlier one: the second call succeeds too and launches again.
// Whoever wants a single daemon has to stop it first.
TEST_F(ModuleTest, StartTwiceLaunchesTwice) {
    setStartValues("eth0", "br0", "10.0.0.1", "255.0.0.0");
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(start_upnpd(), 0);
    EXPECT_EQ(std::count(host().vEvents.begin(), host().vEvents.end(), kLaunch), 2);
}

// The stop: "false", the kill, then whatever the kill gave the daemon's
// chains closed with every tool the router has, and after a successful kill
// its pid file removed; switching off also removes its lease file.
struct StopCase {
    const char *pcName;
    std::function<void()> fnArrange;
    // Handed to the stop as it is: true removes the lease files, false keeps them.
    bool bForget;
    // A failed kill's own result wins over later failures: with a kill of -7 and a flush that
    // fails too, the status is -7. After a successful kill, any other failure gives -1.
    int32_t nStatus;
    // True where the kill failed. The pid file then stays, since the daemon it names may still
    // run.
    bool bAlive;
    // False as soon as one chain may still hold rules, also when the chains' names or contents
    // could not be read. A pid file that cannot be removed leaves it true, although the status is
    // -1.
    bool bClosed;
    Actions vActions;
    std::vector<std::string> vErrors;  // ERROR lines, each up to its first 60 characters
};

// Lets every command start and makes one exit with nExit. The command is recognised by its role or
// by how its text begins. The role is captured by copy, because the function stays in the fake
// host after this call returns.
void failSpawnOf(const std::string &sRole, int32_t nExit = 1) {
    fake::host().fnSpawn = [sRole, nExit](const std::string &s) {
        return fake::SpawnOutcome{0, commands::role(s) == sRole || s.rfind(sRole, 0) == 0 ? nExit : 0};
    };
}

// Replaces the whole configuration, so further options must be appended after this call. The path
// has a blank in it, which has to survive as part of the value.
void withLeaseFile(const std::string &sText) {
    fake::host().conf() = "lease_file=/var/lib/upnp leases\n";
    fake::host().mFiles["/var/lib/upnp leases"].sText = sText;
}
// A stop that kept the lease file puts a new stamp beside it.
const std::string kStampLease = "unlink /var/lib/upnp leases.sl-kept";

// Legacy tables in this network namespace, and the listing of their tool.
void legacyTables(const std::string &sNat, const std::string &sFilter6, std::set<std::string> sTools) {
    // One table name a line. This first text is the whole IPv4 list and may name filter as well as
    // nat; the second is the IPv6 list.
    fake::host().mFiles["/proc/net/ip_tables_names"].sText = sNat;
    fake::host().mFiles["/proc/net/ip6_tables_names"].sText = sFilter6;
    fake::host().sTools = std::move(sTools);
}

std::vector<StopCase> stopCases() {
    const std::string sLease = "/var/lib/upnp leases";
    const std::string sLease6 = "/var/lib/upnp6.leases";
    // The form in which the host records the command. A case that makes the command fail uses the
    // text without "spawn ", since the fake matches commands and not events.
    const std::string kFlushLegacy = "spawn " + commands::kFlushLegacy;
    const std::string sTimedOut = std::to_string(ETIMEDOUT);  // 145 on mips
    return {
        {"NftRouter", [] {}, false, 0, false, true, seq({{kSendFalse}, kKilled}), {}},
        {"KillFailsStillFlushesAndKeepsThePidFile",
         [] { fake::host().nKillResult = -7; },
         false,
         -7,
         true,
         true,
         seq({{kSendFalse, kKill}, kFlushNft}),
         {}},
        {"FlushFailsAfterAKillAndTheOtherChainsAreFlushed",
         [] { fake::kernel().mFlushErrors[fake::kInetForward] = EPERM; },
         false,
         -1,
         false,
         false,
         // The batch of the three refused whole, then each by itself.
         {kSendFalse, kKill, "flush failed inet filter miniupnpd", "flush failed inet filter miniupnpd", kFlushNft[1],
          kFlushNft[2], kRemovePidFile},
         {"3 stop_upnpd: Flushing inet filter miniupnpd failed (error 1)\n"}},
        {"FlushFailsAfterAFailedKill",
         [] {
             // Both steps fail. The batch is refused because of its second chain, then each chain
             // is tried alone: the first and third are flushed, the second fails again. One error
             // line is expected for the chain, not one for each try.
             fake::host().nKillResult = -7;
             fake::kernel().mFlushErrors[fake::kInetNat] = EBUSY;
         },
         false,
         -7,
         true,
         false,
         {kSendFalse, kKill, "flush failed inet filter prerouting_miniupnpd", kFlushNft[0],
          "flush failed inet filter prerouting_miniupnpd", kFlushNft[2]},
         {"3 stop_upnpd: Flushing inet filter prerouting_miniupnpd failed (error 16)\n"}},
        {"PidFileStays",
         [] { fake::host().sUnlinkFails.insert(paths::kPidFile); },
         false,
         -1,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: Removing /var/run/miniupnpd.pid failed\n"}},
        // iptables-nft keeps the iptables daemon's chains in nftables: they
        // are flushed through netlink, no tool needed.
        {"IptablesNftChains",
         [] {
             // One rule in each of the four chains; the stop then flushes each of them after the
             // three inet ones, and before the pid file goes.
             for (const fake::ChainKey &x : {fake::kIpForward, fake::kIpNat, fake::kIpPost, fake::kIp6Forward})
                 fake::kernel().addRule(x, nft::Rule().other("counter"));
         },
         false,
         0,
         false,
         true,
         seq({{kSendFalse, kKill},
              kFlushNft,
              {"flush ip filter MINIUPNPD", "flush ip nat MINIUPNPD", "flush ip nat MINIUPNPD-POSTROUTING",
               "flush ip6 filter MINIUPNPD", kRemovePidFile}}),
         {}},
        // A kernel without nftables, or without netfilter's netlink, holds
        // none of the daemon's nftables chains.
        {"NoNftablesInTheKernel",
         [] { fake::kernel().bNftables = false; },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, kRemovePidFile},
         {}},
        {"NoNetfilterNetlink",
         [] { fake::kernel().nSocketError = EPROTONOSUPPORT; },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, kRemovePidFile},
         {}},
        {"NetfilterRefused",
         [] { fake::kernel().nSocketError = EACCES; },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kRemovePidFile},
         {"3 stop_upnpd: The kernel's netfilter could not be reached (error 13)\n"}},
        {"NoAnswerFromTheKernel",
         [] { fake::kernel().bNoAnswer = true; },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kRemovePidFile},
         {"3 stop_upnpd: Listing inet filter miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing inet filter prerouting_miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing inet filter postrouting_miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing ip filter MINIUPNPD failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing ip nat MINIUPNPD failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing ip nat MINIUPNPD-POSTROUTING failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Listing ip6 filter MINIUPNPD failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing inet filter miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing inet filter prerouting_miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing inet filter postrouting_miniupnpd failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing ip filter MINIUPNPD failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing ip nat MINIUPNPD failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing ip nat MINIUPNPD-POSTROUTING failed (error " + sTimedOut + ")\n",
          "3 stop_upnpd: Flushing ip6 filter MINIUPNPD failed (error " + sTimedOut + ")\n"}},
        // The legacy tables have no netlink: their tool lists and flushes.
        {"LegacyTables",
         [] {
             // Tables of both families are handled by one run of the flush command, so a single
             // spawn is expected for two tools.
             legacyTables("nat\nfilter\n", "filter\n", {"iptables-legacy", "ip6tables-legacy"});
         },
         false,
         0,
         false,
         true,
         seq({{kSendFalse, kKill}, kFlushNft, {kFlushLegacy, kRemovePidFile}}),
         {}},
        {"PlainIptablesWhereNoVariantIs",
         [] { legacyTables("filter\n", "", {"iptables"}); },
         false,
         0,
         false,
         true,
         seq({{kSendFalse, kKill}, kFlushNft, {kFlushLegacy, kRemovePidFile}}),
         {}},
        {"LegacyTablesAndNoToolAreReported",
         [] { legacyTables("nat\n", "", {}); },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: The legacy chain nat MINIUPNPD could not be flushed: no iptables tool\n",
          "3 stop_upnpd: The legacy chain nat MINIUPNPD-POSTROUTING could not be flushed: no iptables tool\n"}},
        {"LegacyListingFails",
         [] {
             // The failure is keyed by tool and table. The script has run, so its spawn is among
             // the actions, but what the table holds stays unknown and the stop cannot report the
             // chains as closed.
             legacyTables("nat\n", "", {"iptables-legacy"});
             fake::host().sLegacyListFails.insert("iptables-legacy nat");
         },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse, kKill}, kFlushNft, {kFlushLegacy, kRemovePidFile}}),
         {"3 stop_upnpd: Listing the legacy tables failed :[" + commands::scriptArgs({"iptables-legacy", "nat"}) +
          "\n"}},
        {"LegacyFlushFails",
         [] {
             // Only the IPv4 filter table exists here, so the failed command's arguments name one
             // tool, one table and one chain. The pid file still goes, because the kill succeeded.
             legacyTables("filter\n", "", {"iptables-legacy"});
             failSpawnOf(commands::kFlushLegacy);
         },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse, kKill}, kFlushNft, {kFlushLegacy, kRemovePidFile}}),
         {"3 stop_upnpd: Command Failed :[Cmd:" + commands::scriptArgs({"iptables-legacy", "filter", "MINIUPNPD"}) +
          "\n"}},
        // What the legacy tables cannot hold needs no flush there; what the
        // tool would take for an option cannot be flushed, and is said.
        {"LegacyNames",
         [] {
             // A legacy chain name has at most 28 characters, so the one of 29 cannot exist there
             // and causes no error, while "-x" does. The fake kernel has no nftables chains by
             // these two names either, which leaves just the postrouting chain to flush. Its name
             // is still the default, and it is what the legacy command runs for.
             legacyTables("nat\nfilter\n", "", {"iptables-legacy"});
             fake::host().conf() = "upnp_forward_chain=" + std::string(29, 'f') + "\nupnp_nat_chain=-x\n";
         },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kFlushNft[2], kFlushLegacy, kRemovePidFile},
         {"3 stop_upnpd: The legacy chain nat -x could not be flushed: not a name the tool takes\n"}},
        {"SwitchingOffForgetsTheMappingsAndThePinholes",
         [sLease, sLease6] {
             // The paths are captured by value, since they are locals of the function that builds
             // the table. Both files are removed after the pid file, and no stamp is put beside a
             // file that is not kept.
             fake::host().conf() = "lease_file=" + sLease + "\nlease_file6=" + sLease6 + "\n";
             fake::host().mFiles[sLease].sText = "";
             fake::host().mFiles[sLease6].sText = "";
         },
         true,
         0,
         false,
         true,
         seq({{kSendFalse}, kKilled, {"unlink " + sLease, "unlink " + sLease6}}),
         {}},
        {"SwitchingOffAfterAFailedKillForgetsThemToo",
         [] {
             // Forgetting does not depend on the kill: the lease file goes although the daemon may
             // live, while the pid file stays. The kill's positive result is passed on unchanged.
             withLeaseFile("");
             fake::host().nKillResult = 3;
         },
         true,
         3,
         true,
         true,
         seq({{kSendFalse, kKill}, kFlushNft, {"unlink " + sLease}}),
         {}},
        {"ARestartKeepsTheMappings",
         [sLease6] {
             // The second option is appended because withLeaseFile has just replaced the
             // configuration. The file it names does not exist, so one stamp is expected and not
             // two. The stamp is dealt with before the chains are flushed.
             withLeaseFile("");
             fake::host().conf() += "lease_file6=" + sLease6 + "\n";
         },
         false,
         0,
         false,
         true,
         seq({{kSendFalse, kKill, kStampLease}, kFlushNft, {kRemovePidFile}}),
         {}},
        {"AFifoInTheFilesPlaceIsNotReadAndTheDefaultsAreFlushed",
         [] {
             // The first member false makes it something other than a regular file. The default
             // chains are flushed, but the daemon may have been given other names, so the stop
             // does not report itself closed.
             fake::host().mFiles[kConf] = fake::File{false, "", false};
         },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: /usr/share/miniupnpd/miniupnpd.conf is not a regular file\n"}},
        {"AFileThatCannotBeRead",
         [] { fake::host().mFiles[kConf].bReadFails = true; },
         false,
         -1,
         false,
         false,
         seq({{kSendFalse}, kKilled}),
         {"3 stop_upnpd: /usr/share/miniupnpd/miniupnpd.conf could not be read\n"}},
        {"NoFileKeepsTheDefaults",
         [] { fake::host().mFiles.erase(kConf); },
         false,
         0,
         false,
         true,
         seq({{kSendFalse}, kKilled}),
         {}},
        {"RefusedNamesAreReportedAndTheOthersFlushed",
         [] {
             // Neither refused option falls back to its default name, so of the three inet chains
             // just the third is flushed. The text is split after \x01 because the b is a hex
             // digit and would otherwise become part of the escape.
             fake::host().conf() = "upnp_forward_chain=" + std::string(256, 'f') +
                                   "\nupnp_nat_chain=a\x01"
                                   "b\n";
         },
         false,
         -1,
         false,
         false,
         {kSendFalse, kKill, kFlushNft[2], kRemovePidFile},
         {"3 stop_upnpd: Refused the value for the upnp_forward_chain line: not a firewall name\n",
          "3 stop_upnpd: Refused the value for the upnp_nat_chain line: not a firewall name\n"}},
        // Any name the daemon can give nftables goes to the kernel as it is.
        {"NamesNoCommandLineCouldTake",
         [] {
             // The long table name holds for the forward chain alone: the nat chain has its own
             // table option, which is not set, and so stays in "filter".
             fake::host().conf() =
                 "upnp_forward_chain=it's $(x);|\nupnp_nat_chain=-F\nupnp_table_name=" + std::string(255, 't') + "\n";
             // Replaces every chain the fake kernel had. The default postrouting chain is gone
             // with the rest, which is why two flushes are expected.
             fake::kernel().mChains = {
                 {{1, std::string(255, 't'), "it's $(x);|"}, {nft::Rule().other("counter").bytes()}},
                 {{1, "filter", "-F"}, {nft::Rule().other("counter").bytes()}}};
         },
         false,
         0,
         false,
         true,
         {kSendFalse, kKill, "flush inet " + std::string(255, 't') + " it's $(x);|", "flush inet filter -F",
          kRemovePidFile},
         {}},
    };
}

class StopTest : public ModuleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, ClosesAfterEveryKillAndKeepsThePidFileOfALiveDaemon) {
    const StopCase &xCase = GetParam();
    // Keeps the log down to ERROR lines, so that it can be compared whole with the case's list.
    unsl_upnpLogLevel = 3;
    xCase.fnArrange();
    const UpnpStop xStop = upnp_stopDaemon(xCase.bForget);
    EXPECT_EQ(xStop.nStatus, xCase.nStatus);
    // Holds for every row because none of them has the announcement refused; that ends the stop
    // early and has a test of its own.
    EXPECT_TRUE(xStop.bAnnounced);
    EXPECT_EQ(xStop.bAlive, xCase.bAlive);
    EXPECT_EQ(xStop.bClosed, xCase.bClosed);
    EXPECT_EQ(host().actions(), xCase.vActions);
    // Each line as long as the case spells it.
    std::vector<std::string> vErrors = logMessages();
    // Cuts only lines that have a counterpart. One line too many or too few is left for the
    // comparison below, which then fails on the different lengths.
    for (size_t i = 0; i < vErrors.size() && i < xCase.vErrors.size(); ++i)
        vErrors[i] = vErrors[i].substr(0, xCase.vErrors[i].size());
    EXPECT_EQ(vErrors, xCase.vErrors);
    // Checked after each case, so the paths where the kernel refuses, fails or does not answer
    // must close their socket too.
    EXPECT_EQ(fake::kernel().nOpenSockets, 0) << "a netlink socket was left open";
}

INSTANTIATE_TEST_SUITE_P(Sequences, StopTest, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase> &x) { return std::string(x.param.pcName); });

// Expects the same actions as a stop that is told not to forget. The stamp is worked out from the
// file's text, here empty, so it fits the file only as it was when the stop kept it.
TEST_F(ModuleTest, StopOfTheRestartAndUninitIsTheStopThatKeepsTheMappings) {
    withLeaseFile("");
    EXPECT_EQ(stop_upnpd(), 0);
    EXPECT_EQ(host().actions(), seq({{kSendFalse, kKill, kStampLease}, kFlushNft, {kRemovePidFile}}));
    EXPECT_EQ(host().mFiles["/var/lib/upnp leases.sl-kept"].sText, fake::fileStamp(""))
        << "the kept file is stamped, with its state";
}

TEST_F(ModuleTest, StopLogsItsLineFirst) {
    logAll();
    EXPECT_EQ(stop_upnpd(), 0);
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_FALSE(logMessages().empty());
    EXPECT_EQ(logMessages().front(), "7 stop_upnpd: UPNP - disable miniupnpd\n");
}

// The announcement is the gate for everything after it: when it is refused its code is returned,
// and there is no kill, no flush and no removal. The daemon goes on running with its chains as
// they were.
TEST_F(ModuleTest, StopWhoseAnnouncementIsRefusedKillsNothing) {
    host().vSendResults = {-4};
    EXPECT_EQ(stop_upnpd(), -4);
    EXPECT_THAT(host().actions(), ElementsAre(kSendFalse));
}

}  // namespace

namespace {

// Each request's status for each kind of stop outcome, from one mapping.
struct StopStatusCase {
    const char *pcName;
    // In order: the status, whether the stop was announced, whether the daemon is alive, and
    // whether its chains are closed.
    UpnpStop xStop;
    int32_t nModifyFalse, nRestart, nUninit;
};

// In these rows a restart passes the stop's status on as it is and an uninit reports 0 throughout.
// Switching off fails where an announced stop left the daemon alive or a chain open. So a file
// that stayed behind, status -1 with the daemon gone and the chains closed, is an error to the
// restart alone, and so is the refused announcement with its 5.
const StopStatusCase kStopStatusCases[] = {
    {"AllClosed", {0, true, false, true}, 0, 0, 0},         {"RefusedAnnouncement", {5, false, true, false}, 0, 5, 0},
    {"KillFailed", {-1, true, true, true}, -1, -1, 0},      {"ChainLeftOpen", {-1, true, false, false}, -1, -1, 0},
    {"OnlyAFileStayed", {-1, true, false, true}, 0, -1, 0},
};

// The mapping works on the outcome alone, so no fake host or kernel has to be set up.
class StopStatusTest : public ::testing::TestWithParam<StopStatusCase> {};

TEST_P(StopStatusTest, EachRequestReportsItsOwnWay) {
    const StopStatusCase &x = GetParam();
    EXPECT_EQ(upnp_stopStatus(x.xStop, UpnpStopFor::ModifyFalse), x.nModifyFalse);
    EXPECT_EQ(upnp_stopStatus(x.xStop, UpnpStopFor::Restart), x.nRestart);
    EXPECT_EQ(upnp_stopStatus(x.xStop, UpnpStopFor::Uninit), x.nUninit);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StopStatusTest, ::testing::ValuesIn(kStopStatusCases),
                         [](const ::testing::TestParamInfo<StopStatusCase> &x) { return std::string(x.param.pcName); });

}  // namespace
