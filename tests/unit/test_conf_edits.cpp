// SPDX-License-Identifier: MIT
// The three line edits of the daemon's file, the read-back and the launch line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "conf_edits.h"
#include "daemon.h"
#include "module_test.h"
#include "shells.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One interface name and the verdict that both name setters must share, since the same row is fed
// to the ext_ifname edit and to the listening_ip edit.
struct NameCase {
    const char *pcName;
    bool bAccepted;
};

// The two long names mark the length limit: 15 characters pass, 16 are refused. An empty name is
// accepted and gives an edit with an empty value. The byte just below '0' is '/', covered by the
// eth/0 row rather than in the group at the end.
const NameCase kNameCases[] = {
    {"eth0", true},
    {"", true},
    {"br-lan.10_x", true},
    {"ABCDEFGHIJKLMNO", true},
    {"ABCDEFGHIJKLMNOP", false},
    {"eth 0", false},
    {"eth'0", false},
    {"eth\"0", false},
    {"eth#0", false},
    {"eth&0", false},
    {"eth\\0", false},
    {"eth/0", false},
    {"eth;0", false},
    {"eth\n0", false},
    {"eth$(x)", false},
    {"eth0\r", false},
    // Each end of each range of the rule, and the byte beside it.
    {"AZaz09", true},
    {"wan9", true},
    {"eth:0", false},
    {"eth@0", false},
    {"eth[0", false},
    {"eth`0", false},
    {"eth{0", false},
};

class InterfaceNameEditTest : public ModuleTest, public ::testing::WithParamInterface<NameCase> {};

// Both setters run before any check, so the recorded events and log lines hold the two results in
// call order. An accepted name gives one spawned sed line per setter and no log.
TEST_P(InterfaceNameEditTest, OnlyAcceptedNamesReachTheShell) {
    const char *pcName = GetParam().pcName;
    int32_t nExt = upnp_setExtIfName("start_upnpd", pcName);
    int32_t nListen = upnp_setListeningIp("start_upnpd", pcName);
    if (GetParam().bAccepted) {
        EXPECT_EQ(nExt, 0);
        EXPECT_EQ(nListen, 0);
        EXPECT_THAT(host().vEvents, ElementsAre(sedLine("ext_ifname", pcName), sedLine("listening_ip", pcName)));
        EXPECT_THAT(logMessages(), IsEmpty());
    } else {
        EXPECT_EQ(nExt, -1);
        EXPECT_EQ(nListen, -1);
        // A refusal has to come before the command is built and spawned, so not even a failed
        // spawn may be recorded.
        EXPECT_THAT(host().vEvents, IsEmpty());
        // Each message names the configuration line concerned but does not repeat the refused
        // value.
        EXPECT_THAT(logMessages(),
                    ElementsAre("3 start_upnpd: Refused the value for the ext_ifname line: not an interface name\n",
                                "3 start_upnpd: Refused the value for the listening_ip line: not an interface name\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, InterfaceNameEditTest, ::testing::ValuesIn(kNameCases));

// What the edit lines do, run by the shells a router may have (dash,
// BusyBox ash) on a scratch copy of the file: each line's own file word is
// set to the copy, the rest runs as the module built it, with the fixed
// PATH of the commands.
const std::string kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

std::string readText(const std::string &sPath) {
    std::ifstream xIn(sPath, std::ios::binary);
    std::ostringstream x;
    x << xIn.rdbuf();
    return x.str();
}

// The names in a folder, each followed by a blank (listed by ls: under a
// 32-bit emulator readdir cannot read some filesystems' offsets).
std::string filesIn(const std::string &sDir) {
    // The -A option lists dot files too, without "." and "..", so a hidden temporary file left by
    // an edit would show up in the result. fgets keeps the newline, which strcspn cuts off before
    // the blank is added.
    std::string s;
    if (FILE *pxList = popen(("ls -A '" + sDir + "'").c_str(), "r")) {
        char sName[256];
        while (fgets(sName, sizeof sName, pxList) != nullptr)
            s += std::string(sName, strcspn(sName, "\n")) + " ";
        pclose(pxList);
    }
    return s;
}

// Runs the edits for real, once per shell. The module only records its command lines in the fake
// host; the tests then point those lines at a scratch file and hand them to the shell named by the
// parameter.
class EditRunTest : public ModuleTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // Skipping returns from SetUp before the folder is made. The test body is then not run,
        // but TearDown still is, with sDir_ empty.
        if (std::string(GetParam()) == "busybox" && access("/bin/busybox", X_OK) != 0)
            GTEST_SKIP() << "no /bin/busybox";
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char sDir[] = "/tmp/sl-edit-XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        sDir_ = sDir;
        sFile_ = sDir_ + "/miniupnpd.conf";
    }
    void TearDown() override {
        // sDir_ is empty after a skip or a failed mkdtemp, and there is then no folder to remove.
        if (!sDir_.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + sDir_ + "'").c_str()), 0);
        }
        ModuleTest::TearDown();
    }
    // The line with the scratch copy for its file.
    std::string onCopy(const std::string &sLine) const {
        // rfind with position 0 is a test for a prefix. The line must begin with the quoted real
        // path, because only that much is cut off and replaced; everything after it runs
        // unchanged. The check is an EXPECT since ASSERT cannot be used in a function that returns
        // a value.
        const std::string sHead = std::string("f='") + kConf + "'";
        EXPECT_EQ(sLine.rfind(sHead, 0), 0u) << sLine;
        return "f='" + sFile_ + "'" + sLine.substr(sHead.size());
    }
    std::string sDir_, sFile_;
};

