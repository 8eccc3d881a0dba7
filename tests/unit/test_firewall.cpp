// SPDX-License-Identifier: MIT
// What the stop's firewall lines do: each line the module builds is run by
// a real shell (dash as /bin/sh, and BusyBox ash), with stand-ins for the
// firewall and tracking tools that keep a small firewall in files
// (fwstub/tool). The checks read that firewall afterwards.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "firewall.h"
#include "module_test.h"
#include "options.h"
#include "shells.h"

namespace {

// Each name becomes a link to the same program. All of them are present in each test; which ones
// the module is told about is up to the case's sTools.
const char *const kStandIns[] = {"nft",
                                 "conntrack",
                                 "iptables-nft",
                                 "iptables-nft-save",
                                 "ip6tables-nft",
                                 "ip6tables-nft-save",
                                 "iptables-legacy",
                                 "iptables-legacy-save",
                                 "ip6tables-legacy",
                                 "ip6tables-legacy-save",
                                 "iptables",
                                 "iptables-save",
                                 "ip6tables",
                                 "ip6tables-save"};

// A file that does not exist reads as an empty string, so a check against "" holds for a chain
// that was emptied and for one that was never there.
std::string readFile(const std::string &sPath) {
    std::ifstream x(sPath);
    std::stringstream ss;
    ss << x.rdbuf();
    return ss.str();
}

// Creates the folders on the way and replaces a file that is already there. Only the folder part
// passes through the shell, in single quotes, so it must hold no single quote itself; the file
// name may, as in the case with quotes in the chain name.
void writeFile(const std::string &sPath, const std::string &sText) {
    std::string sDir = sPath.substr(0, sPath.rfind('/'));
    std::string sMake = "mkdir -p '" + sDir + "'";
    ASSERT_EQ(system(sMake.c_str()), 0);
    std::ofstream(sPath) << sText;
}

// A scratch folder with the stand-ins (bin) and their firewall (state).
class Firewall {
  public:
    Firewall() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char sTemplate[] = "/tmp/sl-fw-XXXXXX";
        sDir_ = mkdtemp(sTemplate);
        mkdir((sDir_ + "/bin").c_str(), 0755);
        mkdir((sDir_ + "/state").c_str(), 0755);
        // A constructor cannot hold a fatal assertion, so a link that fails is reported and the
        // loop goes on.
        for (const char *pc : kStandIns)
            EXPECT_EQ(symlink(SL_FWSTUB_TOOL, (sDir_ + "/bin/" + pc).c_str()), 0);
    }
    ~Firewall() {
        std::string sRemove = "rm -rf '" + sDir_ + "'";
        EXPECT_EQ(system(sRemove.c_str()), 0);
    }
    // The destructor removes the folder, so a copy would delete the files the other object still
    // uses.
    Firewall(const Firewall &) = delete;
    Firewall &operator=(const Firewall &) = delete;

    std::string state(const std::string &sPath) const { return sDir_ + "/state/" + sPath; }
    void put(const std::string &sPath, const std::string &sText = "") const { writeFile(state(sPath), sText); }
    std::string get(const std::string &sPath) const { return readFile(state(sPath)); }
    std::vector<std::string> log() const {
        std::vector<std::string> v;
        std::istringstream ss(get("log"));
        for (std::string s; std::getline(ss, s);)
            v.push_back(s);
        return v;
    }

    // Runs one line as scapi_spawn would, with only the stand-ins on PATH.
    int run(const std::string &sShell, const std::string &sLine) const {
        return shells::run(sShell, sLine, {"PATH=" + sDir_ + "/bin", "SL_FW_STATE=" + sDir_ + "/state"});
    }

  private:
    std::string sDir_;
};

struct FirewallCase {
    const char *pcName;
    std::set<std::string> sTools;
    // Text of the daemon's configuration file. When empty, the default names apply, which are the
    // ones nftChains and iptChains use.
    std::string sConf;
    std::function<void(const Firewall &)> fnArrange;
    // 0 also when there was nothing to close; -1 when a flush or the deletion of flows failed.
    int32_t nResult;
    std::function<void(const Firewall &)> fnCheck;
};

