// SPDX-License-Identifier: MIT
// The shipped module in the reference host, inside the sandbox: the real
// framework library, a database built by the test, and the real file under
// /usr/share/miniupnpd. Tests run with GNU sed and with BusyBox sed.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config_db.h"
#include "dispatch.h"
#include "host_services.h"
#include "module_loader.h"
#include "request.h"
#include "router_values.h"
#include "slhost_lib.h"
#include "test_paths.h"

// Loads the module once, then gives every test a fresh database, host state and set of marker
// files, so that tests can follow one another in one process. A test fills the database through
// setStart or setDb, sends requests through handle, notify or run, and then compares files,
// launches and sent notifications. The requests of one test share xDb and xHost, and their
// notifications gather in vSent. SetUp and TearDown bracket this: tools mounted over and
// allocations counted at the start are undone and compared at the end, so a derived fixture has to
// call both.
inline constexpr const char *kConfFile = paths::kConf;

enum class Sed { Gnu, BusyBox };

// A file that cannot be opened reads as an empty string, the same as an empty file; a test that
// cares about the difference checks with access().
inline std::string readFile(const std::string &sPath) {
    std::ifstream xIn(sPath, std::ios::binary);
    std::ostringstream xOut;
    xOut << xIn.rdbuf();
    return xOut.str();
}

// The names in a folder, in order.
inline std::vector<std::string> folderEntries(const std::string &sDir) {
    std::vector<std::string> v;
    if (DIR *pxDir = opendir(sDir.c_str())) {
        while (struct dirent *pxEntry = readdir(pxDir))
            if (strcmp(pxEntry->d_name, ".") != 0 && strcmp(pxEntry->d_name, "..") != 0)
                v.push_back(pxEntry->d_name);
        closedir(pxDir);
    }
    // readdir gives no fixed order, so the names are sorted and a test can compare the result with
    // a sorted list.
    std::sort(v.begin(), v.end());
    return v;
}

// The stream closes on return, so the text is in the file before the module starts a command that
// reads it. An existing file keeps its mode.
inline void writeFile(const std::string &sPath, const std::string &sText) {
    std::ofstream xOut(sPath, std::ios::binary | std::ios::trunc);
    xOut << sText;
}

// Together with the tuple overload below, this lets SetUp read the tool from either shape of
// parameter, a plain Sed or a tuple that begins with one.
inline Sed toolOf(Sed eSed) {
    return eSed;
}
template <class T>
Sed toolOf(const std::tuple<Sed, T> &xParam) {
    return std::get<0>(xParam);
}

// The test's parameter names the tools, alone or with a case of its own.
template <class Param>
class ModuleFixtureOf : public ::testing::TestWithParam<Param> {
  public:
    // The variable must be set, because a std::string cannot be built from a null pointer.
    static std::string scratch() { return std::getenv("SL_SANDBOX_SCRATCH"); }

  protected:
    void SetUp() override {
        // Static, so the module stays loaded from test to test; each instantiation of this
        // template has its own copy and loads it on its first test.
        static slhost::LoadedModule xModule;
        if (xModule.pfnHandler == nullptr) {
            std::string sError;
            ASSERT_TRUE(slhost::loadModule(SL_MODULE_PATH, &xModule, &sError)) << sError;
        }
        pxModule = &xModule;
        if (toolOf(this->GetParam()) == Sed::BusyBox)
            bindBusyBox();
        // Marker files outlive a test in the scratch folder. An old "launches" would add lines to
        // this test's list, and an old "launch-exit" or "launch-hang" would change how its launch
        // ends.
        std::remove((scratch() + "/launches").c_str());
        std::remove((scratch() + "/launch-exit").c_str());
        std::remove((scratch() + "/launch-hang").c_str());
        xHost = slhost::HostServices{};
        xHost.pxDb = &xDb;
        // Assigning a new database keeps the object's address, so the pointer just stored in xHost
        // stays valid.
        xDb = slhost::ConfigDb{};
        // Counted last, so that what loading and resetting allocate is not charged to the test.
        unBlocksBefore = help_liveBlocks(nullptr, nullptr);
    }

