// SPDX-License-Identifier: MIT
// The call table a host hands to its modules, served from a configuration
// database, with a record of every call the modules make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config_db.h"
#include "sl_module.h"
#include "trace.h"

namespace slhost {

struct SentNotification {
    uint32_t unId;
    uint32_t unMode;
    NamedValues vParams;
};

// The host's state: what the call table serves from and records into. A
// host makes one and hands it to its dispatcher; the call table reaches it
// only while a request is being served (Serving).
struct HostServices {
    ConfigDb *pxDb = nullptr;
    uint32_t unLogSetting = 0;  // what pfnGetLogLevel answers
    int32_t nSendResult = 0;    // what pfnSendNotify answers
    // The notifications of the current request (the dispatcher takes them
    // after each request, so the record stays bounded).
    std::vector<SentNotification> vSent;
    // Every call, when bTrace; the dispatcher takes them after each request.
    // With fnLive each goes there as it happens instead (a module that
    // crashes leaves the trace of what it did up to then).
    bool bTrace = false;
    bool bInModule = false;  // only the module's own calls are traced
    std::vector<TraceEvent> vTrace;
    std::function<void(const TraceEvent &)> fnLive;
    // Each command the module ran, as it returns, traced or not (see
    // watchCommands).
    std::function<void(const std::string &)> fnCommand;
};

// While one lives, the call table and the library's observer serve xHost.
// Outside every request they serve no host: a database read finds nothing,
// a notification fails, the log setting is 0, and nothing is recorded.
class Serving {
  public:
    explicit Serving(HostServices &xHost);
    ~Serving();
    Serving(const Serving &) = delete;
    Serving &operator=(const Serving &) = delete;

  private:
    HostServices *pxBefore_;
};

// Records every call of xHost's requests from now on, the framework
// library's (commands, kills, lists) as well.
void startTracing(HostServices &xHost);
// Hands each command of the module's requests to xHost.fnCommand from now
// on, without tracing the rest.
void watchCommands(HostServices &xHost);

// The call table: every slot is served; those the host has no service for
// log "slot N is not served by slhost" and return -1. kCallTableSlots in
// all, more than any module of this framework reads.
inline constexpr size_t kCallTableSlots = 32;
SlCallTable *callTable();

// The object list of a MODIFY request: one object with one parameter; null
// when out of memory. The caller releases it with help_delObj.
ObjList *modifyList(const std::string &sObject, const std::string &sParam, uint16_t unId, const std::string &sValue);

// A list of the database's objects at the given paths, as a GET request
// carries it; null when out of memory. Unknown paths give an empty object.
ObjList *objectList(const ConfigDb &xDb, const std::vector<std::string> &vPaths);

// Turns a parameter list into name/value pairs.
NamedValues paramsOf(const ParamList *pxHead);

// Turns an object list into its objects with their parameters.
struct ListedObject {
    std::string sName;
    std::vector<DbValue> vParams;
};
std::vector<ListedObject> objectsOf(const ObjList *pxHead);

}  // namespace slhost