// The raw form in which nft may print a rule: 8 bits at bit 72 of the network header, that is byte
// 9, are the IPv4 protocol, 0x6 for TCP and 0x11 for UDP. The module has to get protocol and port
// out of this as well as out of "tcp dport 40001".
const char kNftDnatTcp[] = "iif \"wan0\" @nh,72,8 0x6 th dport 40001 dnat ip to 192.168.1.20:8080\n";
const char kNftDnatUdp[] = "iif \"wan0\" @nh,72,8 0x11 th dport 40002 dnat ip to 192.168.1.20:9000\n";
// Here 32 bits at bit 128, byte 16, are the IPv4 destination: 0xc0a80114 is 192.168.1.20.
const char kNftAccept[] = "iif \"wan0\" th dport 8080 @nh,128,32 0xc0a80114 @nh,72,8 0x6 accept\n";
const char kIptDnat[] = "-i wan0 -p tcp -m tcp --dport 40001 -j DNAT --to-destination 192.168.1.20:8080\n";
const char kIptAccept[] = "-d 192.168.1.20/32 -i wan0 -p tcp -m tcp --dport 8080 -j ACCEPT\n";
// Each line is protocol, outside port, inside address and inside port. The first two belong to the
// redirect rules above, the third to no rule, so it has to survive each closing.
const char kFlows[] = "tcp 40001 192.168.1.20 8080\nudp 40002 192.168.1.20 9000\ntcp 22 192.168.1.5 22\n";
const char kOtherFlow[] = "tcp 22 192.168.1.5 22\n";

// With the default names all three chains lie in the one table "filter", the two for address
// translation too. The flows are put here as well.
void nftChains(const Firewall &x) {
    x.put("nft/filter/miniupnpd", kNftAccept);
    x.put("nft/filter/prerouting_miniupnpd", std::string(kNftDnatTcp) + kNftDnatUdp);
    x.put("nft/filter/postrouting_miniupnpd", "masquerade\n");
    x.put("flows", kFlows);
}

// iptables keeps the chains in two tables, filter and nat. The redirect is for TCP 40001 alone, so
// a case that adds kFlows must still find the UDP flow afterwards. The flows are left to the case,
// as several tools may be filled in one test.
void iptChains(const Firewall &x, const std::string &sTool) {
    x.put(sTool + "/filter/MINIUPNPD", kIptAccept);
    x.put(sTool + "/nat/MINIUPNPD", kIptDnat);
    x.put(sTool + "/nat/MINIUPNPD-POSTROUTING", "-j MASQUERADE\n");
}

void expectNftEmpty(const Firewall &x, const std::string &sTable = "filter") {
    for (const char *pc : {"miniupnpd", "prerouting_miniupnpd", "postrouting_miniupnpd"})
        EXPECT_EQ(x.get("nft/" + sTable + "/" + pc), "") << pc;
}

void expectIptEmpty(const Firewall &x, const std::string &sTool) {
    for (const char *pc : {"filter/MINIUPNPD", "nat/MINIUPNPD", "nat/MINIUPNPD-POSTROUTING"})
        EXPECT_EQ(x.get(sTool + "/" + pc), "") << sTool << " " << pc;
}

