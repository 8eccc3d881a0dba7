// SPDX-License-Identifier: MIT
// slhost as a firmware engineer uses it: the command line, the trace and
// JSON forms, the sandbox and the kill guard, and a clear line with status 2
// for every kind of bad use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "config_db.h"
#include "host_program_helpers.h"
#include "json.h"
#include "requests.h"
#include "sl_module.h"
#include "slhost_lib.h"
#include "test_paths.h"

using ::testing::HasSubstr;
using ::testing::Not;

using namespace host_test;

namespace {

// ---- the shipped module's own state at load ----

// The built libupnp.so, loaded fresh (a copy of its own, so that nothing
// this process did before touches it): its log values before the host is
// asked, and no call table yet.
TEST(ShippedModule, StateAtLoad) {
    std::string sCopy = writeFile("fresh-libupnp.so", readAll(SL_MODULE));
    // The framework functions it imports, from this process's libslhost,
    // made visible to it as a host makes them.
    Dl_info xLib{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&help_liveBlocks), &xLib), 0);
    ASSERT_NE(dlopen(xLib.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr) << dlerror();
    void *pvHandle = dlopen(sCopy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pvHandle, nullptr) << dlerror();
    const auto *punLevel = static_cast<const uint16_t *>(dlsym(pvHandle, "unsl_upnpLogLevel"));
    const auto *punType = static_cast<const uint16_t *>(dlsym(pvHandle, "unsl_upnpLogType"));
    const auto *ppxTable = static_cast<SlCallTable *const *>(dlsym(pvHandle, "pxSlToCall"));
    ASSERT_NE(punLevel, nullptr);
    ASSERT_NE(punType, nullptr);
    ASSERT_NE(ppxTable, nullptr);
    EXPECT_EQ(*punLevel, 5u);  // none of the levels: CRITICAL and ERROR pass
    EXPECT_EQ(*punType, 1u);   // the system log
    EXPECT_EQ(*ppxTable, nullptr);
    dlclose(pvHandle);
}

// ---- the command line ----

struct CliCase {
    const char *pcArgs;
    int nStatus;
    const char *pcOutput;
};

const CliCase kCliCases[] = {
    {"--help", 0, "usage: slhost"},
    {"-h", 0, "usage: slhost"},
    {"help", 0, "--script FILE"},
    {"--version", 0, "slhost " SL_VERSION "\n"},
    {"-V", 0, "slhost " SL_VERSION "\n"},
    {"", 2, "usage: slhost"},
    {"--db", 2, "--db needs a value"},
    {"--frob MODULE get", 2, "unknown option --frob"},
    {"--log-setting x MODULE get", 2, "--log-setting needs a number"},
    {"--command-timeout 0 MODULE get", 2, "--command-timeout needs seconds"},
    {"MODULE", 2, "no request given"},
    {"info", 2, "info takes one module"},
    {"info a b", 2, "info takes one module"},
    {"MODULE frobnicate", 2, "unknown request: frobnicate"},
    {"MODULE set", 2, "set needs PATH=VALUE"},
    {"MODULE set Enable", 2, "set needs PATH=VALUE"},
    {"MODULE set 'Device.UPnP.Enable=a\nb'", 2, "set Device.UPnP.Enable: the value holds a line break"},
    {"MODULE get 'Device;X'", 2, "get takes object paths"},
    {"MODULE notify", 2, "notify needs a notification"},
    {"MODULE notify wan-up colour=red", 2, "notify wan-up carries no parameter colour"},
    {"MODULE notify 73 novalue", 2, "expected name=value"},
    {"MODULE notify up", 2, "unknown notification: up"},
    {"--db /no/such.db MODULE get", 3, "/no/such.db: cannot be read"},
    {"--script /no/such.script MODULE", 2, "/no/such.script: cannot be read"},
    {"--script DIR/ok.script MODULE init", 2, "not both"},
    {"--script DIR/open.script MODULE", 2, "open.script:2: a ' is left open"},
    // A line is a request, and an error names its line.
    {"--script DIR/split.script MODULE", 2, "split.script:2: unknown request: Device.UPnP"},
    {"--script DIR/two.script MODULE", 2, "two.script:2: one request a line (this one holds 2)"},
    {"--script DIR/ok.script STATICTABLES", 0, "> notify 124\n  nStatus 0\n> notify 74 a=b c\n  nStatus 0\n"},
    {"--frob MODULE get", 2, "unknown option --frob\nTry 'slhost --help'\n"},
    {"--help", 0, "3  the host failed"},
    {"libc.so.6 get", 2, "cannot load ./libc.so.6"},
    {"/no/such/module.so get", 2, "cannot load /no/such/module.so"},
    // Every request gives 0: 0. One does not: 1, and the last line says which.
    {"--db DIR/cli.db MODULE notify 124 notify 74 a=b", 0, "  nStatus 0\n"},
    {"--db DIR/cli.db MODULE notify 124 get", 1, "slhost: 1 of 2 requests did not give nStatus 0: get (-1)\n"},
    {"--db=DIR/cli.db MODULE get Device.UPnP", 1, "Enable [id 3] = false"},
    {"MODULE --db DIR/cli.db --log-setting 72 get", 1, "[DEBUG] sl_upnp{sl_upnp_get, "},
    {"--db DIR/cli.db MODULE -- get", 1, "  nStatus -1\n"},
    {"--db DIR/cli.db --script DIR/ok.script MODULE", 0, "> notify 124\n  nStatus 0\n> notify 74 a=b c\n"},
    {"--script - --db DIR/cli.db MODULE < DIR/ok.script", 0, "> notify 74 a=b c\n"},
    // What slhost prints escapes control bytes.
    {"MODULE notify 74 'x=\x1b]0;title\x07' get Device.UPnP", 1, "> notify 74 x=\\x1b]0;title\\x07\n"},
};

