// SPDX-License-Identifier: MIT
// What text may become part of a command line or a firewall name, and how
// a word is quoted for the shell: each rule at its edges.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "text_rules.h"

namespace {

// Selects the check that a row goes through. The test sends whatever is neither kInterface nor
// kFirewall to the lease path check, so a new value needs a branch of its own there.
enum class Rule { kInterface, kFirewall, kLeasePath };

struct RuleCase {
    const char *pcName;
    Rule eRule;
    // A std::string, so that rows at the length limits can be built by count. The check receives
    // c_str(), so a zero byte inside the text would end it early.
    std::string sText;
    bool bAccepted;
};

// The limits come in pairs, the last accepted length and the first refused one: 15 and 16 for an
// interface, 255 and 256 for the other two. In the lease path rows the slash counts, so "/" and
// 254 letters make 255. Empty text is accepted for an interface and a lease path but refused for a
// firewall name.
const RuleCase kRuleCases[] = {
    {"InterfaceEmpty", Rule::kInterface, "", true},
    {"InterfaceEveryKindOfCharacter", Rule::kInterface, "eth0.1-a_B", true},
    {"Interface15Characters", Rule::kInterface, std::string(15, 'w'), true},
    {"Interface16Characters", Rule::kInterface, std::string(16, 'w'), false},
    {"InterfaceBlank", Rule::kInterface, "wan 0", false},
    {"InterfaceQuote", Rule::kInterface, "wan'0", false},
    {"InterfaceSemicolon", Rule::kInterface, "wan0;reboot", false},
    {"InterfaceDollar", Rule::kInterface, "wan$IFS", false},
    {"InterfaceSlash", Rule::kInterface, "../wan", false},
    {"InterfaceHighByte", Rule::kInterface, "wan\xc3\xa9", false},
    {"FirewallEmpty", Rule::kFirewall, "", false},
    {"FirewallOneByte", Rule::kFirewall, "f", true},
    {"FirewallBlanksQuotesAndHighBytes", Rule::kFirewall, "my chain's \xc3\xa9", true},
    {"Firewall255Bytes", Rule::kFirewall, std::string(255, 'c'), true},
    {"Firewall256Bytes", Rule::kFirewall, std::string(256, 'c'), false},
    {"FirewallLineFeed", Rule::kFirewall, "a\nb", false},
    {"FirewallTab", Rule::kFirewall, "a\tb", false},
    {"FirewallDelete", Rule::kFirewall, "a\x7f", false},
    {"LeasePathEmpty", Rule::kLeasePath, "", true},
    {"LeasePathBlanksAndQuotes", Rule::kLeasePath, "/var/lib/my 'leases'", true},
    {"LeasePath255Bytes", Rule::kLeasePath, "/" + std::string(254, 'p'), true},
    {"LeasePath256Bytes", Rule::kLeasePath, "/" + std::string(255, 'p'), false},
    {"LeasePathLineFeed", Rule::kLeasePath, "/tmp/a\nTCP:1:1.1.1.1:1", false},
    {"LeasePathEscape", Rule::kLeasePath, "/tmp/\x1b[2J", false},
};

class TextRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TextRuleTest, AcceptsExactlyWhatTheRuleSays) {
    const RuleCase &x = GetParam();
    const char *pc = x.sText.c_str();
    const bool bAccepted = x.eRule == Rule::kInterface  ? upnp_isInterfaceName(pc)
                           : x.eRule == Rule::kFirewall ? upnp_isFirewallName(pc)
                                                        : upnp_isLeasePath(pc);
    EXPECT_EQ(bAccepted, x.bAccepted);
}

INSTANTIATE_TEST_SUITE_P(Edges, TextRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

struct WordCase {
    const char *pcName;
    std::string sWord;
    std::string sQuoted;
};

// Inside single quotes the shell takes everything literally except the quote itself. Each quote in
// the word therefore closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty word still needs its pair of quotes, or it would vanish from the command
// line.
const WordCase kWordCases[] = {
    {"Empty", "", "''"},
    {"Plain", "eth0", "'eth0'"},
    {"Quote", "it's", "'it'\\''s'"},
    {"OnlyQuotes", "''", "''\\'''\\'''"},
    {"ShellCharactersStayLiteral", "$(reboot);`x`|&\\\n", "'$(reboot);`x`|&\\\n'"},
};

class ShellWordTest : public ::testing::TestWithParam<WordCase> {};

// The quoted word as the text, and as the shell reads it back.
TEST_P(ShellWordTest, IsOneWordThatTheShellReadsBackAsItWas) {
    const WordCase &x = GetParam();
    sl::TextBuilder<256> xText;
    upnp_appendShellWord(xText, x.sWord.c_str());
    EXPECT_EQ(std::string(xText.c_str()), x.sQuoted);
    // Stops here if the quoted word was cut, because a missing closing quote would change the
    // meaning of the command below.
    ASSERT_TRUE(xText.complete());
    sl::TextBuilder<512> xCmd;
    // The word becomes the positional parameters of the shell. The count must be 1, which fails if
    // the word falls apart; printf %s then writes it back without adding a line feed or reading it
    // as a format.
    upnp_appendShellWord(xCmd.append("set -- "), x.sWord.c_str()).append("; [ $# = 1 ] && printf %s \"$1\"");
    FILE *pf = popen(xCmd.c_str(), "r");
    ASSERT_NE(pf, nullptr);
    std::string sBack;
    char ac[64];
    // Reads until fread returns 0 and appends by length, so output longer than the 64-byte buffer
    // is put together from pieces.
    for (size_t n; (n = fread(ac, 1, sizeof ac, pf)) > 0;)
        sBack.append(ac, n);
    // Collects the exit status of the shell, which is not 0 when the count of words was wrong.
    EXPECT_EQ(pclose(pf), 0);
    EXPECT_EQ(sBack, x.sWord);
}

INSTANTIATE_TEST_SUITE_P(Words, ShellWordTest, ::testing::ValuesIn(kWordCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

// A word that does not fit leaves the text marked as cut.
TEST(ShellWordTest, AWordThatDoesNotFitIsKnownCut) {
    // The eight letters and the two quotes need ten characters, more than the builder has room
    // for.
    sl::TextBuilder<8> xText;
    upnp_appendShellWord(xText, "abcdefgh");
    EXPECT_FALSE(xText.complete());
}

}  // namespace