TEST_P(EditRunTest, EachEditChangesItsLinesAloneAndLeavesNothingBehind) {
    // The three calls only build and record commands, so the scratch file need not exist yet. It
    // is written afterwards, and the recorded lines are run on it in the same order.
    EXPECT_EQ(upnp_setExtIfName("op", "eth9"), 0);
    EXPECT_EQ(upnp_setListeningIp("op", "br-lan"), 0);
    EXPECT_EQ(upnp_setAllowRule("op", "192.168.1.1", "255.255.255.0"), 0);
    ASSERT_EQ(host().vCommands.size(), 3u);
    // The second ext_ifname line shows that every match is replaced, not just the first. The
    // commented line and the deny line must survive untouched. The unnamed stream is closed at the
    // end of this statement, so the text is on disk before the shells read it.
    std::ofstream(sFile_) << "ext_ifname=eth0\nlistening_ip=br0\n# ext_ifname=kept\n"
                             "allow 1024-65535 10.0.0.0/8 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n"
                             "ext_ifname=second\n";
    // A mode unlike the usual 0644 of a new file makes it visible if an edit replaces the file
    // without carrying its permissions over.
    ASSERT_EQ(chmod(sFile_.c_str(), 0640), 0);
    for (const std::string &sLine : host().vCommands)
        EXPECT_EQ(shells::run(GetParam(), onCopy(sLine), {kPath}), 0) << sLine;
    EXPECT_EQ(readText(sFile_),
              "ext_ifname=eth9\nlistening_ip=br-lan\n# ext_ifname=kept\n"
              "allow 1024-65535 192.168.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\next_ifname=eth9\n");
    struct stat xStat {};
    ASSERT_EQ(stat(sFile_.c_str(), &xStat), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(xStat.st_mode & 07777, 0640u);
    EXPECT_EQ(filesIn(sDir_), "miniupnpd.conf ");
}

// Building the edit succeeds, because the fake host reports a good spawn; the failure shows only
// when the line is run. It must exit non-zero and must not leave an empty or partial configuration
// behind.
TEST_P(EditRunTest, AMissingFileFailsAndIsNotMade) {
    EXPECT_EQ(upnp_setExtIfName("op", "eth9"), 0);
    ASSERT_EQ(host().vCommands.size(), 1u);
    EXPECT_NE(shells::run(GetParam(), onCopy(host().vCommands[0]), {kPath}), 0);
    EXPECT_EQ(filesIn(sDir_), "");
}

// Test names may not contain a slash, so the path /bin/sh is given the name sh.
INSTANTIATE_TEST_SUITE_P(Shells, EditRunTest, ::testing::Values("/bin/sh", "busybox"),
                         [](const auto &x) { return std::string(x.param[0] == '/' ? "sh" : "busybox"); });

// The values reach the shell only inside the single-quoted words of the
// line's head; the launch is the fixed line.
TEST_F(ModuleTest, EditLinesCarryTheirValuesInQuotedWords) {
    EXPECT_EQ(upnp_setExtIfName("op", "eth0"), 0);
    EXPECT_EQ(upnp_setAllowRule("op", "192.168.1.1", "255.255.255.0"), 0);
    EXPECT_EQ(upnp_launchDaemon("op"), 0);
    ASSERT_EQ(host().vCommands.size(), 3u);
    // Only the head is compared here, as a prefix, since that is where the value stands. The
    // events below then compare the complete lines.
    EXPECT_EQ(host().vCommands[0].rfind(commands::editHead("s#^ext_ifname=.*#ext_ifname=eth0#"), 0), 0u);
    EXPECT_EQ(host().vCommands[1].rfind(
                  commands::editHead("s#^allow 1024-65535.*#allow 1024-65535 192.168.1.0/24 1024-65535#"), 0),
              0u);
    EXPECT_THAT(host().vEvents, ElementsAre(sedLine("ext_ifname", "eth0"), sedAllow("192.168.1.0/24"), kLaunch));
}

struct PrefixCase {
    const char *pcMask;
    int32_t nPrefix;
};

// A contiguous netmask gives its own length; any other text keeps 24.
const PrefixCase kPrefixCases[] = {
    {"255.0.0.0", 8},
    {"255.255.0.0", 16},
    {"255.255.255.0", 24},
    {"255.255.255.128", 25},
    {"255.255.240.0", 20},
    {"255.255.128.0", 17},
    {"255.255.255.255", 32},
    {"0.0.0.0", 24},
    {"128.0.0.0", 1},
    {"255.255.255.252", 30},
    {"", 24},
    {" 255.0.0.0", 24},
    {"255.255.0.0 ", 24},
    {"255.0.255.0", 24},
    {"0.255.255.255", 24},
    {"255.255", 24},
    {"256.0.0.0", 24},
    {"garbage", 24},
    {"255.255.255.1", 24},
};

class PrefixTest : public ModuleTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, PrefixOfMask) {
    EXPECT_EQ(upnp_maskToPrefix(GetParam().pcMask), GetParam().nPrefix);
}

