// SPDX-License-Identifier: MIT
// A recording host for the module's unit tests: the call table and the
// framework library, with scripted answers and a record of every call in
// order. Lists are tracked block by block, so a test can tell that each
// list the module made was released exactly once and that no list of the
// request was released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sl_module.h"

namespace fake {

struct SpawnOutcome {
    int32_t nReturn = 0;      // non-zero: the shell could not be started
    int32_t nExitStatus = 0;  // stored when nReturn is 0
};

struct SyslogLine {
    int nPriority;
    std::string sText;
};

// What stands at a path of the fake file system.
struct File {
    bool bRegular = true;  // false: a FIFO, folder or device
    std::string sText;
    bool bReadFails = false;
};

enum class Origin { Module, Host, Request };

struct Block {
    Origin eOrigin;
    std::string sFile;
    uint32_t unLine;
    int nReleases = 0;
};

struct Host {
    // Scripted answers.
    uint32_t unLogSetting = 0;
    std::optional<std::string> oEnable = "true";  // Device.UPnP's switch; nullopt: no value
    int32_t nUpnpReadResult = 0;
    std::map<std::string, std::string> mDbValues;  // "path|param" -> value
    std::map<std::string, int32_t> mDbErrors;      // "path|param" -> code
    std::vector<int32_t> vSendResults;             // per sending, then 0
    int32_t nKillResult = 0;
    std::function<SpawnOutcome(const std::string &)> fnSpawn;
    std::optional<std::string> oReadBack = std::string();  // the read-back's output; nullopt: popen fails
    // The legacy tables as their tools list them (-S): "TOOL TABLE" -> the
    // rules; a table not there lists nothing, one in sLegacyListFails
    // ends with the status 1; bLegacyPipeFails: the listing cannot start.
    std::map<std::string, std::string> mLegacyRules;
    std::set<std::string> sLegacyListFails;
    bool bLegacyPipeFails = false;
    // Where set, the legacy listing's output instead (the tests that run
    // the module's line for real).
    std::function<std::string(const std::string &)> fnLegacyPipe;
    std::map<std::string, File> mFiles;         // the file system; reset() puts the configuration in
    std::set<std::string> sTools;               // programs found in the first search folder
    std::set<std::string> sUnlinkFails;         // paths that cannot be removed
    std::set<std::string> sCreateFails;         // paths where no new file can be made
    std::set<std::string> sRenameFails;         // paths no file can be renamed over
    std::optional<size_t> oWriteRoom;           // bytes a new file can take; nullopt: any
    std::map<std::string, std::string> mLinks;  // symbolic links: path -> what they hold
    std::optional<time_t> oNow = 1766484000;    // the clock; nullopt: no local time
    int nFailAllocAt = -1;                      // index of the help_calloc call that fails
    int nFailDbAt = -1;                         // index of the database read that fails
    int32_t nDbFailCode = 0;                    // and its code

    // What happened.
    std::vector<std::string> vEvents;    // an edit as commands::edit names it
    std::vector<std::string> vCommands;  // every command line, as given
    std::vector<SyslogLine> vSyslog;
    std::string sConsole;  // what reached standard output
    int nConsoleFlushes = 0;
    std::vector<SlNotifyMsg> vSentMsgs;
    int nLogLevelCalls = 0;
    int nAllocCalls = 0;
    int nBadReleases = 0;      // releases of unknown blocks, or twice
    int nRequestReleases = 0;  // releases of the request's own lists
    std::map<const void *, Block> mBlocks;
    int nSendCalls = 0;
    int nDbCalls = 0;

    SlCallTable xTable{};

    // Commands only: spawns (the firewall lines by what they do), sendings,
    // kills and removals, in order.
    std::vector<std::string> actions() const;
    // The configuration file's text.
    std::string &conf();
    // Blocks the module or host made that were not released exactly once,
    // apart from the ones in vKept.
    std::vector<std::string> leaks(const std::vector<const void *> &vKept = {}) const;
};

Host &host();
void reset();

// Lists as a request carries them; they belong to the test.
ObjList *requestObjList();
ObjList *addObject(ObjList *pxHead, const char *pcName);
ParamList *addParam(ObjList *pxObj, const char *pcName, uint16_t unId, const char *pcValue);
ParamList *requestParamList();
ParamList *addParam(ParamList *pxHead, const char *pcName, const char *pcValue);

std::string dbKey(const std::string &sPath, const std::string &sParam);
// The stamp the fake's files have: one for each text they can hold.
std::string fileStamp(const std::string &sText);

}  // namespace fake
