// SPDX-License-Identifier: MIT
#include "config_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "help_objlist.h"

namespace slhost {
namespace {

// Only the ends are cut, so spaces within a value survive. '\r' is among the cut characters
// because parse splits at '\n' alone and a CR LF file leaves it at the end of each line.
std::string trim(const std::string &s) {
    size_t unBegin = s.find_first_not_of(" \t\r");
    if (unBegin == std::string::npos)
        return "";
    size_t unEnd = s.find_last_not_of(" \t\r");
    return s.substr(unBegin, unEnd - unBegin + 1);
}

// The file a path leads to: a symbolic link's target, resolved whole; the
// path itself where it leads nowhere yet.
std::string targetOf(const std::string &sPath) {
    // save renames its new file onto this result. Renaming onto the link's own name would replace
    // the link and leave its target unchanged.
    char sReal[PATH_MAX];
    return realpath(sPath.c_str(), sReal) != nullptr ? std::string(sReal) : sPath;
}

std::string withoutFinalPoint(const std::string &s) {
    return !s.empty() && s.back() == '.' ? s.substr(0, s.size() - 1) : s;
}

// Repeats until all bytes are taken, as write may accept only part of them. An interrupted call is
// tried again; a result of 0 ends in failure rather than in an endless loop.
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

// Gathers the file in blocks of up to 64 KiB until read reports its end with 0. An empty file is a
// success with an empty text.
bool readFile(const std::string &sFile, std::string *psText, std::string *psError) {
    int nFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        *psError = sFile + ": cannot be read: " + strerror(errno);
        return false;
    }
    psText->clear();
    char sBuf[65536];
    for (;;) {
        ssize_t n = read(nFd, sBuf, sizeof sBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *psError = sFile + ": cannot be read: " + strerror(errno);
            // The message is composed before this call, as close may change errno.
            close(nFd);
            return false;
        }
        if (n == 0)
            break;
        psText->append(sBuf, static_cast<size_t>(n));
    }
    close(nFd);
    return true;
}

// "router.db" gives ".", "/router.db" gives "/" and "/etc/router.db" gives "/etc", so the result
// can be opened as a folder in each case.
std::string folderOf(const std::string &sFile) {
    size_t unSlash = sFile.rfind('/');
    return unSlash == std::string::npos ? "." : unSlash == 0 ? "/" : sFile.substr(0, unSlash);
}

// Holds an exclusive lock of a folder for as long as it lives.
class FolderLock {
  public:
    explicit FolderLock(const std::string &sFolder) : nFd_(open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // flock waits until other holders let go. A signal can cut the wait short with EINTR, and
        // then it starts again.
        while (nFd_ >= 0 && flock(nFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Closing the descriptor also releases the lock, so no separate unlock is needed.
    ~FolderLock() {
        if (nFd_ >= 0)
            close(nFd_);
    }
    // A copy would close the same descriptor a second time and drop the lock early.
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return nFd_ >= 0; }

  private:
    int nFd_;
};

// "Param" or "Param[ID]": the name and the id, if one is given.
bool splitId(std::string *psParam, std::optional<uint16_t> *poId) {
    // Cleared first, so that a plain name leaves no id from an earlier call.
    poId->reset();
    size_t unOpen = psParam->find('[');
    if (unOpen == std::string::npos)
        return true;
    // "Enable[3]" has 9 characters with '[' at 6: 6 + 2 is below 9, so there is at least one
    // digit. "Enable[]" has 8 and is refused, as is "[3]", which has no name.
    if (psParam->back() != ']' || unOpen == 0 || unOpen + 2 >= psParam->size())
        return false;
    std::string sDigits = psParam->substr(unOpen + 1, psParam->size() - unOpen - 2);
    // With one to five digits and nothing else, stoul can neither throw nor overflow. "70000"
    // passes here and is refused by the range check that follows.
    if (sDigits.size() > 5 || sDigits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long ul = std::stoul(sDigits);
    if (ul > 0xFFFF)
        return false;
    *poId = static_cast<uint16_t>(ul);
    // The name is cut only after the id proved valid; on a refusal the caller's text is unchanged.
    psParam->resize(unOpen);
    return true;
}

}  // namespace

// An empty string passes, so entryProblem tests for an empty path itself. Brackets do not pass,
// which is why an [ID] has to be taken off before the check.
bool hasPathCharsOnly(const std::string &s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

// Splits at the last point, so "Device.UPnP.Enable" gives "Device.UPnP" and "Enable". A path that
// starts with its only point or ends in one is refused, and the outputs stay as they were.
bool splitPath(const std::string &sFullPath, std::string *psObject, std::string *psParam) {
    size_t unDot = sFullPath.rfind('.');
    if (unDot == std::string::npos || unDot == 0 || unDot + 1 == sFullPath.size())
        return false;
    *psObject = sFullPath.substr(0, unDot);
    *psParam = sFullPath.substr(unDot + 1);
    return true;
}

uint16_t paramIdOf(size_t unIndex) {
    return static_cast<uint16_t>(100 + unIndex);
}

// parse and update share these rules, so that an entry accepted by update is also accepted when
// the file is next read. The first problem found is the one reported.
std::string entryProblem(const std::string &sFullPath, const std::string &sValue) {
    std::string sObject, sParam;
    bool bPathOk = !sFullPath.empty() && sFullPath[0] != '.' && sFullPath.find("..") == std::string::npos &&
                   hasPathCharsOnly(sFullPath);
    if (!bPathOk || !splitPath(sFullPath, &sObject, &sParam))
        return "expected 'Path.Param = value'";
    // unsigned char matters: with a signed char the bytes of UTF-8 text from 0x80 up would be
    // negative and count as control bytes. A tab inside a value is refused as well.
    for (unsigned char c : sValue)
        if (c < 0x20 || c == 0x7F)
            return "the value holds a line break or another control byte";
    // Each text must stay below its field's size, which leaves a byte for the terminating zero.
    // The object needs one more, for the final point that its path lacks here.
    if (sValue.size() >= HELP_PARAM_VALUE_SIZE || sParam.size() >= HELP_PARAM_NAME_SIZE ||
        sObject.size() + 1 >= HELP_OBJ_NAME_SIZE)
        return "too long for its field";
    return "";
}

// Rebuilds all four containers together, because they refer to each other by index. It stops at
// the first bad line, and the entries before that line remain stored.
bool ConfigDb::parse(const std::string &sText, std::string *psError) {
    vObjects_.clear();
    mObjects_.clear();
    vParamIndex_.clear();
    vLines_.clear();
    size_t unAt = 0;
    for (int nLine = 1; unAt < sText.size(); ++nLine) {
        size_t unEnd = sText.find('\n', unAt);
        if (unEnd == std::string::npos)
            unEnd = sText.size();
        // Kept untrimmed, so that save can write back comments, blank lines and spacing as they
        // were.
        vLines_.push_back(sText.substr(unAt, unEnd - unAt));
        std::string sLine = trim(vLines_.back());
        unAt = unEnd + 1;
        if (sLine.empty() || sLine[0] == '#')
            continue;
        auto fnRefuse = [&](const std::string &sWhy) {
            *psError = sFile_ + ":" + std::to_string(nLine) + ": " + sWhy;
            return false;
        };
        size_t unEq = sLine.find('=');
        if (unEq == std::string::npos)
            return fnRefuse("expected 'Path.Param = value'");
        std::string sPath = trim(sLine.substr(0, unEq));
        std::string sValue = trim(sLine.substr(unEq + 1));
        std::optional<uint16_t> oId;
        std::string sObject, sParam;
        if (!splitPath(sPath, &sObject, &sParam) || !splitId(&sParam, &oId))
            return fnRefuse("expected 'Path.Param = value'");
        // The path is put together again without its [ID], whose brackets would fail the character
        // check.
        std::string sWhy = entryProblem(sObject + "." + sParam, sValue);
        if (!sWhy.empty())
            return fnRefuse(sWhy);
        // Compared without the id, so "A.b[3]" and "A.b" count as the same parameter.
        if (findParam(sObject, sParam) != nullptr)
            return fnRefuse(sObject + "." + sParam + " is set twice");
        // The current line is the last one in vLines_; its index lets set rewrite just that line
        // later.
        add(sObject, sParam, sValue, oId, vLines_.size() - 1);
    }
    return true;
}

namespace {

// The line of a parameter as the file gives it.
std::string lineOf(const std::string &sObject, const DbParam &xParam) {
    // The id is written only if the entry came with one. An automatic number stays out of the file
    // and is worked out again from the order at the next load: "A.b[3] = x" as against "A.b = x".
    return sObject + "." + xParam.sName + (xParam.bIdGiven ? "[" + std::to_string(xParam.unId) + "]" : "") + " = " +
           xParam.sValue;
}

}  // namespace

// The name is stored before reading because parse puts it into its messages, and it stays set
// after a failure. When the file cannot be read, parse does not run and the earlier entries
// remain.
bool ConfigDb::load(const std::string &sFile, std::string *psError) {
    sFile_ = sFile;
    std::string sText;
    return readFile(sFile, &sText, psError) && parse(sText, psError);
}

bool ConfigDb::save(std::string *psError) const {
    std::string sText;
    // Each line gets its '\n' back, so a file whose last line had none gains one.
    for (const std::string &sLine : vLines_)
        sText += sLine + "\n";
    // A fresh file of a unique name beside the database's target (never an
    // existing one, never through a link), with its mode and owner.
    const std::string sTarget = targetOf(sFile_);
    std::string sFolder = folderOf(sTarget);
    std::string sName = sTarget.substr(sTarget.rfind('/') == std::string::npos ? 0 : sTarget.rfind('/') + 1);
    // The same folder means the same file system, which rename requires. For "/etc/router.db" the
    // pattern is "/etc/.router.db.XXXXXX"; mkostemp replaces the X characters in sTemp itself, so
    // sTemp then holds the real name.
    std::string sTemp = sFolder + "/." + sName + ".XXXXXX";
    int nFd = mkostemp(sTemp.data(), O_CLOEXEC);
    if (nFd < 0) {
        *psError = sFile_ + ": not written: " + sTemp + ": " + strerror(errno);
        return false;
    }
    struct stat xOld {};
    bool bOk = true;
    int nErr = 0;
    auto fnStep = [&](bool bStep) {
        // Keeps the errno of the first failure, since later calls may overwrite it before the
        // message is made.
        if (bOk && !bStep) {
            bOk = false;
            nErr = errno;
        }
    };
    if (stat(sTarget.c_str(), &xOld) == 0) {
        // mkostemp creates the file for its owner alone (0600), so the old permissions have to be
        // copied. The mask drops the file type bits from st_mode. Where there is no old file, 0600
        // stays.
        fnStep(fchmod(nFd, xOld.st_mode & 07777) == 0);
        // Another owner is kept where it can be: a user may not give it
        // (EPERM), and in a user namespace it may not even be named
        // (EINVAL: an id the namespace does not map).
        if (bOk && (fchown(nFd, xOld.st_uid, xOld.st_gid) != 0 && errno != EPERM && errno != EINVAL))
            fnStep(false);
    }
    fnStep(writeAll(nFd, sText));
    fnStep(fsync(nFd) == 0);
    fnStep(close(nFd) == 0);
    fnStep(rename(sTemp.c_str(), sTarget.c_str()) == 0);
    if (!bOk) {
        unlink(sTemp.c_str());
        *psError = sFile_ + ": not written: " + strerror(nErr);
        return false;
    }
    int nDir = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir >= 0) {
        (void)fsync(nDir);  // the rename's own durability; the file is whole either way
        close(nDir);
    }
    return true;
}

// Brackets fail entryProblem, so an id cannot be given here: a parameter that is new to the file
// gets its number from paramIdOf.
bool ConfigDb::update(const std::string &sFullPath, const std::string &sValue, uint16_t *punId, std::string *psError) {
    std::string sWhy = entryProblem(sFullPath, sValue);
    if (!sWhy.empty()) {
        *psError = sFullPath + ": " + sWhy;
        return false;
    }
    if (sFile_.empty())
        return set(sFullPath, sValue, punId);
    // The lock is on the folder because save replaces the file: a lock on the file itself would
    // stay with the old one, and the next writer would open the new one unhindered. Resolving the
    // link first brings writers that use different links to one file to the same lock.
    const std::string sFolder = folderOf(targetOf(sFile_));
    FolderLock xLock(sFolder);
    if (!xLock.held()) {
        *psError = sFolder + ": cannot be locked: " + strerror(errno);
        return false;
    }
    // Loading after the lock is taken picks up what other writers have saved meanwhile. The work
    // is done on a separate object, so a failure at any step leaves the entries here as they were.
    ConfigDb xFresh;
    if (!xFresh.load(sFile_, psError) || !xFresh.set(sFullPath, sValue, punId) || !xFresh.save(psError))
        return false;
    *this = std::move(xFresh);
    return true;
}

// The pointer leads into vObjects_: a set that adds an object, a load or an update that writes the
// file can make it invalid.
const DbObject *ConfigDb::find(const std::string &sObjectPath) const {
    auto it = mObjects_.find(withoutFinalPoint(sObjectPath));
    return it == mObjects_.end() ? nullptr : &vObjects_[it->second];
}

// No value means that the object or parameter does not exist; an existing parameter with an empty
// value gives an empty string. The result is a copy and outlives later changes.
std::optional<std::string> ConfigDb::get(const std::string &sObjectPath, const std::string &sParam) const {
    const DbObject *pxObj = find(sObjectPath);
    if (pxObj == nullptr)
        return std::nullopt;
    // The object's distance from the start of vObjects_ is its index, and vParamIndex_ has the
    // same order.
    auto it = vParamIndex_[static_cast<size_t>(pxObj - vObjects_.data())].find(sParam);
    if (it == vParamIndex_[static_cast<size_t>(pxObj - vObjects_.data())].end())
        return std::nullopt;
    return pxObj->vParams[it->second].sValue;
}

// Writes to memory and to the stored lines, not to the disk. An [ID] in the path counts only for a
// new parameter; an existing one keeps the id it has.
bool ConfigDb::set(const std::string &sFullPath, const std::string &sValue, uint16_t *punId) {
    std::string sObject, sParam;
    std::optional<uint16_t> oId;
    if (!splitPath(sFullPath, &sObject, &sParam) || !splitId(&sParam, &oId))
        return false;
    DbParam *pxParam = findParam(sObject, sParam);
    if (pxParam == nullptr) {
        // Reserves an empty line at the end, so that add can record its index; the text follows
        // below.
        vLines_.emplace_back();
        pxParam = add(sObject, sParam, sValue, oId, vLines_.size() - 1);
    }
    pxParam->sValue = sValue;
    // The line is composed anew, so "A.b=1" becomes "A.b = 2" and loses its own spacing, while the
    // other lines stay untouched.
    vLines_[pxParam->unLine] = lineOf(withoutFinalPoint(sObject), *pxParam);
    if (punId != nullptr)
        *punId = pxParam->unId;
    return true;
}

DbParam *ConfigDb::findParam(const std::string &sObjectPath, const std::string &sParam) {
    auto it = mObjects_.find(withoutFinalPoint(sObjectPath));
    if (it == mObjects_.end())
        return nullptr;
    auto itParam = vParamIndex_[it->second].find(sParam);
    return itParam == vParamIndex_[it->second].end() ? nullptr : &vObjects_[it->second].vParams[itParam->second];
}

// Expects the caller to have checked that the parameter is not there yet. The returned pointer
// should be used before the next add, which may move the entries.
DbParam *ConfigDb::add(const std::string &sObjectPath, const std::string &sParam, const std::string &sValue,
                       std::optional<uint16_t> oId, size_t unLine) {
    std::string sPath = withoutFinalPoint(sObjectPath);
    // emplace leaves an existing path alone and returns its entry. For a new path the stored index
    // is the current size, the place that the push_back below fills.
    auto [it, bNew] = mObjects_.emplace(sPath, vObjects_.size());
    if (bNew) {
        vObjects_.push_back(DbObject{sPath, {}});
        // Grows along with vObjects_, so that one index serves both.
        vParamIndex_.emplace_back();
    }
    DbObject &xObj = vObjects_[it->second];
    // Parameters with a given id are counted too: after a first "Enable[3]", the next parameter
    // without an id gets 101, not 100.
    uint16_t unId = oId.value_or(paramIdOf(xObj.vParams.size()));
    // Must come before the push_back, while the size is still the index of the new parameter.
    vParamIndex_[it->second].emplace(sParam, xObj.vParams.size());
    xObj.vParams.push_back(DbParam{sParam, unId, sValue, oId.has_value(), unLine});
    return &xObj.vParams.back();
}

}  // namespace slhost