class CliTest : public ::testing::TestWithParam<CliCase> {
  protected:
    static void SetUpTestSuite() {
        writeFile("cli.db", "Device.UPnP.Enable[3] = false\n");
        writeFile("ok.script", "# requests\nnotify 124\n\n  notify 74 'a=b c'  # the value holds a blank\n");
        writeFile("open.script", "notify 124\nnotify 74 'a=b\n");
        writeFile("split.script", "get\nDevice.UPnP\n");
        writeFile("two.script", "init\ninit uninit\n");
    }
};

TEST_P(CliTest, StatusAndOutput) {
    Outcome xRun = runSlhost(expand(GetParam().pcArgs));
    EXPECT_EQ(xRun.nStatus, GetParam().nStatus) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr(GetParam().pcOutput));
}

INSTANTIATE_TEST_SUITE_P(Uses, CliTest, ::testing::ValuesIn(kCliCases));

TEST(HostProgram, ABareModuleNameIsTakenFromTheCurrentFolder) {
    std::string sFolder = kDir + "/bare";
    ASSERT_EQ(0, std::system(("rm -rf " + sFolder + " && mkdir -p " + sFolder + " && cp " SL_MODULE " " + sFolder +
                              "/libmine.so")
                                 .c_str()));
    Outcome xRun = shell("cd " + sFolder + " && " SL_SLHOST " info libmine.so");
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("module: sl_upnp\n"));
}