// Index of the first log line that begins with sHead; -1 when none does.
int firstCall(const Firewall &x, const std::string &sHead) {
    std::vector<std::string> v = x.log();
    // rfind with position 0 matches at the start of the line and nowhere else, so "nft flush" does
    // not hit a line that merely contains these words.
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].rfind(sHead, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

int lastCall(const Firewall &x, const std::string &sHead) {
    std::vector<std::string> v = x.log();
    // i runs one above the index, because an unsigned counter could not go below zero to end the
    // loop.
    for (size_t i = v.size(); i > 0; --i)
        if (v[i - 1].rfind(sHead, 0) == 0)
            return static_cast<int>(i - 1);
    return -1;
}

// Lease lines with both ports rising together: leases(2) gives TCP 41000 to port 8000 and TCP
// 41001 to port 8001, with expiry 0 and the descriptions "app 0" and "app 1".
std::string leases(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "TCP:" + std::to_string(41000 + i) + ":192.168.1.20:" + std::to_string(8000 + i) + ":0:app " +
             std::to_string(i) + "\n";
    return s;
}

// The members of each entry follow FirewallCase: name, tools, configuration, arrangement, result,
// check. The lambdas capture nothing and run inside the test, so they touch the fake host and the
// files only then.
std::vector<FirewallCase> firewallCases() {
    return {
        {"NftChainsAndTheirFlows",
         {"nft", "conntrack"},
         "",
         nftChains,
         0,
         [](const Firewall &x) {
             expectNftEmpty(x);
             EXPECT_EQ(x.get("flows"), kOtherFlow);  // the router's own flow stays
             // Listed before the flush, deleted after it.
             EXPECT_LT(firstCall(x, "nft list chain inet filter prerouting_miniupnpd"), firstCall(x, "nft flush"));
             // The ports are read from the rules, which are gone after the flush. The deletion has
             // to wait for it, since a flow removed while its rule still stands could be set up
             // again by the next packet.
             EXPECT_LT(lastCall(x, "nft flush"), firstCall(x, "conntrack -D"));
         }},
        {"OlderNftRules",
         {"nft", "conntrack"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             // Replaces the redirect chain that nftChains wrote. Its single rule is for TCP, so
             // the UDP flow stays although the chains are flushed.
             x.put("nft/filter/prerouting_miniupnpd", "iifname \"wan0\" tcp dport 40001 dnat to 192.168.1.20:8080\n");
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("flows"), "udp 40002 192.168.1.20 9000\n" + std::string(kOtherFlow));
         }},
        {"OneFlushOfTheRunIsEnough",
         {"nft"},
         "",
         nftChains,
         0,
         [](const Firewall &x) {
             expectNftEmpty(x);
             // Without conntrack there is no use in listing the rules, and one nft call flushes
             // all three chains.
             EXPECT_EQ(x.log().size(), 1u);
         }},
        {"AMissingChainIsNothingToFlush",
         {"nft"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             // A chain is a file here, so removing the file makes the chain missing while its
             // table remains.
             std::string sRemove = "rm " + x.state("nft/filter/postrouting_miniupnpd");
             ASSERT_EQ(system(sRemove.c_str()), 0);
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("nft/filter/miniupnpd"), "");
             EXPECT_EQ(x.get("nft/filter/prerouting_miniupnpd"), "");
         }},
        {"OneFailedFlushLeavesNoOtherChainFull",
         {"nft", "conntrack"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             // Makes the flush of this one chain fail. The others must be emptied regardless, and
             // the failure must still reach the result.
             x.put("fail", "nft filter miniupnpd\n");
         },
         -1,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("nft/filter/miniupnpd"), kNftAccept);
             EXPECT_EQ(x.get("nft/filter/prerouting_miniupnpd"), "");
             EXPECT_EQ(x.get("nft/filter/postrouting_miniupnpd"), "");
             // The flows of the redirect rules are deleted even though the closing as a whole
             // reports -1.
             EXPECT_EQ(x.get("flows"), kOtherFlow);
         }},
        {"NoTableIsNothingToFlush",
         {"nft"},
         "",
         [](const Firewall &) {},
         0,
         [](const Firewall &x) {
             // The joint flush fails for want of the table, and the list of tables then shows that
             // nothing was there, which counts as success. No chain is tried singly after that.
             EXPECT_EQ(x.log(),
                       (std::vector<std::string>{"nft flush chain inet filter miniupnpd;flush chain inet filter "
                                                 "prerouting_miniupnpd;flush chain inet filter postrouting_miniupnpd",
                                                 "nft list tables"}));
         }},
        {"NamesFromTheFile",
         {"nft", "iptables-legacy"},
         "upnp_table_name=fw\nupnp_nat_table_name=natfw\nupnp_forward_chain=upnp/fwd\nupnp_nat_chain=pre.upnp\n",
         [](const Firewall &x) {
             // The slash in the chain name turns into a subfolder of the state, so the chain
             // upnp/fwd of table fw is the file nft/fw/upnp/fwd.
             x.put("nft/fw/upnp/fwd", kNftAccept);
             x.put("nft/natfw/pre.upnp", kNftDnatTcp);
             // The postrouting chain is not named in the configuration: it keeps its default name
             // but moves to the configured NAT table.
             x.put("nft/natfw/postrouting_miniupnpd", "masquerade\n");
             // The configured table names are for nft alone. iptables keeps its own filter and nat
             // tables and takes over just the chain names.
             x.put("iptables-legacy/filter/upnp/fwd", kIptAccept);
             x.put("iptables-legacy/nat/pre.upnp", kIptDnat);
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("nft/fw/upnp/fwd"), "");
             EXPECT_EQ(x.get("nft/natfw/pre.upnp"), "");
             EXPECT_EQ(x.get("nft/natfw/postrouting_miniupnpd"), "");
             EXPECT_EQ(x.get("iptables-legacy/filter/upnp/fwd"), "");
             EXPECT_EQ(x.get("iptables-legacy/nat/pre.upnp"), "");
         }},
        {"QuotesAndShellCharactersReachNoShell",
         {"iptables-legacy"},
         "upnp_forward_chain=it's $(touch pwned);`x`\n",
         [](const Firewall &x) { x.put("iptables-legacy/filter/it's $(touch pwned);`x`", kIptAccept); },
         0,
         [](const Firewall &x) {
             // The chain is emptied under its exact name, so quote, semicolon and backquotes
             // arrived at the tool as plain text.
             EXPECT_EQ(x.get("iptables-legacy/filter/it's $(touch pwned);`x`"), "");
             struct stat xStat {};
             // Had the substitution run, the file would lie in the folder the shell worked in. Two
             // candidates are looked at: the scratch folder, one level above the state, and the
             // test's own working folder.
             EXPECT_NE(stat(x.state("../pwned").c_str(), &xStat), 0);
             EXPECT_NE(stat("pwned", &xStat), 0);
         }},
        {"BothIptablesVariantsAndTheirIp6tables",
         {"iptables-nft", "ip6tables-nft", "iptables-legacy", "ip6tables-legacy", "iptables", "conntrack"},
         "",
         [](const Firewall &x) {
             // The two variants hold separate rule sets, so closing one leaves the other open and
             // both have to be visited.
             iptChains(x, "iptables-nft");
             iptChains(x, "iptables-legacy");
             x.put("ip6tables-nft/filter/MINIUPNPD", "-d 2001:db8::20/128 -p tcp -m tcp --dport 80 -j ACCEPT\n");
             x.put("ip6tables-legacy/filter/MINIUPNPD", "-d 2001:db8::20/128 -p tcp -m tcp --dport 80 -j ACCEPT\n");
             x.put("iptables/filter/MINIUPNPD", kIptAccept);  // the plain tool is another name of one of them
             x.put("flows", kFlows);
         },
         0,
         [](const Firewall &x) {
             expectIptEmpty(x, "iptables-nft");
             expectIptEmpty(x, "iptables-legacy");
             EXPECT_EQ(x.get("ip6tables-nft/filter/MINIUPNPD"), "");
             EXPECT_EQ(x.get("ip6tables-legacy/filter/MINIUPNPD"), "");
             // Where a variant is installed the plain name is not called, so the rule put under it
             // stays as the proof.
             EXPECT_EQ(x.get("iptables/filter/MINIUPNPD"), kIptAccept);
             // Both variants redirect TCP 40001 only, which leaves the UDP flow in place.
             EXPECT_EQ(x.get("flows"), "udp 40002 192.168.1.20 9000\n" + std::string(kOtherFlow));
         }},
        {"ARuleWhoseTargetTheToolCannotShowGivesItsPort",
         {"iptables-legacy", "conntrack"},
         "",
         [](const Firewall &x) {
             iptChains(x, "iptables-legacy");
             // The tool cannot print the inside address, but protocol and outside port are still
             // in the text. They are enough to find the flow udp 40002.
             x.put("iptables-legacy/nat/MINIUPNPD", "-p udp -m udp --dport 40002 -j DNAT [unsupported revision]\n");
             x.put("flows", kFlows);
         },
         0,
         [](const Firewall &x) {
             expectIptEmpty(x, "iptables-legacy");
             EXPECT_EQ(x.get("flows"), "tcp 40001 192.168.1.20 8080\n" + std::string(kOtherFlow));
         }},
        {"PlainIptablesWhereNoVariantIs",
         {"iptables", "ip6tables"},
         "",
         [](const Firewall &x) {
             iptChains(x, "iptables");
             // Plain ip6tables is used under the same condition as plain iptables, with no variant
             // of it installed.
             x.put("ip6tables/filter/MINIUPNPD", "-j ACCEPT\n");
         },
         0,
         [](const Firewall &x) {
             expectIptEmpty(x, "iptables");
             EXPECT_EQ(x.get("ip6tables/filter/MINIUPNPD"), "");
         }},
        {"AChainTheSaveCannotShowIsFlushedAllTheSame",
         {"iptables-nft", "conntrack"},
         "",
         [](const Firewall &x) {
             x.put("iptables-nft/filter/MINIUPNPD", "ct mark set 1\n");
             // Marks the rule set as one that the save cannot print. No port can be learned from
             // it, yet the chain has to be emptied and the result stays 0.
             x.put("incompatible/iptables-nft");
         },
         0,
         [](const Firewall &x) { EXPECT_EQ(x.get("iptables-nft/filter/MINIUPNPD"), ""); }},
        // As in a user namespace: the table list may not be read, the
        // chains may be listed and flushed.
        {"ARuleSetThatCannotBeSavedIsListedChainByChain",
         {"iptables-legacy", "conntrack"},
         "",
         [](const Firewall &x) {
             iptChains(x, "iptables-legacy");
             x.put("save-fails/iptables-legacy");
             x.put("flows", kFlows);
         },
         0,
         [](const Firewall &x) {
             expectIptEmpty(x, "iptables-legacy");
             // The flow for TCP 40001 is gone, so its port was still found, although the save gave
             // nothing to read it from.
             EXPECT_EQ(x.get("flows"), "udp 40002 192.168.1.20 9000\n" + std::string(kOtherFlow));
         }},
        {"ARuleSetThatCannotBeSavedAndNoChain",
         {"iptables-legacy", "conntrack"},
         "",
         [](const Firewall &x) { x.put("save-fails/iptables-legacy"); },
         0,
         [](const Firewall &) {}},
        {"TheLockHeldPastItsWaitIsAFailure",
         {"nft", "iptables-nft", "iptables-legacy"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             iptChains(x, "iptables-nft");
             iptChains(x, "iptables-legacy");
             // The lock belongs to iptables-legacy. nft and iptables-nft do not take it, so their
             // chains are emptied while the legacy rules stay and turn the result into -1.
             x.put("locked");
         },
         -1,
         [](const Firewall &x) {
             expectNftEmpty(x);
             expectIptEmpty(x, "iptables-nft");
             EXPECT_EQ(x.get("iptables-legacy/nat/MINIUPNPD"), kIptDnat);
         }},
        // Without nft, a backend without chains costs its saves alone; with
        // nft, iptables-nft's tables are seen in the list nft gives.
        {"ABackendWithoutChainsCostsItsSavesOnly",
         {"iptables-nft", "ip6tables-nft", "conntrack"},
         "",
         [](const Firewall &) {},
         0,
         [](const Firewall &x) {
             // The log holds the tool's name, a space and the arguments, hence the space at the
             // end of a call without any. conntrack is installed but not called, as no rule named
             // a flow.
             EXPECT_EQ(x.log(), (std::vector<std::string>{"iptables-nft-save ", "ip6tables-nft-save "}));
         }},
        {"NftSeesThatIptablesNftHasNoTable",
         {"nft", "iptables-nft", "ip6tables-nft", "conntrack"},
         "lease_file=/var/lib/miniupnpd/upnp.leases\n",
         nftChains,
         0,
         [](const Firewall &x) {
             expectNftEmpty(x);
             // The list of tables comes first and spares the calls of iptables-nft and
             // ip6tables-nft altogether. With a lease file configured the nft chains are not
             // listed for their ports either.
             EXPECT_EQ(x.log(), (std::vector<std::string>{"nft list tables",
                                                          "nft flush chain inet filter miniupnpd;flush chain inet "
                                                          "filter prerouting_miniupnpd;flush chain inet filter "
                                                          "postrouting_miniupnpd"}));
         }},
        {"NftSeesIptablesNftsTables",
         {"nft", "iptables-nft", "ip6tables-nft", "conntrack"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             // An IPv6 chain alone is enough: its table shows up in nft's list, so the
             // iptables-nft tools must be run this time.
             x.put("ip6tables-nft/filter/MINIUPNPD", "-d 2001:db8::20/128 -p tcp -m tcp --dport 80 -j ACCEPT\n");
         },
         0,
         [](const Firewall &x) {
             expectNftEmpty(x);
             EXPECT_EQ(x.get("ip6tables-nft/filter/MINIUPNPD"), "");
         }},
        // The IPv6 pinholes are closed where the IPv4 chains are gone.
        {"PinholesWithoutTheIpv4Chains",
         {"iptables-legacy", "ip6tables-legacy"},
         "",
         [](const Firewall &x) {
             // A filter table without the daemon's chain. The rule in FORWARD is not the daemon's
             // and must be left alone.
             x.put("iptables-legacy/filter/FORWARD", "-j ACCEPT\n");
             x.put("ip6tables-legacy/filter/MINIUPNPD", "-d 2001:db8::20/128 -p tcp -m tcp --dport 80 -j ACCEPT\n");
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("ip6tables-legacy/filter/MINIUPNPD"), "");
             EXPECT_EQ(x.get("iptables-legacy/filter/FORWARD"), "-j ACCEPT\n");
         }},
        {"FlowsOfTheLeaseFileAfterEveryFlush",
         {"nft", "iptables-legacy", "conntrack"},
         "lease_file=/var/lib/miniupnpd/upnp.leases\n",
         [](const Firewall &x) {
             nftChains(x);
             iptChains(x, "iptables-legacy");
             // Two good lines and two to skip: ICMP is not a protocol with ports, and "4x" is not
             // a number. The second description holds colons itself, so splitting has to stop
             // after the fifth field.
             fake::host().mFiles["/var/lib/miniupnpd/upnp.leases"].sText =
                 "TCP:40001:192.168.1.20:8080:1800000000:web\nUDP:40002:192.168.1.20:9000:0:a:b:c\n"
                 "ICMP:1:2:3:4:x\nTCP:4x:192.168.1.20:1:0:bad\n";
         },
         0,
         [](const Firewall &x) {
             expectNftEmpty(x);
             EXPECT_EQ(x.get("flows"), kOtherFlow);
             EXPECT_EQ(firstCall(x, "nft list"), -1);  // the lease file says it all
             // Two backends are closed here, and the first deletion has to wait for the last of
             // them, or a rule still standing could bring a flow back.
             EXPECT_LT(lastCall(x, "iptables-legacy -w"), firstCall(x, "conntrack"));
         }},
        {"ManyLeasesTakeSeveralLines",
         {"conntrack"},
         "lease_file=/tmp/leases\n",
         [](const Firewall &x) {
             // Sixty flows do not fit into one command line, so the deletions have to be split
             // without losing a lease at a seam.
             fake::host().mFiles["/tmp/leases"].sText = leases(60);
             std::string sFlows;
             for (int i = 0; i < 60; ++i)
                 sFlows += "tcp " + std::to_string(41000 + i) + " 192.168.1.20 " + std::to_string(8000 + i) + "\n";
             x.put("flows", sFlows + kOtherFlow);
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("flows"), kOtherFlow);
             // The test's spawn function adds "ran" once per line, so more than one means that the
             // split took place.
             EXPECT_GT(std::count(fake::host().vEvents.begin(), fake::host().vEvents.end(), "ran"), 1);
         }},
        {"ConntrackThatFails",
         {"nft", "conntrack"},
         "",
         [](const Firewall &x) {
             nftChains(x);
             // The flushes succeed and stay done; the failure of the later step alone makes the
             // result -1.
             x.put("conntrack-fails");
         },
         -1,
         [](const Firewall &x) { expectNftEmpty(x); }},
        {"TheLongestNamesFit",
         {"nft", "iptables-nft", "ip6tables-nft", "iptables-legacy", "ip6tables-legacy", "conntrack"},
         "upnp_table_name=" + std::string(31, 't') + "\nupnp_nat_table_name=" + std::string(31, 'n') +
             "\nupnp_forward_chain=" + std::string(31, 'f') + "\nupnp_nat_chain=" + std::string(31, 'p') +
             "\nupnp_nat_postrouting_chain=" + std::string(31, 'q') + "\n",
         [](const Firewall &x) {
             // Names of 31 characters with nearly all tools installed give long command lines.
             // Only the redirect chains are filled; the other configured chains are missing, which
             // must not count as a failure.
             x.put("nft/" + std::string(31, 'n') + "/" + std::string(31, 'p'), kNftDnatTcp);
             x.put("iptables-nft/nat/" + std::string(31, 'p'), kIptDnat);
             x.put("iptables-legacy/nat/" + std::string(31, 'p'), kIptDnat);
         },
         0,
         [](const Firewall &x) {
             EXPECT_EQ(x.get("nft/" + std::string(31, 'n') + "/" + std::string(31, 'p')), "");
             EXPECT_EQ(x.get("iptables-nft/nat/" + std::string(31, 'p')), "");
             EXPECT_EQ(x.get("iptables-legacy/nat/" + std::string(31, 'p')), "");
         }},
    };
}

