// SPDX-License-Identifier: MIT
// The module log: threshold, sinks, priorities and the console line.
#include <algorithm>
#include <regex>

#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One statement of each level, in the order CRITICAL, ERROR, INFO, DEBUG.
void logOneOfEach() {
    LOG_CRITICAL("fn_c", "critical %d\n", 1);
    LOG_ERROR("fn_e", "error %s\n", "two");
    LOG_INFO("fn_i", "info\n");
    LOG_DEBUG("fn_d", "debug\n");
}

struct ThresholdCase {
    uint16_t unLevel;
    std::vector<int> vPriorities;  // written, in order
};

const ThresholdCase kThresholdCases[] = {
    {0, {}}, {1, {}}, {2, {2}}, {3, {2, 3}}, {5, {2, 3}}, {6, {2, 3, 6}}, {7, {2, 3, 6, 7}}, {9, {2, 3, 6, 7}},
};

class ThresholdTest : public ModuleTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, LineIsWrittenOnlyAtOrBelowTheLevel) {
    unsl_upnpLogLevel = GetParam().unLevel;
    logOneOfEach();
    std::vector<int> vPriorities;
    for (const fake::SyslogLine &x : host().vSyslog)
        vPriorities.push_back(x.nPriority);
    EXPECT_EQ(vPriorities, GetParam().vPriorities);
}

INSTANTIATE_TEST_SUITE_P(Levels, ThresholdTest, ::testing::ValuesIn(kThresholdCases));

struct SinkCase {
    uint16_t unType;
    bool bSyslog;
    bool bConsole;
};

const SinkCase kSinkCases[] = {
    {0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
    {4, false, false}, {5, true, false}, {6, false, true}, {7, true, true},
};

class SinkTest : public ModuleTest, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(SinkTest, BitsSelectTheSinks) {
    unsl_upnpLogLevel = 7;
    unsl_upnpLogType = GetParam().unType;
    LOG_ERROR("fn", "message\n");
    EXPECT_EQ(host().vSyslog.size(), GetParam().bSyslog ? 1u : 0u);
    EXPECT_EQ(host().sConsole.find("message") != std::string::npos, GetParam().bConsole) << host().sConsole;
    EXPECT_EQ(host().nConsoleFlushes, GetParam().bConsole ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, SinkTest, ::testing::ValuesIn(kSinkCases));

TEST_F(ModuleTest, ValuesAtLoadSendFailuresToTheSystemLogOnly) {
    logOneOfEach();
    EXPECT_EQ(host().sConsole, "");
    ASSERT_THAT(logLines(true),
                ElementsAre(::testing::StartsWith("2 sl_upnp{fn_c, "), ::testing::StartsWith("3 sl_upnp{fn_e, ")));
    EXPECT_THAT(logLines()[1], ::testing::EndsWith("}:error two\n"));
}

struct ConsoleCase {
    uint16_t unLevel;
    const char *pcColour;
    const char *pcName;
};

const ConsoleCase kConsoleCases[] = {
    {2, "\033\\[31m", "CRITICAL"},
    {3, "\033\\[38;5;214m", "ERROR"},
    {6, "\033\\[0m", "INFO"},
    {7, "\033\\[0m", "DEBUG"},
};

class ConsoleTest : public ModuleTest, public ::testing::WithParamInterface<ConsoleCase> {};

// The whole line, with the prefix the statement supplies, the time stamp
// of the clock (23-12-2025 10:00:00 UTC) and the closing sequence.
TEST_P(ConsoleTest, LineHasColourTimeLevelMessageAndReset) {
    unsl_upnpLogLevel = 7;
    unsl_upnpLogType = 3;
    int nLine = __LINE__ + 1;
    UPNP_LOG(GetParam().unLevel, "sl_upnp_notify", "UPNP >> NOTIFY function: ops = %d\n", 16);
    std::string sMessage = "sl_upnp{sl_upnp_notify, " + std::to_string(nLine) + "}:UPNP >> NOTIFY function: ops = 16\n";
    std::regex xLine(std::string("^") + GetParam().pcColour + "<23-12-2025 10:00:00> \\[" + GetParam().pcName +
                     "\\] ([^\033]*)\033\\[0m$");
    std::smatch xMatch;
    ASSERT_TRUE(std::regex_match(host().sConsole, xMatch, xLine)) << host().sConsole;
    EXPECT_EQ(xMatch[1].str(), sMessage);
    ASSERT_EQ(host().vSyslog.size(), 1u);
    EXPECT_EQ(host().vSyslog[0].nPriority, GetParam().unLevel);
    EXPECT_EQ(host().vSyslog[0].sText, sMessage);
}

INSTANTIATE_TEST_SUITE_P(Levels, ConsoleTest, ::testing::ValuesIn(kConsoleCases));

TEST_F(ModuleTest, MessageWithoutLineFeedLeavesTheConsoleLineOpen) {
    unsl_upnpLogLevel = 7;
    unsl_upnpLogType = 2;
    LOG_ERROR("a", "first");
    LOG_ERROR("b", "second\n");
    const std::string &sOut = host().sConsole;
    EXPECT_EQ(std::count(sOut.begin(), sOut.end(), '\n'), 1) << sOut;
    EXPECT_NE(sOut.find("first\033[0m\033[38;5;214m<"), std::string::npos) << sOut;
    EXPECT_EQ(host().nConsoleFlushes, 2);
}

TEST_F(ModuleTest, UnknownLocalTimeGivesAnEmptyTimestampAndTheLineStill) {
    unsl_upnpLogLevel = 7;
    unsl_upnpLogType = 2;
    host().oNow.reset();
    LOG_INFO("fn", "no clock\n");
    EXPECT_EQ(host().sConsole, "\033[0m<> [INFO] sl_upnp{fn, " + std::to_string(__LINE__ - 1) + "}:no clock\n\033[0m");
}

// A router sold now runs past January 2038: on a 32-bit target the clock's
// reading must not wrap (time_t is 64-bit there too).
TEST_F(ModuleTest, TimeStampPast2038) {
    static_assert(sizeof(time_t) >= 8, "a 32-bit time_t ends in January 2038");
    unsl_upnpLogLevel = 7;
    unsl_upnpLogType = 2;
    host().oNow = 2208988800;  // 01-01-2040 00:00:00 UTC
    LOG_INFO("fn", "later\n");
    EXPECT_EQ(host().sConsole.rfind("\033[0m<01-01-2040 00:00:00> [INFO] ", 0), 0u) << host().sConsole;
}

TEST_F(ModuleTest, StatementBelowTheThresholdEvaluatesNoArgument) {
    int nEvaluated = 0;
    auto fnArgument = [&nEvaluated] { return ++nEvaluated; };
    LOG_DEBUG("fn", "%d\n", fnArgument());
    EXPECT_EQ(nEvaluated, 0);
    EXPECT_THAT(host().vSyslog, IsEmpty());
}

}  // namespace