TEST(HostProgram, InfoShowsTheDescriptor) {
    Outcome xRun = runSlhost(expand("info MODULE"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("module: sl_upnp\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("words: [4]=11 [8]=0 [28]=0 [32]=0 [36]=0 [40]=0 [52]=0\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("supported (10):\n  Device.UPnP\n  Device.UPnP.Device\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("depends: 0\nnotify (4): 124 73 74 90\n"));
}

TEST(HostProgram, TooLongValueIsBadUseAndNothingRuns) {
    Outcome xRun = runSlhost(expand("MODULE get set Device.UPnP.Enable=" + std::string(1024, 'x')));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr("too long for its field"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> get")));
}

TEST(HostProgram, MalformedDatabaseRunsNothing) {
    std::string sPath = writeFile("broken.db", "Device.UPnP.Enable true\n");
    Outcome xRun = runSlhost("--db " + sPath + " " + expand("MODULE get"));
    EXPECT_EQ(xRun.nStatus, 2);
    EXPECT_THAT(xRun.sOut, HasSubstr(sPath + ":1:"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> get")));
}

TEST(HostProgram, SlotsTheHostDoesNotServeAnswerMinusOne) {
    Outcome xRun = runSlhost(expand("--trace CALLSSLOTS init"));
    EXPECT_EQ(xRun.nStatus, 1) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("slot 2 is not served by slhost"));
    EXPECT_THAT(xRun.sOut, HasSubstr("slot 20 is not served by slhost"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus -2\n"));
}

// ---- the JSON stream, read as a strict consumer reads it ----

// slhost's standard output through the strict reader; what slhost wrote
// to standard error in sErr.
struct Stream {
    int nReader;
    std::string sKinds, sErr;
};

// The database of the stream's requests, written by each test that reads
// it (the suites of other files' cases may run later).
std::string streamDb() {
    return writeFile("stream.db", "Device.UPnP.Enable[3] = false\n");
}

Stream strictly(const std::string &sArgs) {
    static int nCalls = 0;
    std::string sErr = kDir + "/stream-" + std::to_string(++nCalls) + ".err";
    Outcome xRun =
        shell(kSlhost + " " + expand(sArgs) + " 2>" + sErr + " | python3 " + SL_TEST_SOURCE_DIR "/strict_json.py");
    return {xRun.nStatus, xRun.sOut, readAll(sErr)};
}

TEST(JsonStream, HoldsObjectsOnlyWhateverTheModulePrints) {
    Stream x = strictly("--json --db " + streamDb() + " CALLSECHO init get Device.UPnP");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    EXPECT_EQ(x.sKinds,
              "event spawn \"echo hello from a command\"\nrequest \"init\" 0\nevent spawn \"echo hello from a "
              "command\"\nrequest \"get Device.UPnP\" 0\nsummary 2\n");
    EXPECT_THAT(x.sErr, HasSubstr("hello from a command\n"));
    EXPECT_THAT(x.sErr, HasSubstr("hello from the module\n"));
}

TEST(JsonStream, ACrashIsItsLastObject) {
    Stream x = strictly("--json CRASHHANDLER init");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    EXPECT_THAT(x.sKinds,
                ::testing::MatchesRegex("event spawn \"echo hello from a command\"\ncrash SIG(SEGV|ABRT) \"init\"\n"));
}

TEST(JsonStream, TheBoundAndTheLeftoversNameTheirRequest) {
    Stream xBound = strictly("--json --request-timeout 1 HANGSENTRY init");
    EXPECT_EQ(xBound.nReader, 0) << xBound.sKinds;
    EXPECT_EQ(xBound.sKinds, "timeout \"init\"\n");
    Stream xLeft = strictly("--json LEAVESCHILD init");
    EXPECT_EQ(xLeft.nReader, 0) << xLeft.sKinds;
    EXPECT_EQ(xLeft.sKinds, "request \"init\" 0\nleft \"init\"\nsummary 1\n");
    EXPECT_EQ(sleepers(), 0);
}

// What the module prints comes before what its command prints, piped too.
TEST(Output, TheModulesLinesComeBeforeItsCommands) {
    Outcome xRun = runSlhost(expand("PRINTSFIRST init | cat"));
    size_t unFirst = xRun.sOut.find("first, from the module"), unSecond = xRun.sOut.find("second, from a command");
    ASSERT_NE(unFirst, std::string::npos) << xRun.sOut;
    ASSERT_NE(unSecond, std::string::npos) << xRun.sOut;
    EXPECT_LT(unFirst, unSecond) << xRun.sOut;
}

// SIGTERM, SIGINT or SIGHUP to slhost while the module's command runs:
// the command and the module are ended, the line says what was
// interrupted and what it ran, and slhost exits with 128 + the signal.
class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, EndsTheCommandAndSaysWhatWasInterrupted) {
    const int nSignal = GetParam();
    std::string sOut = kDir + "/interrupt-" + std::to_string(nSignal) + ".out";
    std::string sCmd = "exec " + expand(SL_SLHOST " --json HANGSCOMMAND init") + " >" + sOut + " 2>&1";
    pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
        setenv("ASAN_OPTIONS", "abort_on_error=1", 0);
        execl("/bin/sh", "sh", "-c", sCmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && sleepers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sleepers(), 1) << readAll(sOut);
    kill(nPid, nSignal);
    int nWait = 0;
    ASSERT_EQ(waitpid(nPid, &nWait, 0), nPid);
    ASSERT_TRUE(WIFEXITED(nWait));
    EXPECT_EQ(WEXITSTATUS(nWait), 128 + nSignal);
    EXPECT_EQ(sleepers(), 0);
    std::string sText = readAll(sOut);
    EXPECT_THAT(sText, HasSubstr("\"interrupted\":{\"signal\":" + std::to_string(nSignal)));
    EXPECT_THAT(sText, HasSubstr("\"request\":\"init\",\"ran\":[],\"running\":\"sleep 100\""));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(JsonStream, AListThePrinterWritesStaysOutOfIt) {
    Stream x = strictly("--json --db " + streamDb() + " MODULE --log-setting 72 get Device.UPnP");
    EXPECT_EQ(x.nReader, 0) << x.sKinds;
    EXPECT_THAT(x.sKinds, HasSubstr("summary 1\n"));
    EXPECT_THAT(x.sErr, HasSubstr("object Device.UPnP.\n  Enable [id 3] = false\n"));
}

// Whatever is not well-formed UTF-8 shows as \xHH, in text and JSON alike.
struct Utf8Case {
    const char *pcBytes;
    const char *pcShown;
};

const Utf8Case kUtf8[] = {
    {"\xF8\x80\x80", "\\xf8\\x80\\x80"},                                 // no lead byte past F4
    {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                                 // a surrogate
    {"\xE0\x80\x80", "\\xe0\\x80\\x80"},                                 // an overlong form
    {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                        // past U+10FFFF
    {"\xC2\x80", "\\xc2\\x80"},                                          // a C1 control
    {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},  // whole characters as they are
};

TEST(Utf8, BrokenSequencesAreShownByteByByte) {
    for (const Utf8Case &x : kUtf8) {
        std::string sScript = writeFile("utf8.script", std::string("notify 74 'x=") + x.pcBytes + "'\n");
        Outcome xText = runSlhost(expand("--script " + sScript + " STATICTABLES"));
        EXPECT_THAT(xText.sOut, HasSubstr(std::string("> notify 74 x=") + x.pcShown + "\n")) << x.pcShown;
        // JSON gives the exact text where it is well-formed, U+FFFD for
        // each bad sequence, as a strict decoder replaces them.
        Stream xJson = strictly("--json --script " + sScript + " STATICTABLES");
        EXPECT_EQ(xJson.nReader, 0) << xJson.sKinds;
        std::string sWant = writeFile("utf8.want", std::string("notify 74 x=") + x.pcBytes);
        Outcome xWant = shell(
            "python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1], \"rb\").read()"
            ".decode(\"utf-8\", \"replace\")))' " +
            sWant);
        EXPECT_THAT(xJson.sKinds, HasSubstr("request " + xWant.sOut.substr(0, xWant.sOut.size() - 1) + " 0"))
            << x.pcShown;
    }
}

// A value comes back exactly: a well-formed one as its JSON string (no
// second decoder), another with its bytes in "hex" beside the U+FFFD form.
TEST(JsonStream, ValuesComeBackByteForByte) {
    const std::string kValues[] = {"C:\\temp caf\xC3\xA9", "C:\\temp caf\xC3\xA9 \xFF",
                                   "\"quoted\" \xF0\x9F\x98\x80 \xE2\x82 \xE0\x80"};
    for (const std::string &sValue : kValues) {
        std::string sDb = writeFile("exact.db", "Device.Test.Value = " + sValue + "\n");
        std::string sWant = writeFile("exact.want", sValue);
        std::string sCheck =
            writeFile("exact.py",
                      "import json, sys\n"
                      "want = open(sys.argv[1], 'rb').read()\n"
                      "for line in sys.stdin.buffer.read().split(b'\\n'):\n"
                      "    if b'\"objects\"' not in line: continue\n"
                      "    param = json.loads(line.decode('utf-8', 'strict'))['objects'][0]['params'][0]\n"
                      "    got = bytes.fromhex(param['hex']) if 'hex' in param else param['value'].encode()\n"
                      "    text = want.decode('utf-8', 'replace')\n"
                      "    sys.exit(0 if got == want and param['value'] == text and\n"
                      "             ('hex' in param) == (text.encode() != want) else 1)\n"
                      "sys.exit(2)\n");
        Outcome xRun = shell(kSlhost + " --json --db " + sDb + " " + expand("STATICTABLES get Device.Test") +
                             " 2>/dev/null | python3 " + sCheck + " " + sWant);
        EXPECT_EQ(xRun.nStatus, 0) << sValue << "\n" << xRun.sOut;
    }
}

// ---- exit statuses ----

TEST(ExitStatus, AHostFailureIsThreeAndTheSummaryCountsWhatRan) {
    std::string sDir = kDir + "/readonly";
    mkdir(sDir.c_str(), 0755);
    if (geteuid() != 0 || mount("slhost-test", sDir.c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "needs a mount of its own (root, in the test's sandbox)";
    std::ofstream(sDir + "/x.db") << "Device.X.Y = 0\n";
    ASSERT_EQ(mount(nullptr, sDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Stream x = strictly("--json --db " + sDir + "/x.db STATICTABLES init set Device.X.Y=1 init");
    Outcome xText = runSlhost(expand("--db " + sDir + "/x.db STATICTABLES init set Device.X.Y=1 init"));
    umount(sDir.c_str());
    EXPECT_EQ(x.sKinds, "request \"init\" 0\nrequest \"set Device.X.Y=1\" host_error\nsummary 1\n");
    EXPECT_EQ(xText.nStatus, 3) << xText.sOut;
    EXPECT_THAT(xText.sOut, HasSubstr("host failed: " + sDir + "/x.db: not written"));
}

// ---- the trace ----

// A whole INIT with the stand-in daemon of the sandbox this test runs in.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr)
            GTEST_SKIP() << "INIT edits the daemon's file: only in the sandbox";
        sDb = writeFile("trace.db",
                        "Device.UPnP.Enable[3] = true\n"
                        "Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName = wan0\n"
                        "Device.IP.Interface.1.Name = br-lan\n"
                        "Device.IP.Interface.1.IPv4Address.1.IPAddress = 192.168.10.1\n"
                        "Device.IP.Interface.1.IPv4Address.1.SubnetMask = 255.255.255.0\n");
        std::ofstream(paths::kConf) << "ext_ifname=eth0\nlistening_ip=br0\nallow 1024-65535 10.0.0.0/8 1024-65535\n";
    }
    std::string sDb;
};

TEST_F(TraceTest, JsonOfAWholeInitParses) {
    Outcome xRun = runSlhost("--json --db " + sDb + " " SL_MODULE " init");
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    std::istringstream xIn(xRun.sOut);
    std::vector<json::Value> vLines;
    for (std::string sLine; std::getline(xIn, sLine);) {
        json::Value x;
        ASSERT_TRUE(json::parse(sLine, &x)) << "not JSON: " << sLine;
        vLines.push_back(x);
    }
    std::vector<std::string> vKinds;
    // The module's own list heads (made through the header) and the
    // records the library links into them, each released.
    int nAlloc = 0, nRelease = 0, nHeads = 0;
    for (const json::Value &x : vLines) {
        std::string sEvent = x["event"].s;
        if (sEvent == "list") {
            (x["action"].s == "alloc" ? nAlloc : nRelease) += 1;
            nHeads += x["action"].s == "alloc" && x["file"].s.find("help_objlist.h") != std::string::npos;
            EXPECT_GT(x["line"].i(), 0);
            continue;
        }
        vKinds.push_back(sEvent.empty() ? (x.has("request") ? "request" : "summary") : sEvent);
    }
    EXPECT_EQ(nHeads, 6);
    EXPECT_EQ(nAlloc, nRelease);
    EXPECT_EQ(vKinds, (std::vector<std::string>{"db", "db", "spawn", "db", "spawn", "db", "db", "spawn", "notify",
                                                "spawn", "request", "summary"}));
    const json::Value *pxSwitch = nullptr;  // the first read
    for (const json::Value &x : vLines)
        if (pxSwitch == nullptr && x["event"].s == "db")
            pxSwitch = &x;
    ASSERT_NE(pxSwitch, nullptr);
    const json::Value &xSwitch = *pxSwitch;
    EXPECT_EQ(xSwitch["object"].s, "Device.UPnP");
    EXPECT_EQ(xSwitch["param"].eKind, json::Value::Kind::Null);
    EXPECT_EQ(xSwitch["status"].i(), 0);
    ASSERT_EQ(xSwitch["values"].v.size(), 1u);
    EXPECT_EQ(xSwitch["values"].v[0]["name"].s, "Enable");
    EXPECT_EQ(xSwitch["values"].v[0]["id"].i(), 3);
    EXPECT_EQ(xSwitch["values"].v[0]["value"].s, "true");
    for (const json::Value &x : vLines) {
        if (x["event"].s == "db" && x["param"].s == "ConnectionName") {
            ASSERT_EQ(x["values"].v.size(), 1u);
            EXPECT_EQ(x["values"].v[0]["value"].s, "wan0");
        }
        if (x["event"].s == "spawn") {
            EXPECT_EQ(x["returned"].i(), 0);
            EXPECT_EQ(x["exit"].i(), 0) << x["command"].s;
            EXPECT_GT(x["micros"].i(), 0);
        }
        if (x["event"].s == "notify") {
            EXPECT_EQ(x["id"].i(), 155);
            EXPECT_EQ(x["mode"].i(), 1);
            ASSERT_EQ(x["params"].v.size(), 1u);
            EXPECT_EQ(x["params"].v[0]["name"].s, "enable");
            EXPECT_EQ(x["params"].v[0]["value"].s, "true");
        }
        if (x.has("request")) {
            EXPECT_EQ(x["request"].s, "init");
            EXPECT_EQ(x["status"].i(), 0);
            EXPECT_EQ(x["sent"].v.size(), 1u);
        }
        if (x.has("summary")) {
            EXPECT_EQ(x["summary"]["requests"].i(), 1);
            EXPECT_TRUE(x["summary"]["not_zero"].v.empty());
            EXPECT_TRUE(x["summary"]["left_allocated"].v.empty());
        }
    }
    EXPECT_EQ(readAll(paths::kConf),
              "ext_ifname=wan0\nlistening_ip=br-lan\nallow 1024-65535 192.168.10.0/24 1024-65535\n");
}

// A database written without the module's ids: the switch is read by
// id 3 and the trace says that the object has none of it.
TEST_F(TraceTest, AReadByAnIdTheObjectLacksSaysSo) {
    std::string sNoIds = writeFile("no-ids.db", "Device.UPnP.Enable = true\n");
    Outcome xText = runSlhost("--trace --db " + sNoIds + " " SL_MODULE " init");
    EXPECT_THAT(xText.sOut, HasSubstr("  db Device.UPnP has no parameter of id 3 (the database gives Enable[100])\n"));
    Stream xJson = strictly("--json --db " + sNoIds + " MODULE init");
    EXPECT_EQ(xJson.nReader, 0) << xJson.sKinds;
    EXPECT_THAT(xJson.sKinds, HasSubstr("event miss \"Device.UPnP\"\n"));
}

// The manual's sample trace is what the trace prints: each of its lines
// but the "..." ones, in its order, with the times and the lists' sizes
// (this machine's records) left out.
TEST_F(TraceTest, TheManualsSampleIsWhatTheTracePrints) {
    const std::string sManual = readAll(SL_TEST_SOURCE_DIR "/../../docs/man/slhost.1");
    const size_t unFrom = sManual.find(".nf\n", sManual.find(".SH TRACE"));
    ASSERT_NE(unFrom, std::string::npos);
    const std::string sSample = sManual.substr(unFrom + 4, sManual.find(".fi\n", unFrom) - unFrom - 4);
    auto fnPlain = [](std::string s) {
        s = std::regex_replace(s, std::regex(R"(\\\(aq)"), "'");
        s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
        s = std::regex_replace(s, std::regex(R"(exit 0, [0-9.]+ ms)"), "exit 0, T ms");
        return std::regex_replace(s, std::regex(R"(list (alloc|release) [0-9]+ B)"), "list $1 N B");
    };
    Outcome xRun = runSlhost("--trace --db " + sDb + " " SL_MODULE " init");
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    const std::string sTrace = fnPlain(xRun.sOut);
    size_t unAt = 0;
    std::istringstream xIn(sSample);
    for (std::string sLine; std::getline(xIn, sLine);) {
        sLine = fnPlain(sLine);
        if (sLine.find("  ...") == 0)
            continue;
        const bool bCut = sLine.size() > 4 && sLine.compare(sLine.size() - 4, 4, " ...") == 0;
        const std::string sWant = bCut ? sLine.substr(0, sLine.size() - 3) : sLine + "\n";
        const size_t unFound = sTrace.find(sWant, unAt);
        ASSERT_NE(unFound, std::string::npos)
            << "the manual's line is not traced after the one before: " << sLine << "\n"
            << sTrace;
        unAt = unFound + sWant.size();
    }
}

TEST_F(TraceTest, TraceOfAWholeInitShowsEveryCallInOrder) {
    Outcome xRun = runSlhost("--trace --db " + sDb + " " SL_MODULE " init");
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    std::vector<std::string> vLines;
    std::istringstream xIn(xRun.sOut);
    for (std::string sLine; std::getline(xIn, sLine);)
        if (sLine.rfind("  list ", 0) != 0)
            vLines.push_back(sLine.substr(0, sLine.find(": ") == std::string::npos ? sLine.size() : sLine.find(": ")));
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          "> init",
                          "  db Device.UPnP",
                          "  db Device.X_TORVEN_COM_NwHardware.WANConnection.1. ConnectionName",
                          "  spawn exit 0, " + vLines.at(3).substr(16),
                          "  db Device.IP.Interface.1. Name",
                          "  spawn exit 0, " + vLines.at(5).substr(16),
                          "  db Device.IP.Interface.1.IPv4Address.1. IPAddress",
                          "  db Device.IP.Interface.1.IPv4Address.1. SubnetMask",
                          "  spawn exit 0, " + vLines.at(8).substr(16),
                          "  notify 155 mode 1",
                          "  spawn exit 0, " + vLines.at(10).substr(16),
                          "  nStatus 0",
                      }));
    EXPECT_THAT(xRun.sOut, HasSubstr("  db Device.UPnP: 0 Enable[3]=true\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  notify 155 mode 1: 0 enable=true\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  list alloc 1"));
}

// ---- the sandbox and the kill guard ----

TEST(Sandbox, EditsAndKillsStayInside) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, or user namespaces";
    std::string sDb = writeFile("sandboxed.db",
                                "Device.UPnP.Enable[3] = true\n"
                                "Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName = wan9\n");
    std::string sBefore = "ext_ifname=eth0\n";
    std::ofstream(paths::kConf) << sBefore;
    Outcome xRun = runSlhost("--sandbox " + std::string(paths::kConfDir) + " --trace --db " + sDb +
                             " " SL_MODULE " init notify wan-up addrtype=DHCP conn_ifname=wan8");
    EXPECT_THAT(xRun.sOut, HasSubstr("kill miniupnpd 9: 0"));
    EXPECT_THAT(xRun.sOut, HasSubstr("db Device.IP.Interface.1. Name: 1"));  // not in this database
    EXPECT_EQ(readAll(paths::kConf), sBefore) << "an edit reached the folder outside the sandbox";
}

// The sandbox has a network of its own: the module's flush never reaches
// the firewall of the network slhost was started in.
TEST(Sandbox, AFlushStaysInItsOwnNetwork) {
    if (geteuid() != 0 || access("/usr/sbin/nft", X_OK) != 0)
        GTEST_SKIP() << "needs root (in the test's sandbox) and nft";
    std::string sDb = writeFile("flush.db", "Device.UPnP.Enable[3] = true\n");
    Outcome xRun = shell(
        "unshare -n sh -c 'nft add table inet filter && nft add chain inet filter miniupnpd && "
        "nft add rule inet filter miniupnpd tcp dport 40001 accept && { " SL_SLHOST " --sandbox " +
        std::string(paths::kConfDir) + " --trace --db " + sDb +
        " " SL_MODULE " set Device.UPnP.Enable=false; nft list chain inet filter miniupnpd; }'");
    // slhost's own status is not looked at (a sanitized build's leak check
    // cannot run in nested namespaces): the request's is.
    ASSERT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
    EXPECT_THAT(xRun.sOut, HasSubstr("tcp dport 40001 accept"));
}

// Inside, everything but the folders named, a private /run and /tmp and
// the database's folder is read-only: a file the module's command writes
// elsewhere never reaches the machine.
TEST(Sandbox, NothingOutsideItsFoldersIsWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, or user namespaces";
    std::string sProbe = kDir + "/sandbox-probe";
    std::remove(sProbe.c_str());
    ASSERT_EQ(0, std::system(expand("mkdir -p DIR/ro-sandbox").c_str()));
    // The request's status (a sanitized build's leak check cannot run in
    // the nested namespaces): /tmp and /run are writable.
    Outcome xRun = runSlhost(expand("--sandbox DIR/ro-sandbox WRITESOUTSIDE init"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
    EXPECT_NE(access(sProbe.c_str(), F_OK), 0) << "the module wrote outside the sandbox";
    Outcome xOpen = runSlhost(expand("WRITESOUTSIDE init"));  // in the test's namespaces: it can
    EXPECT_EQ(access(sProbe.c_str(), F_OK), 0) << xOpen.sOut;
    std::remove(sProbe.c_str());
    std::remove("/tmp/sl-probe");
}

TEST(Sandbox, AFolderPastTheBoundIsRefused) {
    std::string sDir = kDir + "/big-folder";
    mkdir(sDir.c_str(), 0755);
    ASSERT_EQ(truncate(writeFile("big-folder/sparse", "").c_str(), (64 << 20) + 1), 0);
    Outcome xRun = runSlhost(expand("--sandbox " + sDir + " STATICTABLES init"));
    EXPECT_EQ(xRun.nStatus, 2) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("more than 64 MiB to copy"));
    EXPECT_THAT(xRun.sOut, Not(HasSubstr("> init")));
}

// A PID namespace of its own that kept the /proc of its parent: a kill by
// name through it would signal nothing, or others, and is refused.
TEST(ForeignProc, AKillThroughAnotherNamespacesProcIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (in the test's sandbox)";
    Outcome xRun = shell("unshare -pf " + expand(std::string(SL_SLHOST) + " --system CALLSKILL init"));
    EXPECT_EQ(xRun.nStatus, 1) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("/proc is not the one of this PID namespace"));
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus -1\n"));
}

// The exit statuses --help and slhost(1) list are the same.
TEST(ExitStatus, HelpAndManualListTheSame) {
    auto fnAfter = [](const std::string &sText, const std::string &sMark) {
        size_t unAt = sText.find(sMark);
        return unAt == std::string::npos ? std::string() : sText.substr(unAt);
    };
    auto fnCollect = [](const std::string &sText, const std::regex &xLine, const std::string &sEnd) {
        std::vector<std::string> v;
        std::istringstream xIn(sText);
        std::smatch x;
        for (std::string sLine; std::getline(xIn, sLine) && (v.empty() || sLine.rfind(sEnd, 0) != 0);)
            if (std::regex_search(sLine, x, xLine))
                v.push_back(x[1]);
        return v;
    };
    std::vector<std::string> vHelp = fnCollect(fnAfter(runSlhost("--help").sOut, "exit status:"),
                                               std::regex(R"(^(?:exit status:)? +(\d+|128\+N)  )"), "The summary");
    std::vector<std::string> vManual =
        fnCollect(fnAfter(readAll(SL_TEST_SOURCE_DIR "/../../docs/man/slhost.1"), ".SH EXIT"),
                  std::regex(R"(^\.B (\d+|128\+N)$)"), ".SH EXAMPLE");
    const std::vector<std::string> kAll = {"0", "1", "2", "3", "4", "128+N"};
    EXPECT_EQ(vHelp, kAll);
    EXPECT_EQ(vManual, kAll);
}

// The manual page is the CLI's reference: --help names the same options,
// in the same order.
TEST(Options, HelpAndManualNameTheSame) {
    auto fnCollect = [](const std::string &sText, const std::regex &xLine, const std::string &sFrom,
                        const std::string &sEnd) {
        std::vector<std::string> v;
        std::istringstream xIn(sText);
        std::smatch x;
        bool bIn = false;
        for (std::string sLine; std::getline(xIn, sLine);) {
            if (sLine.rfind(sFrom, 0) == 0)
                bIn = true;
            else if (bIn && sLine.rfind(sEnd, 0) == 0)
                break;
            else if (bIn && std::regex_search(sLine, x, xLine))
                v.push_back(x[1]);
        }
        return v;
    };
    std::vector<std::string> vHelp =
        fnCollect(runSlhost("--help").sOut, std::regex(R"(^  (?:-[a-zA-Z], )?(--[a-z-]+))"), "options:", "requests:");
    std::string sManual = readAll(SL_TEST_SOURCE_DIR "/../../docs/man/slhost.1");
    sManual = std::regex_replace(sManual, std::regex(R"(\\-)"), "-");
    std::vector<std::string> vManual =
        fnCollect(sManual, std::regex(R"(^\.B[IR]? (?:-[a-zA-Z] ", " )?(--[a-z-]+))"), ".SH OPTIONS", ".SH ");
    EXPECT_FALSE(vHelp.empty());
    EXPECT_EQ(vHelp, vManual);
}

// As root in the machine's own namespaces slhost serves no request
// without --sandbox or --system, and refuses before it loads the module
// (one whose constructor faults is not even loaded); info is served.
// An unprivileged user can change nothing of the machine's: slhost serves
// it in the machine's own namespaces.
TEST(KillGuard, AsAUserRequestsAreServedAnywhere) {
    if (geteuid() == 0)
        GTEST_SKIP() << "only as an unprivileged user";
    Outcome xRun = runSlhost(expand("STATICTABLES init"));
    EXPECT_EQ(xRun.nStatus, 0) << xRun.sOut;
    EXPECT_THAT(xRun.sOut, HasSubstr("  nStatus 0\n"));
}

TEST(KillGuard, AsRootInTheMachinesNamespacesNoRequestIsServed) {
    struct stat xNs {};
    if (geteuid() != 0 || stat("/proc/self/ns/pid", &xNs) != 0 || xNs.st_ino != 0xEFFFFFFCu)
        GTEST_SKIP() << "only as root in the machine's initial PID namespace";
    for (const char *pcArgs : {"CALLSKILL init", "CRASHCTOR init", "--db DIR/none.db MODULE uninit"}) {
        Outcome xRefused = runSlhost(expand(pcArgs));
        EXPECT_EQ(xRefused.nStatus, 2) << pcArgs << "\n" << xRefused.sOut;
        EXPECT_EQ(xRefused.sOut,
                  "slhost: refused to serve the module as root in this machine's own namespaces: give --sandbox DIR "
                  "to run it in private ones, or --system if this machine is the router\n")
            << pcArgs;
    }
    EXPECT_EQ(runSlhost(expand("info CALLSKILL")).nStatus, 0);
    // The module kills a name no process has, so that nothing is hit
    // even where the kill goes to the whole machine.
    Outcome xSystem = runSlhost(expand("--system CALLSKILL init"));
    EXPECT_EQ(xSystem.nStatus, 0) << xSystem.sOut;
    ASSERT_EQ(0, std::system(expand("mkdir -p DIR/guard-sandbox").c_str()));
    Outcome xSandbox = runSlhost(expand("--sandbox DIR/guard-sandbox CALLSKILL init"));
    EXPECT_THAT(xSandbox.sOut, HasSubstr("  nStatus 0\n"));
}

}  // namespace
