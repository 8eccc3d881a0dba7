// SPDX-License-Identifier: MIT
// The daemon's options as the stop reads them from the file itself: the
// daemon's own reading rules, a zero byte anywhere, and the values refused.
#include <map>

#include "conf_options.h"
#include "module_test.h"

namespace {

struct OptionsCase {
    const char *pcName;
    std::string sFile;
    int32_t nResult;
    std::map<UpnpOption, std::string> mTaken;  // what is set and taken
    std::vector<UpnpOption> vRefused;
};

const std::string kLong(1100, '#');

// A text with its zero bytes.
template <size_t N>
std::string bytes(const char (&ac)[N]) {
    return std::string(ac, N - 1);
}

std::vector<OptionsCase> optionsCases() {
    return {
        {"Empty", "", 0, {}, {}},
        {"EveryOption",
         "upnp_table_name=fw\nupnp_nat_table_name=natfw\nupnp_forward_chain=upnp/fwd\nupnp_nat_chain=pre.upnp\n"
         "upnp_nat_postrouting_chain=post-upnp\nlease_file=/var/lib/miniupnpd/upnp.leases\n",
         0,
         {{UPNP_OPT_TABLE, "fw"},
          {UPNP_OPT_NAT_TABLE, "natfw"},
          {UPNP_OPT_FORWARD_CHAIN, "upnp/fwd"},
          {UPNP_OPT_NAT_CHAIN, "pre.upnp"},
          {UPNP_OPT_POSTROUTING_CHAIN, "post-upnp"},
          {UPNP_OPT_LEASE_FILE, "/var/lib/miniupnpd/upnp.leases"}},
         {}},
        {"BlanksAroundKeyAndValueAndTheLaterSettingCounts",
         " \tupnp_forward_chain = a\t\r\nupnp_forward_chain\t=b c \n",
         0,
         {{UPNP_OPT_FORWARD_CHAIN, "b c"}},
         {}},
        {"QuotesAndShellCharactersAreNames",
         "upnp_nat_chain=it's;$(x)`y`\n",
         0,
         {{UPNP_OPT_NAT_CHAIN, "it's;$(x)`y`"}},
         {}},
        {"CommentsAndLookAlikes",
         "#upnp_nat_chain=c\nupnp_forward_chainx=a\nmy_upnp_nat_chain=b\nupnp_nat_chain\n",
         0,
         {},
         {}},
        // The daemon reads its lines in pieces of 1023 bytes: what follows
        // a long comment's first piece is a line of its own to it.
        {"ThePieceAfterALongLineIsALine",
         std::string(1023, '#') + "upnp_nat_chain=d\n",
         0,
         {{UPNP_OPT_NAT_CHAIN, "d"}},
         {}},
        {"ALongValueIsRefused", "upnp_nat_chain=" + kLong + "\n", -1, {}, {UPNP_OPT_NAT_CHAIN}},
        // A zero byte ends the text of its line for the daemon, and nothing
        // else: the lines after it still count.
        {"AZeroByteEndsOnlyItsLine",
         bytes("# a comment\0upnp_table_name=hidden\nupnp_forward_chain=fwd\n"),
         0,
         {{UPNP_OPT_FORWARD_CHAIN, "fwd"}},
         {}},
        {"AZeroByteInAValue", bytes("upnp_nat_chain=pre\0xx\n"), 0, {{UPNP_OPT_NAT_CHAIN, "pre"}}, {}},
        {"NoLineEndAtTheEnd", "upnp_forward_chain=last", 0, {{UPNP_OPT_FORWARD_CHAIN, "last"}}, {}},
        // nftables takes names of up to 255 bytes of anything but a zero or
        // a control byte: the daemon can make such chains, so they are
        // taken; one byte more is refused.
        {"NamesUpToWhatNftablesTakes",
         "upnp_forward_chain=-F\nupnp_nat_postrouting_chain=" + std::string(255, 'p') + "\n",
         0,
         {{UPNP_OPT_FORWARD_CHAIN, "-F"}, {UPNP_OPT_POSTROUTING_CHAIN, std::string(255, 'p')}},
         {}},
        {"RefusedNames",
         "upnp_nat_chain=a\x01"
         "b\nupnp_table_name=\nupnp_nat_table_name=" +
             std::string(256, 't') + "\n",
         -1,
         {},
         {UPNP_OPT_NAT_CHAIN, UPNP_OPT_TABLE, UPNP_OPT_NAT_TABLE}},
        {"LeaseFileWithAControlByte", "lease_file=/tmp/a\x7f\n", -1, {}, {UPNP_OPT_LEASE_FILE}},
        // The daemon opens its lease files once it runs in "/".
        {"RelativeLeaseFilesAreTakenFromTheRoot",
         "lease_file=leases\nlease_file6=var/pinholes\n",
         0,
         {{UPNP_OPT_LEASE_FILE, "/leases"}, {UPNP_OPT_LEASE_FILE6, "/var/pinholes"}},
         {}},
        {"LeaseFile6", "lease_file6=/tmp/upnp6.leases\n", 0, {{UPNP_OPT_LEASE_FILE6, "/tmp/upnp6.leases"}}, {}},
    };
}

class OptionsTest : public ModuleTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsTest, AsTheDaemonReadsThem) {
    const OptionsCase &xCase = GetParam();
    host().conf() = xCase.sFile;
    UpnpOptions xOptions;
    EXPECT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), xCase.nResult);
    for (int i = 0; i < UPNP_OPT_COUNT; ++i) {
        const UpnpOption e = static_cast<UpnpOption>(i);
        auto it = xCase.mTaken.find(e);
        EXPECT_EQ(xOptions.abSet[i], it != xCase.mTaken.end()) << upnp_optionKey(e);
        if (it != xCase.mTaken.end()) {
            EXPECT_EQ(e >= UPNP_OPT_LEASE_FILE ? xOptions.asLeaseFile[e - UPNP_OPT_LEASE_FILE] : xOptions.asName[i],
                      it->second);
        }
        const bool bRefused = std::find(xCase.vRefused.begin(), xCase.vRefused.end(), e) != xCase.vRefused.end();
        EXPECT_EQ(xOptions.abRefused[i], bRefused) << upnp_optionKey(e);
    }
    // One ERROR line for each value refused, naming its option.
    EXPECT_EQ(logMessages().size(), xCase.vRefused.size());
}

INSTANTIATE_TEST_SUITE_P(Files, OptionsTest, ::testing::ValuesIn(optionsCases()),
                         [](const auto &x) { return std::string(x.param.pcName); });

TEST_F(ModuleTest, OptionsOfWhatIsNoRegularFileAreNotRead) {
    host().mFiles[kConf] = fake::File{false, "upnp_forward_chain=x\n", false};
    UpnpOptions xOptions;
    EXPECT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), -1);
    EXPECT_FALSE(xOptions.abSet[UPNP_OPT_FORWARD_CHAIN]);
    EXPECT_THAT(logMessages(),
                ::testing::ElementsAre("3 stop_upnpd: /usr/share/miniupnpd/miniupnpd.conf is not a regular file\n"));
}

}  // namespace
