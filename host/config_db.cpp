/*
 * Holds settings in memory as a list of objects, each with its own list of parameters, and moves
 * them between that list and a text file. load parses line by line and stores entries through add;
 * set changes or adds a value in memory only, so it reaches the disk when save is called. save
 * writes to the name that load recorded, so a load must have opened its file first. It writes the
 * entries alone: comments and blank lines of the file read are not carried over. Lookups search
 * from the front, with one final point cut off the object path.
 */
#include "config_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sl_module.h"

namespace slhost {
namespace {

// Spaces inside the text stay: "  a b " begins at 2 and ends at 4, which gives the 3 characters "a
// b". Cutting '\r' lets lines that end in CR LF read like the others.
std::string trim(const std::string &s) {
    size_t unBegin = s.find_first_not_of(" \t\r");
    if (unBegin == std::string::npos)
        return "";
    size_t unEnd = s.find_last_not_of(" \t\r");
    return s.substr(unBegin, unEnd - unBegin + 1);
}

std::string withoutFinalPoint(const std::string &s) {
    return !s.empty() && s.back() == '.' ? s.substr(0, s.size() - 1) : s;
}

bool isPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// write may take fewer bytes than offered, so the loop goes on from unDone. A result of 0 counts
// as failure, or the loop could spin without progress.
bool writeAll(int nFd, const std::string &s) {
    size_t unDone = 0;
    while (unDone < s.size()) {
        ssize_t n = write(nFd, s.data() + unDone, s.size() - unDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        unDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The last point divides the path. ".x" and "A." are refused because one side would be empty, and
// both outputs are then left untouched.
bool splitPath(const std::string &sFullPath, std::string *psObject, std::string *psParam) {
    size_t unDot = sFullPath.rfind('.');
    if (unDot == std::string::npos || unDot == 0 || unDot + 1 == sFullPath.size())
        return false;
    *psObject = sFullPath.substr(0, unDot);
    *psParam = sFullPath.substr(unDot + 1);
    return true;
}

uint16_t paramIdOf(const std::string &sObjectPath, const std::string &sParam, size_t unIndex) {
    if (withoutFinalPoint(sObjectPath) == "Device.UPnP" && sParam == "Enable")
        return SL_PARAM_ID_UPNP_ENABLE;
    // The index counts the parameters already in the object, so the third one gets 102. A UPnP
    // switch takes up an index too: the parameter after it, if the switch came first, gets 101.
    return static_cast<uint16_t>(100 + unIndex);
}

bool ConfigDb::load(const std::string &sFile, std::string *psError) {
    std::ifstream xIn(sFile);
    if (!xIn) {
        *psError = sFile + ": cannot be read: " + strerror(errno);
        return false;
    }
    sFile_ = sFile;
    // Cleared only once the file is open, so a file that cannot be opened leaves the earlier
    // entries in place.
    vObjects_.clear();
    std::string sLine;
    for (int nLine = 1; std::getline(xIn, sLine); ++nLine) {
        std::string sText = trim(sLine);
        if (sText.empty() || sText[0] == '#')
            continue;
        size_t unEq = sText.find('=');
        // A line without '=' gets an empty path and is refused below, so unEq is a real position
        // by the time the value is cut out.
        std::string sPath = unEq == std::string::npos ? "" : trim(sText.substr(0, unEq));
        std::string sObject, sParam;
        bool bPathOk = !sPath.empty();
        for (char c : sPath)
            bPathOk = bPathOk && isPathChar(c);
        if (!bPathOk || !splitPath(sPath, &sObject, &sParam)) {
            *psError = sFile + ":" + std::to_string(nLine) + ": expected 'Path.Param = value'";
            return false;
        }
        std::string sValue = trim(sText.substr(unEq + 1));
        if (sValue.size() > 1023 || sParam.size() > 255 || sObject.size() > 254) {
            *psError = sFile + ":" + std::to_string(nLine) + ": too long for its field";
            return false;
        }
        // Lookups stop at the first match, so a second entry of the same name could never be read.
        if (findParam(sObject, sParam) != nullptr) {
            *psError = sFile + ":" + std::to_string(nLine) + ": " + sPath + " is set twice";
            return false;
        }
        add(sObject, sParam, sValue);
    }
    return true;
}

bool ConfigDb::save(std::string *psError) const {
    std::string sText = "# configuration database, written by slhost\n";
    for (const DbObject &xObj : vObjects_)
        for (const DbParam &xParam : xObj.vParams)
            sText += xObj.sPath + "." + xParam.sName + " = " + xParam.sValue + "\n";
    std::string sTemp = sFile_ + ".tmp";
    int nFd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0) {
        *psError = sTemp + ": " + strerror(errno);
        return false;
    }
    // The data is forced to disk before the rename, so that after a crash the name does not lead
    // to a file whose contents were never written.
    bool bOk = writeAll(nFd, sText) && fsync(nFd) == 0;
    int nErr = errno;
    // close stands first in the condition so that the descriptor is released even when writing
    // failed.
    bOk = close(nFd) == 0 && bOk;
    if (!bOk || rename(sTemp.c_str(), sFile_.c_str()) != 0) {
        *psError = sFile_ + ": not written: " + strerror(bOk ? errno : nErr);
        unlink(sTemp.c_str());
        return false;
    }
    return true;
}

const DbObject *ConfigDb::find(const std::string &sObjectPath) const {
    // The cast lets both lookups share one search; findObject itself changes nothing.
    return const_cast<ConfigDb *>(this)->findObject(sObjectPath);
}

// The pointer leads into vObjects_ and is good only until an object is added or the file is loaded
// again.
DbObject *ConfigDb::findObject(const std::string &sObjectPath) {
    std::string sPath = withoutFinalPoint(sObjectPath);
    for (DbObject &xObj : vObjects_)
        if (xObj.sPath == sPath)
            return &xObj;
    return nullptr;
}

std::optional<std::string> ConfigDb::get(const std::string &sObjectPath, const std::string &sParam) const {
    const DbObject *pxObj = find(sObjectPath);
    if (pxObj != nullptr)
        for (const DbParam &xParam : pxObj->vParams)
            if (xParam.sName == sParam)
                return xParam.sValue;
    return std::nullopt;
}

bool ConfigDb::set(const std::string &sFullPath, const std::string &sValue, uint16_t *punId) {
    std::string sObject, sParam;
    if (!splitPath(sFullPath, &sObject, &sParam))
        return false;
    DbParam *pxParam = findParam(sObject, sParam);
    if (pxParam == nullptr) {
        add(sObject, sParam, sValue);
        // add returns no pointer, so the new entry is looked up again to reach its id.
        pxParam = findParam(sObject, sParam);
    }
    pxParam->sValue = sValue;
    if (punId != nullptr)
        *punId = pxParam->unId;
    return true;
}

DbParam *ConfigDb::findParam(const std::string &sObjectPath, const std::string &sParam) {
    DbObject *pxObj = findObject(sObjectPath);
    if (pxObj == nullptr)
        return nullptr;
    for (DbParam &xParam : pxObj->vParams)
        if (xParam.sName == sParam)
            return &xParam;
    return nullptr;
}

// Does not look for duplicates: both callers first make sure that findParam finds nothing.
void ConfigDb::add(const std::string &sObjectPath, const std::string &sParam, const std::string &sValue) {
    std::string sPath = withoutFinalPoint(sObjectPath);
    DbObject *pxObj = findObject(sPath);
    if (pxObj == nullptr) {
        vObjects_.push_back(DbObject{sPath, {}});
        pxObj = &vObjects_.back();
    }
    pxObj->vParams.push_back(DbParam{sParam, paramIdOf(sPath, sParam, pxObj->vParams.size()), sValue});
}

}  // namespace slhost