    void TearDown() override {
        // The count is compared with the one from SetUp rather than with zero: blocks that existed
        // before the test are not its own.
        EXPECT_EQ(help_liveBlocks(nullptr, nullptr), unBlocksBefore) << "the module left lists allocated";
        EXPECT_EQ(help_badReleases(), 0u);
        // The tools have to be uncovered here, or a later GNU sed test in the same process would
        // run BusyBox. MNT_DETACH lets the unmount succeed while a tool is still in use.
        for (const std::string &sTool : vBound)
            umount2(sTool.c_str(), MNT_DETACH);
        vBound.clear();
    }

    // Commands run with a fixed PATH, so BusyBox's applets are mounted over
    // the tools the module's command lines use (this mount namespace only).
    void bindBusyBox() {
        for (const char *pcTool : {"sed", "cat", "grep", "cmp", "cp", "mv", "mktemp", "rm"}) {
            std::string sTool = std::string("/usr/bin/") + pcTool;
            // A bind mount needs an existing target, so a tool that is not in /usr/bin is looked
            // for in /bin. BusyBox picks its applet from the name it is called by, so the one
            // binary serves for all of these tools.
            if (access(sTool.c_str(), X_OK) != 0)
                sTool = std::string("/bin/") + pcTool;
            ASSERT_EQ(mount("/bin/busybox", sTool.c_str(), nullptr, MS_BIND, nullptr), 0) << sTool;
            // Recorded one by one, after each mount succeeds: if a later one fails, TearDown still
            // undoes those before it.
            vBound.push_back(sTool);
        }
    }

    void setDb(const std::string &sPath, const std::string &sValue) { ASSERT_TRUE(xDb.set(sPath, sValue)); }

    void setStart(const char *pcWan, const char *pcLan, const char *pcAddr, const char *pcMask) {
        router::setStartValues(xDb, pcWan, pcLan, pcAddr, pcMask);
    }

    // One request's round trip through the host core, as slhost makes it.
    int32_t run(const slhost::Request &xRequest) {
        // The dispatcher lives for one request. What carries over to the next one is in the module
        // itself, xHost and xDb.
        slhost::Dispatcher xDispatcher(*pxModule, xHost, 7);
        slhost::RequestResult xResult = xDispatcher.run(xRequest);
        EXPECT_FALSE(xResult.bHostFailed) << xResult.sError;
        // Appended, not replaced, so a test sees the notifications of all its requests in the
        // order they were sent.
        vSent.insert(vSent.end(), xResult.vSent.begin(), xResult.vSent.end());
        return xResult.nStatus;
    }

    int32_t handle(uint32_t unOps) {
        switch (unOps) {
            case SL_OP_INIT:
                return run(slhost::simpleRequest(slhost::RequestKind::Init));
            case SL_OP_UNINIT:
                return run(slhost::simpleRequest(slhost::RequestKind::Uninit));
            case SL_OP_GET:
                return run(slhost::simpleRequest(slhost::RequestKind::Get));
            default:
                ADD_FAILURE() << "the fixture sends init, uninit and get, not the operation " << unOps;
                return SL_STATUS_FAILED;
        }
    }

    int32_t notify(uint32_t unId, const std::vector<std::pair<std::string, std::string>> &vParams) {
        return run(slhost::notifyRequest(unId, vParams));
    }

    static std::vector<std::string> launches() {
        std::vector<std::string> v;
        std::istringstream xIn(readFile(scratch() + "/launches"));
        for (std::string s; std::getline(xIn, s);)
            v.push_back(s);
        return v;
    }

    // Gives one string for each parameter, such as "155 enable=true". A notification with two
    // parameters gives two strings, one without parameters gives none.
    std::vector<std::string> sentValues() const {
        std::vector<std::string> v;
        for (const slhost::SentNotification &x : vSent)
            for (const auto &[sName, sValue] : x.vParams)
                v.push_back(std::to_string(x.unId) + " " + sName + "=" + sValue);
        return v;
    }

    slhost::LoadedModule *pxModule = nullptr;
    slhost::ConfigDb xDb;
    slhost::HostServices xHost;  // the host state its requests are served from
    // Needs no reset in SetUp, because GoogleTest builds a new fixture object for each test.
    std::vector<slhost::SentNotification> vSent;
    uint32_t unBlocksBefore = 0;
    std::vector<std::string> vBound;
};

using ModuleFixture = ModuleFixtureOf<Sed>;

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite.
inline std::string sedName(const ::testing::TestParamInfo<Sed> &xInfo) {
    return xInfo.param == Sed::Gnu ? "GnuSed" : "BusyBoxSed";
}
