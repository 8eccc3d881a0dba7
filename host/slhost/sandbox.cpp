// SPDX-License-Identifier: MIT
#include "sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace slhost {
namespace {

pid_t gnChild = 0;
volatile sig_atomic_t gbForwarded = 0;

// The namespaces' first process (slhost itself, inside) ends the module
// and says what was interrupted; what is left ends with it.
void forward(int nSignal) {
    if (gnChild > 0)
        kill(gnChild, nSignal);
    gbForwarded = 1;
}

bool writeFile(const std::string &sPath, const std::string &sText) {
    std::ofstream xOut(sPath);
    xOut << sText;
    return static_cast<bool>(xOut.flush());
}

// The loopback interface of the new network namespace, up.
bool loopbackUp(std::string *psError) {
    int nSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq xReq {};
    strncpy(xReq.ifr_name, "lo", sizeof xReq.ifr_name - 1);
    bool bOk = nSock >= 0 && ioctl(nSock, SIOCGIFFLAGS, &xReq) == 0;
    xReq.ifr_flags = static_cast<short>(xReq.ifr_flags | IFF_UP);
    bOk = bOk && ioctl(nSock, SIOCSIFFLAGS, &xReq) == 0;
    if (!bOk)
        *psError = std::string("the sandbox's loopback cannot be brought up: ") + strerror(errno);
    if (nSock >= 0)
        close(nSock);
    return bOk;
}

// The bytes a copy of the folder takes: its files, links not followed.
// False when it exceeds unBound or cannot be walked.
bool fitsBound(const std::string &sDir, uintmax_t unBound, std::string *psError) {
    namespace fs = std::filesystem;
    std::error_code xError;
    uintmax_t unBytes = 0;
    for (fs::recursive_directory_iterator it(sDir, xError), itEnd; !xError && it != itEnd; it.increment(xError)) {
        if (it->is_regular_file(xError) && !it->is_symlink(xError))
            unBytes += it->file_size(xError);
        if (unBytes > unBound) {
            *psError = "--sandbox " + sDir + ": more than " + std::to_string(unBound >> 20) +
                       " MiB to copy; give a smaller folder";
            return false;
        }
    }
    if (xError) {
        *psError = "--sandbox " + sDir + ": cannot be read: " + xError.message();
        return false;
    }
    return true;
}

// Replaces a folder by a scratch copy of itself: a tmpfs over it (the
// folder made first where a private /tmp or /run hides it), filled from
// the folder underneath through the descriptor nFd taken before.
bool replaceByCopy(const std::string &sDir, int nFd, std::string *psError) {
    std::error_code xError;
    namespace fs = std::filesystem;
    fs::create_directories(sDir, xError);
    if (mount("slhost-sandbox", sDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        *psError = sDir + ": cannot be replaced by a scratch copy: " + strerror(errno);
        return false;
    }
    xError.clear();
    for (const fs::directory_entry &xEntry : fs::directory_iterator("/proc/self/fd/" + std::to_string(nFd), xError)) {
        fs::copy(xEntry.path(), fs::path(sDir) / xEntry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, xError);
        if (xError)
            break;
    }
    if (xError) {
        *psError = sDir + ": cannot be copied: " + xError.message();
        return false;
    }
    return true;
}

// The mount points of this mount namespace, as /proc/self/mountinfo gives
// them (its octal escapes undone).
std::vector<std::string> mountPoints() {
    std::vector<std::string> v;
    std::ifstream xInfo("/proc/self/mountinfo");
    for (std::string sLine; std::getline(xInfo, sLine);) {
        std::istringstream xFields(sLine);
        std::string sId, sParent, sDevice, sRoot, sPoint;
        if (!(xFields >> sId >> sParent >> sDevice >> sRoot >> sPoint))
            continue;
        std::string sPath;
        for (size_t i = 0; i < sPoint.size(); ++i) {
            if (sPoint[i] == '\\' && i + 3 < sPoint.size()) {
                sPath += static_cast<char>(std::stoi(sPoint.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                sPath += sPoint[i];
            }
        }
        v.push_back(sPath);
    }
    return v;
}

bool under(const std::string &sPath, const std::string &sTop) {
    return sPath == sTop || (sPath.size() > sTop.size() && sPath.compare(0, sTop.size(), sTop) == 0 &&
                             (sTop == "/" || sPath[sTop.size()] == '/'));
}

// Every mount read-only, but /proc (mounted anew). A mount's own flags
// are kept: a user namespace may not drop them.
bool readOnlyAll(std::string *psError) {
    for (const std::string &sPoint : mountPoints()) {
        if (under(sPoint, "/proc"))
            continue;
        struct statvfs xFs {};
        if (statvfs(sPoint.c_str(), &xFs) != 0)
            continue;  // hidden under another mount, or gone
        unsigned long ulFlags = MS_REMOUNT | MS_BIND | MS_RDONLY;
        const std::pair<unsigned long, unsigned long> kKept[] = {
            {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
            {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
        };
        for (const auto &[ulHas, ulMount] : kKept)
            if (xFs.f_flag & ulHas)
                ulFlags |= ulMount;
        if (mount(nullptr, sPoint.c_str(), nullptr, ulFlags, nullptr) != 0 &&
            mount(nullptr, sPoint.c_str(), nullptr, ulFlags | MS_STRICTATIME, nullptr) != 0 && errno != ENOENT) {
            *psError = "--sandbox: " + sPoint + " cannot be made read-only: " + strerror(errno);
            return false;
        }
    }
    return true;
}

// The folders of the sandbox.
struct Places {
    std::vector<std::pair<std::string, int>> vCopies;  // folder, and its descriptor in the new namespace
    std::string sWritable;                             // the database's folder, or empty
    int nWritable = -1;
};

bool setUp(Places &xPlaces, std::string *psError) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *psError = std::string("private mounts: ") + strerror(errno);
        return false;
    }
    // Each folder reached through a descriptor of this mount namespace,
    // taken before a mount hides it.
    for (auto &[sDir, nFd] : xPlaces.vCopies)
        if ((nFd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
            *psError = "--sandbox " + sDir + ": " + strerror(errno);
            return false;
        }
    if (!xPlaces.sWritable.empty() &&
        (xPlaces.nWritable = open(xPlaces.sWritable.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
        xPlaces.sWritable.clear();
    if (!readOnlyAll(psError))
        return false;
    for (const char *pcPrivate : {"/run", "/tmp"})
        if (mount("slhost-sandbox", pcPrivate, "tmpfs", MS_NOSUID | MS_NODEV,
                  pcPrivate[1] == 't' ? "mode=1777" : "mode=0755") != 0) {
            *psError = std::string("a private ") + pcPrivate + ": " + strerror(errno);
            return false;
        }
    for (const auto &[sDir, nFd] : xPlaces.vCopies)
        if (!replaceByCopy(sDir, nFd, psError))
            return false;
    if (!xPlaces.sWritable.empty()) {
        // The folder itself, writable again, where it stood.
        std::error_code xError;
        std::filesystem::create_directories(xPlaces.sWritable, xError);
        std::string sSource = "/proc/self/fd/" + std::to_string(xPlaces.nWritable);
        if (mount(sSource.c_str(), xPlaces.sWritable.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, xPlaces.sWritable.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0) {
            *psError =
                "--sandbox: the database's folder " + xPlaces.sWritable + " cannot stay writable: " + strerror(errno);
            return false;
        }
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        *psError = std::string("private mounts: ") + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool enterSandbox(const std::vector<std::string> &vGiven, const std::string &sDb, int *pnExit, std::string *psError) {
    *pnExit = 2;
    Places xPlaces;
    for (const std::string &s : vGiven) {
        char sReal[PATH_MAX];
        if (realpath(s.c_str(), sReal) == nullptr || !std::filesystem::is_directory(sReal)) {
            *psError = "--sandbox " + s + ": not a folder";
            return false;
        }
        if (!fitsBound(sReal, kCopyBound, psError))
            return false;
        xPlaces.vCopies.emplace_back(sReal, -1);
    }
    // The database's folder stays writable: slhost stores set's values
    // there (a new file renamed over the old one).
    if (!sDb.empty()) {
        char sReal[PATH_MAX];
        std::string sFolder = std::filesystem::path(sDb).parent_path().string();
        if (realpath(sFolder.empty() ? "." : sFolder.c_str(), sReal) != nullptr && std::string(sReal) != "/") {
            xPlaces.sWritable = sReal;
        }
    }
    uid_t nUid = geteuid();
    gid_t nGid = getegid();
    // The module's commands, its daemons and their sockets see only a
    // firewall and a network of their own.
    int nFlags = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET;
    if (nUid != 0)
        nFlags |= CLONE_NEWUSER;  // root of a namespace of its own
    if (unshare(nFlags) != 0) {
        *psError = std::string("--sandbox: private namespaces cannot be made here: ") + strerror(errno) +
                   (nUid != 0 ? " (run as root, or allow unprivileged user namespaces)" : "");
        return false;
    }
    if (nUid != 0 && (!writeFile("/proc/self/setgroups", "deny") ||
                      !writeFile("/proc/self/uid_map", "0 " + std::to_string(nUid) + " 1") ||
                      !writeFile("/proc/self/gid_map", "0 " + std::to_string(nGid) + " 1"))) {
        *psError = "--sandbox: the user namespace cannot be mapped";
        return false;
    }
    fflush(nullptr);
    gnChild = fork();
    if (gnChild < 0) {
        *psError = std::string("--sandbox: ") + strerror(errno);
        return false;
    }
    if (gnChild == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        return setUp(xPlaces, psError) && loopbackUp(psError);
    }
    struct sigaction xEnd {};
    xEnd.sa_handler = forward;
    sigaction(SIGINT, &xEnd, nullptr);
    sigaction(SIGTERM, &xEnd, nullptr);
    sigaction(SIGHUP, &xEnd, nullptr);
    int nWait = 0;
    while (waitpid(gnChild, &nWait, 0) < 0 && errno == EINTR && !gbForwarded) {
    }
    if (gbForwarded) {
        // A few seconds for it to end the module and report; then the
        // namespaces end with it.
        for (int i = 0; i < 50 && waitpid(gnChild, &nWait, WNOHANG) == 0; ++i) {
            struct timespec xNap = {0, 100 * 1000 * 1000};
            nanosleep(&xNap, nullptr);
        }
        if (waitpid(gnChild, &nWait, WNOHANG) == 0) {
            kill(gnChild, SIGKILL);
            while (waitpid(gnChild, &nWait, 0) < 0 && errno == EINTR) {
            }
        }
    }
    *pnExit = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    return false;
}

}  // namespace slhost