// The parameter pairs a shell with a case, so each line is tried under both shells.
class FirewallTest : public ModuleTest, public ::testing::WithParamInterface<std::tuple<const char *, FirewallCase>> {};

TEST_P(FirewallTest, ClosesWhatThereIs) {
    // As a std::string the comparison below is by text; with the bare pointer it would be by
    // address.
    const std::string sShell = std::get<0>(GetParam());
    const FirewallCase &xCase = std::get<1>(GetParam());
    if (sShell == "busybox" && access("/bin/busybox", X_OK) != 0)
        GTEST_SKIP() << "no /bin/busybox";
    Firewall x;
    host().sTools = xCase.sTools;
    host().conf() = xCase.sConf;
    xCase.fnArrange(x);
    // The function holds references to locals of this test, so it must not be called once the body
    // has returned. It stands in for the spawn and hands the shell's exit status back, which is
    // how the module learns of a failed flush.
    host().fnSpawn = [&x, &sShell](const std::string &sLine) {
        fake::host().vEvents.push_back("ran");
        int nExit = x.run(sShell, sLine);
        // Setting SL_FW_SHOW prints each line with its exit status and length, a help when a case
        // fails.
        if (getenv("SL_FW_SHOW") != nullptr)
            fprintf(stderr, "exit %d (%zu bytes): %s\n", nExit, sLine.size(), sLine.c_str());
        return fake::SpawnOutcome{0, nExit};
    };
    // Set directly, because the calls below bypass the entry, which would otherwise take the level
    // from the host.
    unsl_upnpLogLevel = 3;
    UpnpOptions xOptions;
    // The options must be read before the closing, which takes its names and the lease file from
    // them, so a failure here ends the test.
    ASSERT_EQ(upnp_readDaemonOptions("stop_upnpd", &xOptions), 0);
    EXPECT_EQ(upnp_closeFirewall("stop_upnpd", xOptions), xCase.nResult);
    xCase.fnCheck(x);
    // A line too long for its buffer would be reported in the log, so the messages are searched as
    // well as the result.
    for (const std::string &s : logMessages())
        EXPECT_EQ(s.find("Command too long"), std::string::npos) << s;
    // Lines of fixed parts keep room to spare; those of the lease file are
    // filled up to the bound.
    for (const std::string &s : host().vEvents) {
        // "spawn " has six characters, so substr(6) is the command line itself, and the length is
        // taken without the prefix.
        if (s.rfind("spawn ", 0) == 0 && commands::role(s.substr(6)) != "flows of the lease file") {
            EXPECT_LT(s.size() - 6, 1000u) << "less than 24 characters to spare: " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, FirewallTest,
                         ::testing::Combine(::testing::Values("/bin/sh", "busybox"),
                                            ::testing::ValuesIn(firewallCases())),
                         [](const auto &x) {
                             // The shell path begins with a slash and "busybox" does not, which
                             // gives names such as sh_OlderNftRules and busybox_OlderNftRules.
                             // Test names must be unique and made of letters, digits and
                             // underscores, so pcName has to keep to that.
                             return std::string(std::get<0>(x.param)[0] == '/' ? "sh_" : "busybox_") +
                                    std::get<1>(x.param).pcName;
                         });

}  // namespace