INSTANTIATE_TEST_SUITE_P(Masks, PrefixTest, ::testing::ValuesIn(kPrefixCases));

// An address, a mask, and the network that must stand between the two port ranges of the allow
// line.
struct AllowCase {
    const char *pcAddress;
    const char *pcMask;
    const char *pcRule;
};

const AllowCase kAllowCases[] = {
    {"10.1.2.3", "255.0.0.0", "10.0.0.0/8"},
    {"172.16.5.4", "255.255.0.0", "172.16.0.0/16"},
    {"192.168.1.200", "255.255.255.128", "192.168.1.128/25"},
    {"172.16.5.4", "255.255.240.0", "172.16.0.0/20"},
    {"", "255.255.255.0", "255.255.255.0/24"},
    // A mask that describes no LAN gives the address's /24: never 0.0.0.0/0,
    // never a network of no host.
    {"192.168.1.1", "", "192.168.1.0/24"},
    {"192.168.1.1", "0.0.0.0", "192.168.1.0/24"},
    {"192.168.1.77", "255.0.255.0", "192.168.1.0/24"},
    {"not an address", "junk'; rm -rf /", "255.255.255.0/24"},
};

class AllowRuleTest : public ModuleTest, public ::testing::WithParamInterface<AllowCase> {};

// Unlike a bad interface name, a bad address or mask is not refused: the call still returns 0.
// Only computed numbers enter the line, so the quote in the last row's mask never reaches the
// shell.
TEST_P(AllowRuleTest, NetworkAndPrefixAreComputed) {
    EXPECT_EQ(upnp_setAllowRule("op", GetParam().pcAddress, GetParam().pcMask), 0);
    EXPECT_THAT(host().vEvents, ElementsAre(sedAllow(GetParam().pcRule)));
}

