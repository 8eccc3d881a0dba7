// The call table a host hands to its modules, served from a configuration
// database, with a record of every notification the modules send.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config_db.h"
#include "sl_module.h"

namespace slhost {

struct SentNotification {
    uint32_t unId;
    uint32_t unReserved;
    uint32_t unMode;
    std::vector<std::pair<std::string, std::string>> vParams;
};

struct HostServices {
    ConfigDb *pxDb = nullptr;
    uint32_t unLogSetting = 0;        // what pfnGetLogLevel answers
    int32_t nSendResult = 0;          // what pfnSendNotify answers
    std::vector<SentNotification> vSent;
};

// The one host of this process: modules are served one request at a time.
HostServices &services();
SlCallTable *callTable();

// The object list of a MODIFY request: one object with one parameter; null
// when out of memory. The caller releases it with help_delObj.
ObjList *modifyList(const std::string &sObject, const std::string &sParam, uint16_t unId, const std::string &sValue);

// Turns a parameter list into name/value pairs.
std::vector<std::pair<std::string, std::string>> paramsOf(const ParamList *pxHead);

}  // namespace slhost
