// SPDX-License-Identifier: MIT
// Fixture for the module's unit tests: a fresh recording host and the
// module's globals as at load, and after each test a check that every list
// the module made was released exactly once and none of the request's.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers.h"
#include "command_lines.h"
#include "entry.h"
#include "fake_host.h"
#include "fake_kernel.h"
#include "host.h"
#include "log.h"
#include "request.h"
#include "test_paths.h"

using paths::kConf;
inline constexpr const char *kWanPath = paths::kWanObject;
inline constexpr const char *kLanPath = paths::kLanObject;
inline constexpr const char *kAddrPath = paths::kAddrObject;

inline std::string sedLine(const std::string &sKey, const std::string &sValue) {
    return "spawn " + commands::setLine(sKey, sValue);
}
inline std::string sedAllow(const std::string &sRule) {
    return "spawn " + commands::allowRule(sRule);
}
inline const std::string kLaunch = "spawn " + paths::kLaunchLine;
inline const std::string kSendTrue = "notify 155 reserved=0 mode=1 enable=true";
inline const std::string kSendFalse = "notify 155 reserved=0 mode=1 enable=false";
inline const std::string kKill = "kill miniupnpd 9";
inline const std::string kRemovePidFile = std::string("unlink ") + paths::kPidFile;

using Actions = std::vector<std::string>;
// Several runs of actions, one after the other.
inline Actions seq(std::initializer_list<Actions> lRuns) {
    Actions v;
    for (const Actions &x : lRuns)
        v.insert(v.end(), x.begin(), x.end());
    return v;
}
// The daemon's chains of the fake's nftables router, emptied.
inline const Actions kFlushNft = {"flush inet filter miniupnpd", "flush inet filter prerouting_miniupnpd",
                                  "flush inet filter postrouting_miniupnpd"};
// A successful kill and what follows it on that router: the chains
// emptied, the pid file removed.
inline const Actions kKilled = seq({{kKill}, kFlushNft, {kRemovePidFile}});
// 1572 and 1296 bytes on the router; the records are wider with 8-byte
// pointers.
inline const std::string kAllocObj = "calloc 1x" + std::to_string(sizeof(ObjList));
inline const std::string kAllocParam = "calloc 1x" + std::to_string(sizeof(ParamList));

// The module's log values as its objects hold them at load, taken before
// any test changes them: each test starts from those, not from copies.
inline const uint16_t kLogLevelAtLoad = unsl_upnpLogLevel;
inline const uint16_t kLogTypeAtLoad = unsl_upnpLogType;

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        unsl_upnpLogLevel = kLogLevelAtLoad;
        unsl_upnpLogType = kLogTypeAtLoad;
        pxSlToCall = &host().xTable;
    }

    void TearDown() override {
        EXPECT_EQ(host().nBadReleases, 0) << "a list was released twice or was never made";
        EXPECT_EQ(host().nRequestReleases, 0) << "a list of the request was released";
        EXPECT_THAT(host().leaks(vKept), ::testing::IsEmpty());
        fake::reset();
    }

    static fake::Host &host() { return fake::host(); }

    // Logs everything to the system log, so that tests can read the lines.
    static void logAll() {
        unsl_upnpLogLevel = 7;
        unsl_upnpLogType = 1;
    }

    static void setStartValues(const char *pcWan, const char *pcLan, const char *pcAddr, const char *pcMask) {
        host().mDbValues[fake::dbKey(kWanPath, "ConnectionName")] = pcWan;
        host().mDbValues[fake::dbKey(kLanPath, "Name")] = pcLan;
        host().mDbValues[fake::dbKey(kAddrPath, "IPAddress")] = pcAddr;
        host().mDbValues[fake::dbKey(kAddrPath, "SubnetMask")] = pcMask;
    }

    static int32_t handle(SlRequest &xRequest) {
        sl_upnp_handler(&host().xTable, &xRequest);
        return xRequest.nStatus;
    }

    static SlRequest request(uint32_t unOps) { return request::make(unOps); }

    // The system-log texts, in order; with bWithLevel each is prefixed
    // with its priority and a blank.
    static std::vector<std::string> logLines(bool bWithLevel = false) {
        std::vector<std::string> v;
        for (const fake::SyslogLine &x : host().vSyslog)
            v.push_back(bWithLevel ? std::to_string(x.nPriority) + " " + x.sText : x.sText);
        return v;
    }

    // The log lines with their "sl_upnp{fn, line}:" prefix cut down to the
    // function name, so that tests do not depend on source lines.
    static std::vector<std::string> logMessages() {
        std::vector<std::string> v;
        for (const fake::SyslogLine &x : host().vSyslog) {
            std::string s = x.sText;
            size_t unComma = s.find(", ");
            size_t unClose = s.find("}:");
            if (s.rfind("sl_upnp{", 0) == 0 && unComma != std::string::npos && unClose != std::string::npos)
                s = std::to_string(x.nPriority) + " " + s.substr(8, unComma - 8) + ": " + s.substr(unClose + 2);
            v.push_back(s);
        }
        return v;
    }

    std::vector<const void *> vKept;  // lists the module leaves with the request
};