INSTANTIATE_TEST_SUITE_P(Rules, AllowRuleTest, ::testing::ValuesIn(kAllowCases));

struct ReadBackCase {
    const char *pcPipeText;
    const char *pcName;
    bool bLogged;
};

// The value is all that follows the first '=', up to the newline: blanks, a carriage return and a
// further '=' are kept. A line with an empty value is still logged, whereas no line at all logs
// nothing; both give an empty name.
const ReadBackCase kReadBackCases[] = {
    {"ext_ifname=eth1\n", "eth1", true},       {"ext_ifname=eth1", "eth1", true},
    {"ext_ifname=eth1\r\n", "eth1\r", true},   {"ext_ifname=eth1\next_ifname=eth2\n", "eth1", true},
    {"ext_ifname= eth1 x\n", " eth1 x", true}, {"ext_ifname=\n", "", true},
    {"ext_ifname=a=b\n", "a=b", true},         {"", "", false},
};

class ReadBackTest : public ModuleTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, NameOfTheFirstLine) {
    logAll();
    host().oReadBack = GetParam().pcPipeText;
    char sBuf[UPNP_CMD_SIZE];
    // Filling the buffer leaves no terminator in it, so the comparison holds only if the call
    // writes one itself, also when nothing was read.
    memset(sBuf, 'x', sizeof sBuf);
    upnp_getExtIfName("sl_upnp_notify", sBuf);
    EXPECT_STREQ(sBuf, GetParam().pcName);
    EXPECT_THAT(host().vEvents,
                ElementsAre("popen cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname= r", "pclose"));
    if (GetParam().bLogged)
        EXPECT_THAT(logMessages(),
                    ElementsAre("7 sl_upnp_notify: sOldConnIfName: " + std::string(GetParam().pcName) + "\n"));
    else
        EXPECT_THAT(logMessages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, ReadBackTest, ::testing::ValuesIn(kReadBackCases));

TEST_F(ModuleTest, ReadBackOfALongLineKeepsItsFirst1012Characters) {
    std::string sName(2000, 'n');
    host().oReadBack = "ext_ifname=" + sName + "\n";
    char sBuf[UPNP_CMD_SIZE];
    upnp_getExtIfName("op", sBuf);
    // One read takes at most 1023 characters, and "ext_ifname=" uses 11 of them, which leaves 1012
    // for the name.
    EXPECT_EQ(std::string(sBuf), sName.substr(0, 1023 - 11));
}

TEST_F(ModuleTest, ReadBackWhenThePipeCannotBeOpened) {
    // With no text set, the fake popen fails. The old buffer content must still be cleared, and
    // there is no stream to pclose.
    host().oReadBack.reset();
    char sBuf[UPNP_CMD_SIZE] = "old";
    upnp_getExtIfName("op", sBuf);
    EXPECT_STREQ(sBuf, "");
    EXPECT_THAT(host().vEvents, ElementsAre(::testing::StartsWith("popen ")));
    EXPECT_THAT(logMessages(), IsEmpty());
}

}  // namespace

