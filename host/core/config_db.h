// SPDX-License-Identifier: MIT
// The host's configuration database: a text file of "Path.Param = value"
// lines (or "Path.Param[ID] = value") with '#' comments, the embedded
// default of a host of this kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace slhost {

struct DbParam {
    std::string sName;
    uint16_t unId;
    std::string sValue;
    bool bIdGiven = false;  // written with [ID] in the file
    size_t unLine = 0;      // its line of the file (0-based)
};

struct DbObject {
    std::string sPath;  // without the final point
    std::vector<DbParam> vParams;
};

class ConfigDb {
  public:
    // Reads a database file; a malformed one is refused with file and line.
    bool load(const std::string &sFile, std::string *psError);
    // Sets a value and writes it to the file loaded: under a lock of the
    // file's folder the file is read afresh, changed and replaced whole, so
    // that concurrent writers never lose each other's values. Only the
    // parameter's line changes (a new one is added at the end): comments
    // and blank lines stay. A file reached through a symbolic link is
    // written at its target, and the link stays. Without a file, only in
    // memory. False with a reason when the entry is one the
    // file could not hold, or the file cannot be read or written.
    bool update(const std::string &sFullPath, const std::string &sValue, uint16_t *punId, std::string *psError);

    // Object paths may be given with or without their final point.
    const DbObject *find(const std::string &sObjectPath) const;
    std::optional<std::string> get(const std::string &sObjectPath, const std::string &sParam) const;
    // Sets a value in memory by its full path ("Device.UPnP.Enable", or
    // "Device.UPnP.Enable[3]" to give a new parameter its id); false when
    // the path names no parameter or the value could not be stored.
    bool set(const std::string &sFullPath, const std::string &sValue, uint16_t *punId = nullptr);

  private:
    bool parse(const std::string &sText, std::string *psError);
    bool save(std::string *psError) const;
    DbParam *findParam(const std::string &sObjectPath, const std::string &sParam);
    DbParam *add(const std::string &sObjectPath, const std::string &sParam, const std::string &sValue,
                 std::optional<uint16_t> oId, size_t unLine);

    std::string sFile_;
    std::vector<std::string> vLines_;  // the file's lines, as read
    std::vector<DbObject> vObjects_;
    std::unordered_map<std::string, size_t> mObjects_;                  // path -> index
    std::vector<std::unordered_map<std::string, size_t>> vParamIndex_;  // per object: name -> index
};

// The id a parameter carries within its object when the file gives none
// ("Path.Param[ID]" gives one): the parameters of each object are numbered
// from 100 in the order they first appear in the file (unIndex: how many
// of the object's parameters come before it). The host knows no module's
// ids: a database gives them, as demo/router.db gives Device.UPnP.Enable[3].
uint16_t paramIdOf(size_t unIndex);

// Splits "A.B.C" into "A.B" and "C"; false without a point.
bool splitPath(const std::string &sFullPath, std::string *psObject, std::string *psParam);

// True when every character of s may stand in a database path: letters,
// digits, points, hyphens and underscores.
bool hasPathCharsOnly(const std::string &s);

// Why an entry cannot be stored (a malformed path, a value with a line
// break or another control byte, a text too long for its field), or empty.
std::string entryProblem(const std::string &sFullPath, const std::string &sValue);

}  // namespace slhost
