// SPDX-License-Identifier: MIT
// The command runner: what counts as a command that succeeded.
#include "command.h"
#include "daemon.h"
#include "module_test.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct RunCase {
    fake::SpawnOutcome xOutcome;
    int32_t nResult;
    const char *pcLine;  // logged after "3 op: "; null: nothing
};

// Only a started command with exit status 0 succeeds: 127 (no such
// program), 1 and 2 (a tool or the daemon refusing its input) are failures.
const RunCase kRunCases[] = {
    {{0, 0}, 0, nullptr},
    {{0, 1}, -1, "Command Failed :[Cmd:true Exit Status:1]"},
    {{0, 2}, -1, "Command Failed :[Cmd:true Exit Status:2]"},
    {{0, 127}, -1, "Command Failed :[Cmd:true Exit Status:127]"},
    {{0, 128}, -1, "Command Failed :[Cmd:true Exit Status:128]"},
    {{0, 255}, -1, "Command Failed :[Cmd:true Exit Status:255]"},
    {{0, -1}, -1, "Command Failed :[Cmd:true Exit Status:-1]"},
    {{-1, 0}, -1, "Spwaning Error :[true]"},
    {{5, 0}, -1, "Spwaning Error :[true]"},
};

class RunCmdTest : public ModuleTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunCmdTest, OutcomeAndLine) {
    host().fnSpawn = [](const std::string &) { return GetParam().xOutcome; };
    EXPECT_EQ(upnp_runCmd("op", "true"), GetParam().nResult);
    EXPECT_THAT(host().vEvents, ElementsAre("spawn true"));
    if (GetParam().pcLine == nullptr)
        EXPECT_THAT(logMessages(), IsEmpty());
    else
        EXPECT_THAT(logMessages(), ElementsAre(std::string("3 op: ") + GetParam().pcLine));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RunCmdTest, ::testing::ValuesIn(kRunCases));

TEST_F(ModuleTest, SpawnLeftAtMinusOneCountsAsFailure) {
    host().fnSpawn = [](const std::string &) { return fake::SpawnOutcome{0, -1}; };
    EXPECT_EQ(upnp_launchDaemon("op"), -1);
    EXPECT_THAT(host().vEvents, ::testing::Not(::testing::Contains("spawn-misuse")));
}
}  // namespace