namespace {

// What stands at the file's path and is no regular file (a FIFO, a folder)
// is neither read nor edited: a read of it could block without end.
TEST_F(ModuleTest, NoRegularFileIsNeitherEditedNorReadBack) {
    host().mFiles[kConf] = fake::File{false, "", false};
    // The pipe would deliver a name if it were opened, so the empty result below shows that the
    // file check comes first.
    host().oReadBack = "ext_ifname=eth0\n";
    EXPECT_EQ(upnp_setExtIfName("sl_upnp_notify", "eth1"), -1);
    EXPECT_EQ(upnp_setAllowRule("sl_upnp_notify", "192.168.1.1", "255.255.255.0"), -1);
    char sName[UPNP_CMD_SIZE];
    upnp_getExtIfName("sl_upnp_notify", sName);
    EXPECT_STREQ(sName, "");
    EXPECT_THAT(host().vEvents, IsEmpty());
    EXPECT_THAT(logMessages(), ::testing::Each("3 sl_upnp_notify: /usr/share/miniupnpd/miniupnpd.conf is not a "
                                               "regular file\n"));
    // Each also holds for an empty list, so the count is needed to prove that all three calls
    // logged their refusal.
    EXPECT_EQ(logMessages().size(), 3u);
}

// A missing file is treated differently from one that is not regular: the pipe is still opened and
// closed, and simply yields no line.
TEST_F(ModuleTest, AMissingFileIsReadBackAsThePartsSay) {
    host().mFiles.erase(kConf);
    host().oReadBack = "";
    char sName[UPNP_CMD_SIZE];
    upnp_getExtIfName("sl_upnp_notify", sName);
    EXPECT_THAT(host().vEvents, ElementsAre("popen " + commands::kReadBack + " r", "pclose"));
}

}  // namespace

namespace {

// A configuration that is a link (firmware links a read-only path to a file
// in tmpfs) is edited at the link's target, beside it, and stays a link.
struct LinkCase {
    const char *pcName;
    std::map<std::string, std::string> mLinks;
    const char *pcEdited;  // the f= word of the edit; null: refused
};

// A relative target is joined to the folder of the link, and its ".." parts are kept as they are.
// A single quote in the path is written as '\'' so that the shell word stays whole. The loop never
// reaches a file, so it is refused, as is the target of 301 characters.
const LinkCase kLinkCases[] = {
    {"NoLink", {}, "'/usr/share/miniupnpd/miniupnpd.conf'"},
    {"AbsoluteLink", {{kConf, "/tmp/upnp/miniupnpd.conf"}}, "'/tmp/upnp/miniupnpd.conf'"},
    {"RelativeLink", {{kConf, "../../../tmp/it's.conf"}}, "'/usr/share/miniupnpd/../../../tmp/it'\\''s.conf'"},
    {"TwoLinks", {{kConf, "/etc/upnp.conf"}, {"/etc/upnp.conf", "/tmp/upnp.conf"}}, "'/tmp/upnp.conf'"},
    {"ALoop", {{kConf, "/etc/a"}, {"/etc/a", "/etc/b"}, {"/etc/b", "/etc/a"}}, nullptr},
    {"APathTooLong", {{kConf, "/" + std::string(300, 'x')}}, nullptr},
};

class LinkTest : public ModuleTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, TheEditWritesWhereTheLinksLead) {
    host().mLinks = GetParam().mLinks;
    int32_t nResult = upnp_setExtIfName("start_upnpd", "eth1");
    if (GetParam().pcEdited == nullptr) {
        EXPECT_EQ(nResult, -1);
        EXPECT_THAT(host().vEvents, IsEmpty());
        // A loop and an overlong path share this one message, which names the configured path and
        // not the link's target.
        EXPECT_THAT(logMessages(), ElementsAre("3 start_upnpd: /usr/share/miniupnpd/miniupnpd.conf leads to no file "
                                               "that can be edited\n"));
        return;
    }
    EXPECT_EQ(nResult, 0);
    ASSERT_EQ(host().vCommands.size(), 1u);
    // Including the start of the s= word in the prefix proves that the f= word ends exactly where
    // expected.
    EXPECT_EQ(host().vCommands[0].rfind(std::string("f=") + GetParam().pcEdited + "; s='", 0), 0u)
        << host().vCommands[0];
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

}  // namespace
