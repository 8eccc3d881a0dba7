// SPDX-License-Identifier: MIT
// INIT and a restarting WAN-up with the real framework library and the real
// shell tools on the real file, against the floor: the same command lines
// run by posix_spawn of /bin/sh -c in a plain loop. Each iteration runs the
// module and then the floor, so both are measured side by side. Runs in the
// sandbox, with a program that exits at once as the daemon.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config_db.h"
#include "dispatch.h"
#include "help_api.h"
#include "host_services.h"
#include "module_loader.h"
#include "slhost_lib.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kConf[] = "/usr/share/miniupnpd/miniupnpd.conf";
const char kConfText[] =
    "# benchmark configuration\next_ifname=eth0\nlistening_ip=br0\nport=5555\n"
    "allow 1024-65535 192.168.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";

slhost::LoadedModule gxModule;
slhost::ConfigDb gxDb;

void spawnAndWait(const char *pcCmd) {
    char sShell[] = "/bin/sh", sFlag[] = "-c";
    char *apcArgv[] = {sShell, sFlag, const_cast<char *>(pcCmd), nullptr};
    pid_t nPid = 0;
    if (posix_spawn(&nPid, sShell, nullptr, nullptr, apcArgv, environ) == 0)
        waitpid(nPid, nullptr, 0);
}

bool setUp(benchmark::State &xState) {
    if (gxModule.pfnHandler == nullptr) {
        std::string sError;
        if (!slhost::loadModule(SL_MODULE_PATH, &gxModule, &sError)) {
            xState.SkipWithError(sError.c_str());
            return false;
        }
    }
    std::ofstream(kConf) << kConfText;
    gxDb = slhost::ConfigDb{};
    gxDb.set("Device.UPnP.Enable", "true");
    gxDb.set("Device.X_TORVEN_COM_NwHardware.WANConnection.1.ConnectionName", "eth0");
    gxDb.set("Device.IP.Interface.1.Name", "br0");
    gxDb.set("Device.IP.Interface.1.IPv4Address.1.IPAddress", "192.168.1.1");
    gxDb.set("Device.IP.Interface.1.IPv4Address.1.SubnetMask", "255.255.255.0");
    slhost::services().pxDb = &gxDb;
    return true;
}

int32_t request(const slhost::Request &xRequest) {
    return slhost::Dispatcher(gxModule, gxDb).run(xRequest).nStatus;
}

std::string sed(const std::string &sExpr) {
    return "sed -i -e '" + sExpr + "' " + kConf;
}

const std::string kLaunch = std::string("/usr/sbin/miniupnpd -f ") + kConf;

void report(benchmark::State &xState, double dModule, double dFloor) {
    double dRuns = static_cast<double>(xState.iterations());
    xState.counters["module_us"] = dModule / dRuns * 1e6;
    xState.counters["floor_us"] = dFloor / dRuns * 1e6;
    xState.counters["ratio"] = dModule / dFloor;
}

void InitVsFloor(benchmark::State &xState) {
    if (!setUp(xState))
        return;
    const std::vector<std::string> vFloor = {
        sed("s#^ext_ifname.*#ext_ifname=eth0#"), sed("s#^listening_ip.*#listening_ip=br0#"),
        sed("s#^allow 1024-65535.*#allow 1024-65535 192.168.1.0/24 1024-65535#"), kLaunch};
    double dModule = 0, dFloor = 0;
    for (auto _ : xState) {
        auto t0 = Clock::now();
        if (request(slhost::simpleRequest(slhost::RequestKind::Init)) != 0)
            xState.SkipWithError("INIT failed");
        auto t1 = Clock::now();
        for (const std::string &s : vFloor)
            spawnAndWait(s.c_str());
        auto t2 = Clock::now();
        dModule += std::chrono::duration<double>(t1 - t0).count();
        dFloor += std::chrono::duration<double>(t2 - t1).count();
        xState.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    report(xState, dModule, dFloor);
}

void WanUpVsFloor(benchmark::State &xState) {
    if (!setUp(xState))
        return;
    const char *apcNames[] = {"eth1", "eth2"};
    const std::string sReadBack = std::string("cat ") + kConf + " |grep ^ext_ifname= >/dev/null";
    double dModule = 0, dFloor = 0;
    int n = 0;
    for (auto _ : xState) {
        const char *pcName = apcNames[n++ % 2];
        slhost::Request xWanUp = slhost::notifyRequest(NOTIFY_WAN_UP, {{"addrtype", "DHCP"}, {"conn_ifname", pcName}});
        auto t0 = Clock::now();
        if (request(xWanUp) != 0)
            xState.SkipWithError("WAN-up failed");
        auto t1 = Clock::now();
        spawnAndWait(sReadBack.c_str());
        spawnAndWait(sed(std::string("s#^ext_ifname.*#ext_ifname=") + pcName + "#").c_str());
        spawnAndWait(kLaunch.c_str());
        auto t2 = Clock::now();
        dModule += std::chrono::duration<double>(t1 - t0).count();
        dFloor += std::chrono::duration<double>(t2 - t1).count();
        xState.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    report(xState, dModule, dFloor);
}

// scapi_spawn against system(3), the same command, alternately.
void ScapiSpawnVsSystem(benchmark::State &xState) {
    const std::string sCmd = sed("s#^port=.*#port=5555#");
    std::ofstream(kConf) << kConfText;
    double dSpawn = 0, dSystem = 0;
    for (auto _ : xState) {
        int32_t nStatus = -1;
        auto t0 = Clock::now();
        scapi_spawn(sCmd.c_str(), 1, &nStatus);
        auto t1 = Clock::now();
        int nSystem = system(sCmd.c_str());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(nSystem);
        dSpawn += std::chrono::duration<double>(t1 - t0).count();
        dSystem += std::chrono::duration<double>(t2 - t1).count();
        xState.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    double dRuns = static_cast<double>(xState.iterations());
    xState.counters["scapi_spawn_us"] = dSpawn / dRuns * 1e6;
    xState.counters["system_us"] = dSystem / dRuns * 1e6;
    xState.counters["ratio"] = dSpawn / dSystem;
}

// The kill by name when no daemon runs: a walk over /proc.
void KillAllNoneRunning(benchmark::State &xState) {
    for (auto _ : xState)
        benchmark::DoNotOptimize(scapi_killAll("miniupnpd", 9));
}

// The read-back alone, through the module's pipe command.
void ReadBackPipe(benchmark::State &xState) {
    std::ofstream(kConf) << kConfText;
    char sLine[1024];
    for (auto _ : xState) {
        FILE *pxPipe = popen("cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname=", "r");
        while (fgets(sLine, sizeof sLine, pxPipe) != nullptr) {
        }
        pclose(pxPipe);
    }
}

void ReadBackSpawn(benchmark::State &xState) {
    std::ofstream(kConf) << kConfText;
    for (auto _ : xState)
        spawnAndWait("cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname= >/dev/null");
}

BENCHMARK(KillAllNoneRunning)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadBackPipe)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ReadBackSpawn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(InitVsFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(5.0);
BENCHMARK(WanUpVsFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(5.0);
BENCHMARK(ScapiSpawnVsSystem)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

int main(int argc, char **argv) {
    if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr) {
        fprintf(stderr, "run me through scripts/sandbox.sh: I edit %s\n", kConf);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
