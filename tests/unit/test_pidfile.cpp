// SPDX-License-Identifier: MIT
// The pid file a launch finds: a stale one goes, a running daemon's stays,
// and what is no regular file holds the launch back.
#include <optional>
#include <string>

#include "daemon.h"
#include "module_test.h"

using ::testing::ElementsAre;

namespace {

// Before a launch, a pid file that names no running miniupnpd goes; one
// that names a running daemon stays, so that the daemon refuses a duplicate.
struct PidFileCase {
    const char *pcName;
    std::optional<fake::File> oPidFile;
    const char *pcComm;  // /proc/123/comm; null: no such process
    const char *pcStat;
    bool bRemoved;
    bool bLaunched = true;
};

const PidFileCase kPidFileCases[] = {
    {"None", std::nullopt, nullptr, nullptr, false},
    {"ARunningDaemon", fake::File{true, "123\n", false}, "miniupnpd\n", "123 (miniupnpd) S 1 1", false},
    {"BlanksAroundTheNumber", fake::File{true, " 123 \r\n", false}, "miniupnpd\n", "123 (miniupnpd) R 1 1", false},
    {"AZombie", fake::File{true, "123\n", false}, "miniupnpd\n", "123 (miniupnpd) Z 1 1", true},
    {"AGoneProcess", fake::File{true, "123\n", false}, nullptr, nullptr, true},
    {"AReusedPid", fake::File{true, "123\n", false}, "sleep\n", "123 (sleep) S 1 1", true},
    {"NoNumber", fake::File{true, "pid\n", false}, nullptr, nullptr, true},
    {"Empty", fake::File{true, "", false}, nullptr, nullptr, true},
    // A folder, a FIFO or a device would hold the daemon in its check for
    // a running copy of itself: no launch, and the launch fails.
    {"NoRegularFile", fake::File{false, "", false}, nullptr, nullptr, false, false},
    {"Unreadable", fake::File{true, "123\n", true}, nullptr, nullptr, false},
};

class PidFileTest : public ModuleTest, public ::testing::WithParamInterface<PidFileCase> {};

TEST_P(PidFileTest, ALaunchFindsNoStalePidFile) {
    const PidFileCase &xCase = GetParam();
    unsl_upnpLogLevel = 3;
    if (xCase.oPidFile)
        host().mFiles[paths::kPidFile] = *xCase.oPidFile;
    if (xCase.pcComm != nullptr) {
        host().mFiles["/proc/123/comm"].sText = xCase.pcComm;
        host().mFiles["/proc/123/stat"].sText = xCase.pcStat;
    }
    EXPECT_EQ(upnp_launchDaemon("op"), xCase.bLaunched ? 0 : -1);
    Actions vWant;
    if (xCase.bRemoved)
        vWant.push_back(std::string("unlink ") + paths::kPidFile);
    if (xCase.bLaunched)
        vWant.push_back(kLaunch);
    EXPECT_EQ(host().actions(), vWant);
    if (!xCase.bLaunched) {
        EXPECT_THAT(logMessages(), ElementsAre("3 op: /var/run/miniupnpd.pid is not a regular file\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PidFileTest, ::testing::ValuesIn(kPidFileCases),
                         [](const auto &x) { return std::string(x.param.pcName); });

}  // namespace
