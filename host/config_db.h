// The host's configuration database: a text file of "Path.Param = value"
// lines with '#' comments, the embedded default of a host of this kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slhost {

struct DbParam {
    std::string sName;
    uint16_t unId;
    std::string sValue;
};

struct DbObject {
    std::string sPath;  // without the final point
    std::vector<DbParam> vParams;
};

class ConfigDb {
  public:
    // Reads a database file; a malformed one is refused with file and line.
    bool load(const std::string &sFile, std::string *psError);
    // Writes the database back atomically: a temporary file, fsync, rename.
    bool save(std::string *psError) const;

    // Object paths may be given with or without their final point.
    const DbObject *find(const std::string &sObjectPath) const;
    std::optional<std::string> get(const std::string &sObjectPath, const std::string &sParam) const;
    // Sets a value by its full path ("Device.UPnP.Enable"); false when the
    // path names no parameter.
    bool set(const std::string &sFullPath, const std::string &sValue, uint16_t *punId = nullptr);

  private:
    DbObject *findObject(const std::string &sObjectPath);
    DbParam *findParam(const std::string &sObjectPath, const std::string &sParam);
    void add(const std::string &sObjectPath, const std::string &sParam, const std::string &sValue);

    std::string sFile_;
    std::vector<DbObject> vObjects_;
};

// The id a parameter carries within its object: the enable switch of
// Device.UPnP is 3; other parameters are numbered from 100 in file order.
uint16_t paramIdOf(const std::string &sObjectPath, const std::string &sParam, size_t unIndex);

// Splits "A.B.C" into "A.B" and "C"; false without a point.
bool splitPath(const std::string &sFullPath, std::string *psObject, std::string *psParam);

}  // namespace slhost
