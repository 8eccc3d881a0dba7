// SPDX-License-Identifier: MIT
// Every call a module makes into the host, in order: database reads,
// commands, kills, notifications, and the lists made and released.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace slhost {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct DbValue {
    std::string sName;
    uint16_t unId;
    std::string sValue;
};

struct TraceEvent {
    enum class Kind { DbRead, Spawn, Kill, Notify, ListAlloc, ListRelease, UnservedSlot, Miss };
    Kind eKind = Kind::DbRead;
    std::string sText;             // object path, command line, process name, or the list's file
    std::string sParam;            // DbRead: the parameter asked for (empty: the whole object)
    int32_t nResult = 0;           // DbRead, Kill, Notify: what the host answered; Spawn: what spawn returned
    int32_t nExitStatus = 0;       // Spawn
    uint64_t unMicros = 0;         // Spawn
    uint32_t unNumber = 0;         // Kill: signal; Notify: id; List: line; UnservedSlot: slot; Miss: the id
    uint32_t unCount = 0;          // Kill: processes signalled; Notify: mode; List: bytes
    std::vector<DbValue> vValues;  // DbRead: what was returned; Miss: what the object holds
    NamedValues vParams;           // Notify

    static TraceEvent of(Kind eKind, std::string sText = "") {
        TraceEvent x;
        x.eKind = eKind;
        x.sText = std::move(sText);
        return x;
    }
};

}  // namespace slhost
