// slhost: loads a service module and drives it the way the router's
// service manager does, one request at a time, with one call table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_db.h"
#include "host_services.h"
#include "module_loader.h"
#include "requests.h"
#include "slhost_lib.h"

namespace {

// Turns the command line into an ordered list of requests and passes them to run one by one, or
// prints a module's descriptor and stops. On the request path, arguments are parsed and the
// database is read before the module is loaded, so a mistake there ends with status 2 and no
// handler called. One database serves the whole sequence, so a later request sees what an earlier
// set stored. After the last request, main checks the tracked allocations, and a leftover block or
// bad release makes the status 1.
constexpr int kBadUse = 2;
constexpr uint16_t kModuleId = 1;

const char kUsage[] =
    "usage: slhost info MODULE\n"
    "       slhost [--db FILE] [--log-setting N] MODULE REQUEST...\n"
    "requests: init | uninit | get | set PATH=VALUE\n"
    "          | notify wan-up addrtype=T conn_ifname=IF\n"
    "          | notify lan-modify old_ipaddr=A new_ipaddr=A old_subnetmask=M new_subnetmask=M\n"
    "          | notify ID [name=value]...\n";

int badUse(const std::string &sWhy) {
    fprintf(stderr, "slhost: %s\n", sWhy.c_str());
    return kBadUse;
}

// Reads only the descriptor; the module's handler is not called.
int info(const std::string &sModule) {
    slhost::LoadedModule xModule;
    std::string sError;
    if (!slhost::loadModule(sModule, &xModule, &sError))
        return badUse(sError);
    const SlDescriptor &x = *xModule.pxDescriptor;
    printf("module: %s\n", x.pxSlName);
    printf("words: [4]=%u [8]=%u [28]=%u [32]=%u [36]=%u [40]=%u [52]=%u\n", x.unWord1, x.unWord2,
           x.aunWords7To10[0], x.aunWords7To10[1], x.aunWords7To10[2], x.aunWords7To10[3], x.unWord13);
    printf("supported (%u):\n", x.unSupportedCount);
    for (uint32_t i = 0; i < x.unSupportedCount; ++i)
        printf("  %s\n", x.pxSupported[i]);
    printf("depends: %u\n", x.unDependsCount);
    printf("notify (%u):", x.unNotifyCount);
    for (uint32_t i = 0; i < x.unNotifyCount; ++i)
        printf(" %u", x.pxNotify[i]);
    // Derived from the descriptor's name, not looked up here: a module named abc prints
    // abc_handler.
    printf("\nentry: %s_handler\n", x.pxSlName);
    return 0;
}

// Runs one request; false when the host itself could not do its part.
bool run(const slhost::LoadedModule &xModule, slhost::ConfigDb &xDb, bool bDbFile, const slhost::Request &xReq) {
    // Value-initialized, so pxObjList is null unless Set fills it or the handler does; the release
    // at the end relies on that.
    SlRequest xRequest{};
    xRequest.unModuleId = kModuleId;
    ParamList *pxParams = nullptr;
    printf("> %s\n", xReq.sText.c_str());
    switch (xReq.eKind) {
    case slhost::RequestKind::Init:
        xRequest.unOps = SL_OP_INIT;
        break;
    case slhost::RequestKind::Uninit:
        xRequest.unOps = SL_OP_UNINIT;
        break;
    case slhost::RequestKind::Get:
        xRequest.unOps = SL_OP_GET;
        break;
    case slhost::RequestKind::Set: {
        uint16_t unId = 0;
        std::string sObject, sParam, sError;
        slhost::splitPath(xReq.sPath, &sObject, &sParam);
        // The value is stored, and saved with --db, before the handler runs, so it stays in the
        // database whatever status the handler gives. This must also precede modifyList, which
        // takes the unId filled here.
        xDb.set(xReq.sPath, xReq.sValue, &unId);
        if (bDbFile && !xDb.save(&sError)) {
            fprintf(stderr, "slhost: %s\n", sError.c_str());
            return false;
        }
        xRequest.unOps = SL_OP_MODIFY;
        xRequest.pxObjList = slhost::modifyList(sObject, sParam, unId, xReq.sValue);
        if (xRequest.pxObjList == nullptr) {
            fprintf(stderr, "slhost: out of memory\n");
            return false;
        }
        break;
    }
    case slhost::RequestKind::Notify:
        xRequest.unOps = SL_OP_NOTIFY;
        xRequest.xNotifyMsg.unNotifyId = xReq.unNotifyId;
        pxParams = help_allocParamHead();
        if (pxParams == nullptr) {
            fprintf(stderr, "slhost: out of memory\n");
            return false;
        }
        for (const auto &[sName, sValue] : xReq.vParams)
            help_paramListOnly(pxParams, sName.c_str(), HELP_PARAM_NO_ID, sValue.c_str(), HELP_PARAM_NO_FLAGS);
        xRequest.xNotifyMsg.pxParamList = pxParams;
        break;
    }
    // vSent grows over the whole run. With 3 entries before the call and 5 after, only entries 3
    // and 4 are printed for this request.
    size_t unSentBefore = slhost::services().vSent.size();
    // Empties the buffer first, so that the request line comes before anything the handler writes
    // past this stdio buffer, and survives if the handler crashes.
    fflush(stdout);
    xModule.pfnHandler(slhost::callTable(), &xRequest);
    fflush(stdout);
    const auto &vSent = slhost::services().vSent;
    for (size_t i = unSentBefore; i < vSent.size(); ++i) {
        printf("  sent %u", vSent[i].unId);
        for (const auto &[sName, sValue] : vSent[i].vParams)
            printf(" %s=%s", sName.c_str(), sValue.c_str());
        printf("\n");
    }
    // Shown only: a nonzero nStatus neither stops the sequence nor changes the exit status.
    printf("  nStatus %d\n", static_cast<int>(xRequest.nStatus));
    fflush(stdout);
    // The lists must outlive the handler call, and must be gone before main counts live blocks.
    if (xRequest.pxObjList != nullptr)
        help_delObj(xRequest.pxObjList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
    if (pxParams != nullptr)
        help_delParam(pxParams, HELP_DELPARAM_MODE);
    return true;
}

void reportLiveBlock(const char *pcFile, uint32_t unLine, uint32_t unSize, void *) {
    fprintf(stderr, "slhost: still allocated: %u bytes from %s:%u\n", unSize, pcFile, unLine);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> vArgs(argv + 1, argv + argc);
    if (vArgs.empty() || vArgs[0] == "-h" || vArgs[0] == "--help") {
        // Help that was asked for goes to stdout with status 0; a bare call is bad use and goes to
        // stderr.
        fputs(kUsage, vArgs.empty() ? stderr : stdout);
        return vArgs.empty() ? kBadUse : 0;
    }
    if (vArgs[0] == "info") {
        if (vArgs.size() != 2)
            return badUse("info takes one module");
        return info(vArgs[1]);
    }

    std::string sDbFile;
    uint32_t unLogSetting = 0;
    size_t unAt = 0;
    // Each option takes the next word as its value, and the first word without a leading -- is the
    // module. For --db F M get, unAt goes from 0 to 2 and stops at M. A repeated option keeps its
    // last value.
    for (; unAt < vArgs.size() && vArgs[unAt].rfind("--", 0) == 0; ++unAt) {
        const std::string &sOpt = vArgs[unAt];
        if (unAt + 1 >= vArgs.size())
            return badUse(sOpt + " needs a value");
        const std::string &sValue = vArgs[++unAt];
        if (sOpt == "--db") {
            sDbFile = sValue;
        } else if (sOpt == "--log-setting") {
            char *pcEnd = nullptr;
            errno = 0;
            unsigned long ulSetting = std::strtoul(sValue.c_str(), &pcEnd, 10);
            // An empty value needs its own test, since strtoul stops at its terminator as after a
            // valid number. The upper bound matters where long has 64 bits: 4294967296 would
            // become 0 in the cast.
            if (sValue.empty() || *pcEnd != '\0' || errno != 0 || ulSetting > 0xFFFFFFFFul)
                return badUse("--log-setting needs a number, such as 72");
            unLogSetting = static_cast<uint32_t>(ulSetting);
        } else {
            return badUse("unknown option " + sOpt);
        }
    }
    if (unAt >= vArgs.size())
        return badUse("no module given");
    std::string sModule = vArgs[unAt++];

    std::vector<slhost::Request> vRequests;
    std::string sError;
    // All requests are parsed before the first runs, so an error in the last one leaves the
    // database unchanged.
    if (!slhost::parseRequests(std::vector<std::string>(vArgs.begin() + static_cast<long>(unAt), vArgs.end()),
                               &vRequests, &sError))
        return badUse(sError);

    slhost::ConfigDb xDb;
    if (!sDbFile.empty() && !xDb.load(sDbFile, &sError))
        return badUse(sError);

    slhost::LoadedModule xModule;
    if (!slhost::loadModule(sModule, &xModule, &sError))
        return badUse(sError);

    // Must be set before the first handler call; xDb lives until main returns, so the pointer
    // holds for every request.
    slhost::services().pxDb = &xDb;
    slhost::services().unLogSetting = unLogSetting;
    int nExit = 0;
    for (const slhost::Request &xReq : vRequests) {
        if (!run(xModule, xDb, !sDbFile.empty(), xReq)) {
            nExit = 1;
            break;
        }
    }
    // Also reached when a request failed and ended the loop early.
    if (help_liveBlocks(reportLiveBlock, nullptr) != 0 || help_badReleases() != 0) {
        fprintf(stderr, "slhost: the module did not release its lists exactly once\n");
        nExit = 1;
    }
    return nExit;
}
