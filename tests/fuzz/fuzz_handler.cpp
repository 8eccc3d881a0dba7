// SPDX-License-Identifier: MIT
// Fuzzes the module's entry through the recording host. The input chooses
// the request, its lists (any bytes, fields without terminating zeros), the
// database's answers, each host call's result and what the read-back finds.
// Oracles: no sanitizer report; every command line, split into words by the
// fuzzer's own splitter, has one of the module's shapes with values the
// fuzzer's own rules accept; the host calls and the status are those the
// fuzzer's own model of the module gives for the same request and answers;
// every list the module made was released exactly once and none of the
// request's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "entry.h"
#include "fake_host.h"
#include "fake_kernel.h"
#include "log.h"
#include "model.h"
#include "shapes.h"
#include "test_paths.h"

namespace {

// Turns one fuzzer input into a scene for the module and judges what the module did with it.
// LLVMFuzzerTestOneInput resets the fakes, lets the arrange functions fill them, builds a request,
// and has the model predict the outcome before the handler runs, since both work from the same
// host and request. checkOracles then compares the two and aborts through fails on a difference.
// Input wraps the one data provider, so a draw added or moved changes what the later draws of an
// existing seed mean.
const char *const kWanNames[] = {"addrtype", "conn_ifname"};
const char *const kLanNames[] = {"old_ipaddr", "new_ipaddr", "old_subnetmask", "new_subnetmask"};
const char *const kNiceValues[] = {"true",     "TRUE",      "false",  "DHCP",        "PPPoE",         "Static",
                                   "eth0",     "eth1",      "br-lan", "192.168.1.1", "255.255.255.0", "255.255.255.128",
                                   "10.0.0.1", "255.0.0.0", ""};

// Holds the provider by reference, so the provider must outlive it. Once the data is used up,
// draws fall to their low end: false, the range's minimum, an empty string.
struct Input {
    explicit Input(FuzzedDataProvider &xIn) : in(xIn) {}
    FuzzedDataProvider &in;

    // Gives zero for about half the draws, so that success is common. With the data used up the
    // bool is false and the integer is its minimum, so a spent input yields INT32_MIN, not zero.
    int32_t code() {
        if (in.ConsumeBool())
            return 0;
        return in.ConsumeIntegral<int32_t>();
    }

    // unMax bounds the default branch alone; the table's strings and the 16-byte draw ignore it.
    // The drawn strings may hold zero bytes.
    std::string text(size_t unMax) {
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                return kNiceValues[in.ConsumeIntegralInRange<size_t>(0, std::size(kNiceValues) - 1)];
            case 1:
                return in.ConsumeRandomLengthString(16);
            default:
                return in.ConsumeRandomLengthString(unMax);
        }
    }

    // Fills a host field with raw bytes: no terminating zero when full.
    void fill(char *pcField, size_t unSize, const std::string &s) {
        // Clearing first pads a short string with zeros. In a field of 4 bytes, "abc" keeps one
        // terminating zero, while "abcd" and "abcdef" both leave "abcd" with none.
        memset(pcField, 0, unSize);
        memcpy(pcField, s.data(), std::min(unSize, s.size()));
    }
};

// abort does not return, so no caller gets a bool, and libFuzzer saves the input as a crash. The
// detail is printed as a C string, so it ends at its first zero byte.
bool fails(const char *pcWhat, const std::string &sDetail) {
    fprintf(stderr, "oracle: %s: [%s]\n", pcWhat, sDetail.c_str());
    abort();
}

// A few lines of the daemon's options that name its chains and its lease
// file, some of them well-formed, some with a zero byte.
std::string optionsText(Input &x) {
    // The draws below use 7 and 11 as literal upper bounds. An entry added to either table is not
    // picked until its bound is raised, and one removed needs its bound lowered.
    static const char *const kKeys[] = {
        "upnp_table_name", "upnp_nat_table_name", "upnp_forward_chain", "upnp_nat_chain", "upnp_nat_postrouting_chain",
        "lease_file",      "lease_file6",         "upnp_other"};
    static const char *const kValues[] = {"filter", "nat",  "miniupnpd", "MINIUPNPD", "x;reboot",    "-F",
                                          "a b",    "it's", "upnp/fwd",  "",          "/tmp/leases", "tmp/leases"};
    std::string s;
    for (int n = x.in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
        switch (x.in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                // The raw bytes may hold line breaks themselves, so one turn can add several
                // lines, or one line of up to 1100 bytes.
                s += x.in.ConsumeRandomLengthString(1100);
                break;
            case 1:
                s += std::string(kKeys[x.in.ConsumeIntegralInRange<size_t>(0, 7)]) +
                     (x.in.ConsumeBool() ? "=" : " = ") + x.in.ConsumeRandomLengthString(40);
                break;
            default:
                s += std::string(kKeys[x.in.ConsumeIntegralInRange<size_t>(0, 7)]) + "=" +
                     kValues[x.in.ConsumeIntegralInRange<size_t>(0, 11)];
                break;
        }
        s += x.in.ConsumeBool() ? "\n" : "\r\n";
    }
    return s;
}

// What stands at a path: a regular file with a text, or (rarely) a FIFO,
// a file that cannot be read, or nothing.
void arrangeFile(Input &x, const std::string &sPath, const std::string &sText) {
    fake::Host &h = fake::host();
    // Seven values in ten reach the default, so the file is mostly there and readable. A spent
    // input draws 0 and leaves nothing at the path.
    switch (x.in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            h.mFiles.erase(sPath);
            break;
        case 1:
            // The text is dropped here, since what stands at the path is not a regular file.
            h.mFiles[sPath] = fake::File{false, "", false};
            break;
        case 2:
            h.mFiles[sPath] = fake::File{true, sText, true};
            break;
        default:
            h.mFiles[sPath] = fake::File{true, sText, false};
            break;
    }
}

// The daemon's chains as the kernel holds them, each rule made from a
// meaning the model is told; flows, some of them the mappings', some not;
// the lease file's lines, confirmed, planted, of either format, or junk;
// the kernel's faults.
model::Meanings arrangeKernel(Input &x) {
    fake::Kernel &k = fake::kernel();
    model::Meanings mMeanings;
    static const fake::ChainKey kChains[] = {fake::kInetForward, fake::kInetNat, fake::kInetPost,  fake::kIpForward,
                                             fake::kIpNat,       fake::kIpPost,  fake::kIp6Forward};
    // Each key then has about three chances in four of an entry, which the bare operator[] creates
    // empty. So a chain that is missing and a chain without rules are separate cases.
    k.mChains.clear();
    for (const fake::ChainKey &xKey : kChains)
        if (x.in.ConsumeIntegralInRange<int>(0, 3) != 0)
            k.mChains[xKey];
    // These tables are small on purpose of matching: rules, flows and lease lines are drawn from
    // them independently and still often name the same host and port. 40001 is in both port
    // tables, so an inner port can equal an outer one.
    static const char *const kAddrs[] = {"192.168.1.20", "192.168.1.21", "192.168.1.1"};
    static const uint16_t kPorts[] = {8080, 9000, 40001};
    static const uint16_t kExts[] = {40001, 40002, 40003};
    static const char *const kAddrs6[] = {"2001:db8::20", "2001:db8::21"};
    // 6 is TCP and 17 is UDP, as in the IP header.
    auto fnProto = [&x] { return static_cast<uint8_t>(x.in.ConsumeBool() ? 6 : 17); };
    // Takes the array by reference so that std::size sees its length, and subtracts one because
    // the range includes its upper end. It returns a copy, and serves addresses, ports, chain keys
    // and error numbers alike.
    auto fnPick = [&x](const auto &a) { return a[x.in.ConsumeIntegralInRange<size_t>(0, std::size(a) - 1)]; };
    for (auto &[xKey, vRules] : k.mChains) {
        // Also true for a postrouting chain of the table "nat", for which bPost is true as well.
        // That is why the branch for kDnat below asks for bNat without bPost.
        const bool bNat = std::get<2>(xKey) == "prerouting_miniupnpd" || std::get<1>(xKey) == "nat";
        const bool bPost =
            std::get<2>(xKey).find("POSTROUTING") != std::string::npos || std::get<2>(xKey) == "postrouting_miniupnpd";
        for (int n = x.in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            model::Meaning m;
            // These four are drawn before the rule's kind is known, so they use up input even
            // where the chosen branch has no need of them.
            m.ucProto = fnProto();
            m.sAddr = fnPick(kAddrs);
            m.usPort = fnPick(kPorts);
            m.usExt = fnPick(kExts);
            nft::Rule xRule;
            // About one rule in six. Here, as in the daemonAccept branch, m keeps the kind it was
            // constructed with, so the model gets an entry that is not marked as a mapping.
            if (x.in.ConsumeIntegralInRange<int>(0, 5) == 0) {
                // A rule of no mapping: a port it does not equal.
                xRule.payload(2, 2, 2).cmp(nft::be16(m.usExt), 1).immediate(nft::ipv4(m.sAddr), 1).dnat(1, 3);
            } else if (bNat && !bPost) {
                m.eKind = model::Meaning::kDnat;
                xRule = std::get<0>(xKey) == 1 ? nft::daemonDnat(m.ucProto, m.usExt, m.sAddr, m.usPort)
                                               : nft::iptNftDnat(m.ucProto, m.usExt, m.sAddr, m.usPort,
                                                                 x.in.ConsumeIntegralInRange<uint32_t>(0, 2));
            } else if (bPost) {
                m.eKind = model::Meaning::kMasquerade;
                xRule = nft::iptNftMasquerade(m.ucProto, m.sAddr, m.usPort, m.usExt);
            } else if (x.in.ConsumeBool() && std::get<0>(xKey) != 2) {
                m.eKind = model::Meaning::kPinhole;
                // Replaces the IPv4 address before the rule is built, so that the rule's bytes and
                // the meaning name the same host.
                m.sAddr = fnPick(kAddrs6);
                m.sRemote = x.in.ConsumeBool() ? "2001:db8::1" : "";
                xRule = nft::daemonPinhole(m.ucProto, m.sAddr, m.usPort, m.sRemote);
            } else {
                xRule = nft::daemonAccept(m.ucProto, m.sAddr, m.usPort);
            }
            // Bytes and meaning are appended together under one key, so rule i of a chain has
            // meaning i. A branch that skipped either push would shift the meaning of the rules
            // after it.
            vRules.push_back(xRule.bytes());
            mMeanings[xKey].push_back(m);
        }
    }
    for (int n = x.in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
        // n counts down, so names differ within an input: three flows are "flow 3", "flow 2" and
        // "flow 1".
        const std::string sName = "flow " + std::to_string(n);
        switch (x.in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {  // to a pinhole's host, or another
                fake::Flow f{10,
                             fnProto(),
                             x.in.ConsumeBool() ? "2001:db8::1" : "2001:db8::2",
                             fnPick(kAddrs6),
                             "",
                             "",
                             5000,
                             fnPick(kPorts),
                             0,
                             5000,
                             0,
                             0,
                             std::nullopt,
                             sName};
                // The reply mirrors the original, and is filled in afterwards because it depends
                // on the drawn values. A flow from 2001:db8::1 port 5000 to 2001:db8::20 port 8080
                // is answered from 2001:db8::20 port 8080; the reply's port 5000 is already set
                // above.
                f.sReplySrc = f.sOrigDst;
                f.sReplyDst = f.sOrigSrc;
                f.usReplySport = f.usOrigDport;
                k.vFlows.push_back(f);
                break;
            }
            case 2: {  // straight to a LAN host, not translated
                // Address and port are drawn into locals because both directions use them.
                // Separate draws could disagree and make the flow look translated.
                const std::string sAddr = fnPick(kAddrs);
                const uint16_t usPort = fnPick(kPorts);
                fake::Flow f{2,      fnProto(), "10.0.1.1", sAddr, sAddr, "10.0.1.1",   45000,
                             usPort, usPort,    45000,      0,     0,     std::nullopt, sName};
                k.vFlows.push_back(f);
                break;
            }
            case 1: {  // outbound, masqueraded
                fake::Flow f{2,
                             fnProto(),
                             fnPick(kAddrs),
                             "10.0.1.1",
                             "10.0.1.1",
                             "10.0.1.2",
                             fnPick(kPorts),
                             fnPick(kExts),
                             fnPick(kExts),
                             41000,
                             fake::kSrcNat,
                             0,
                             std::nullopt,
                             sName};
                k.vFlows.push_back(f);
                break;
            }
            default:
                // Two draws in five come here. The values are picked afresh, so the flow may or
                // may not belong to a rule or a lease line made from the same tables.
                k.vFlows.push_back(fake::mappedFlow(sName, fnProto(), fnPick(kExts), fnPick(kAddrs), fnPick(kPorts)));
                break;
        }
    }
    std::string sLeases;
    for (int n = x.in.ConsumeIntegralInRange<int>(0, 5); n > 0; --n) {
        const std::string sProto = x.in.ConsumeBool() ? "TCP" : "UDP";
        const std::string sHost = std::string(fnPick(kAddrs)) + ":" + std::to_string(fnPick(kPorts));
        switch (x.in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                sLeases += x.in.ConsumeRandomLengthString(120);
                break;
            case 1:  // the newer daemon's form, with or without a remote host
                sLeases += sProto + ":" + std::to_string(fnPick(kExts)) + ":" + (x.in.ConsumeBool() ? "10.0.1.1" : "") +
                           ":" + sHost + ":0:" + x.in.ConsumeRandomLengthString(20);
                break;
            default:
                sLeases += sProto + ":" + std::to_string(fnPick(kExts)) + ":" + sHost +
                           ":1798863625:" + x.in.ConsumeRandomLengthString(20);
                break;
        }
        // About one line in eight gets no line break, so the next one runs on from it, or the file
        // ends without one.
        if (x.in.ConsumeIntegralInRange<int>(0, 7) != 0)
            sLeases += "\n";
    }
    // optionsText can name this same path as a value, but the file is arranged whether the options
    // name it or not.
    arrangeFile(x, "/tmp/leases", sLeases);
    // Faults of the kernel, each now and then.
    static const int kErrors[] = {EPERM, EINVAL, EBUSY, ENOBUFS};
    if (x.in.ConsumeIntegralInRange<int>(0, 15) == 0)
        k.nSocketError = x.in.ConsumeBool() ? EPROTONOSUPPORT : EACCES;
    k.bNftables = x.in.ConsumeIntegralInRange<int>(0, 9) != 0;
    k.bConntrack = x.in.ConsumeIntegralInRange<int>(0, 9) != 0;
    // The chain comes from the full table, so the fault may fall on one that was not created
    // above.
    if (x.in.ConsumeIntegralInRange<int>(0, 5) == 0)
        k.mListErrors[fnPick(kChains)] = fnPick(kErrors);
    if (x.in.ConsumeIntegralInRange<int>(0, 5) == 0)
        k.mFlushErrors[fnPick(kChains)] = fnPick(kErrors);
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        k.nDumpError = fnPick(kErrors);
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        k.nDeleteError = fnPick(kErrors);
    k.nInterruptedDumps = x.in.ConsumeIntegralInRange<int>(0, 7) == 0 ? x.in.ConsumeIntegralInRange<int>(1, 2) : 0;
    k.unDatagram = x.in.ConsumeBool() ? 4096 : x.in.ConsumeIntegralInRange<uint32_t>(200, 2000);
    return mMeanings;
}

// A pid file that may name a running daemon, a zombie, another process or
// nothing; files that cannot be removed or made.
void arrangeRouter(Input &x) {
    fake::Host &h = fake::host();
    if (x.in.ConsumeBool()) {
        // The last number is above the range of a 32-bit integer, and "123x" has digits followed
        // by a letter. 123 is the one process that gets entries under /proc below.
        const char *const kPids[] = {"123\n", " 123 \r\n", "abc\n", "", "123x\n", "99999999999\n"};
        arrangeFile(x, paths::kPidFile, kPids[x.in.ConsumeIntegralInRange<size_t>(0, 5)]);
        // The two /proc entries are drawn independently, so the name may be the daemon's while the
        // state is missing or a zombie's, and the reverse. Assigning through operator[] creates
        // the entry if it is not there.
        if (x.in.ConsumeBool())
            h.mFiles["/proc/123/comm"].sText = x.in.ConsumeBool() ? "miniupnpd\n" : "sleep\n";
        if (x.in.ConsumeBool())
            h.mFiles["/proc/123/stat"].sText = x.in.ConsumeBool() ? "123 (miniupnpd) S 1 1" : "123 (miniupnpd) Z 1 1";
    }
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        h.sUnlinkFails.insert(x.in.ConsumeBool() ? paths::kPidFile : "/tmp/leases");
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        h.sCreateFails.insert("/tmp/leases.sl-new");
}

// Beside the lease file, sometimes, a stop's stamp: of the file as it is,
// of another, cut short, or one that cannot be read, removed or made anew.
// (Taken last, so that the seeds keep the meaning of their other bytes.)
void arrangeStamp(Input &x) {
    fake::Host &h = fake::host();
    const std::string sStamp = "/tmp/leases.sl-kept";
    if (x.in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        // Needs the lease file already in place, so arrangeKernel must have run. If arrangeFile
        // left nothing at the path, the stamp is made of an empty text.
        auto it = h.mFiles.find("/tmp/leases");
        const std::string sNow = fake::fileStamp(it != h.mFiles.end() ? it->second.sText : "");
        switch (x.in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                arrangeFile(x, sStamp, fake::fileStamp("TCP:1:1.1.1.1:1:0:x\n"));
                break;
            case 1:
                arrangeFile(x, sStamp, sNow.substr(0, sNow.size() / 2));
                break;
            case 2:
                // Built with a count because a "\0" literal would append nothing. The result is
                // the right stamp, then a real zero byte, then up to 200 further bytes.
                arrangeFile(x, sStamp, sNow + std::string(1, '\0') + x.in.ConsumeRandomLengthString(200));
                break;
            default:
                arrangeFile(x, sStamp, sNow);
                break;
        }
    }
    // Stands outside the block above, so removing or creating the stamp can be set to fail even
    // when no stamp was placed.
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        h.sUnlinkFails.insert(sStamp);
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        h.sCreateFails.insert(sStamp);
}

// The outcome the host gives every command of one role (a hash of it into
// the input's outcomes), so that the model knows it without counting.
struct Outcomes {
    std::vector<fake::SpawnOutcome> v;
    fake::SpawnOutcome operator()(const std::string &sRole) const {
        if (v.empty())
            return {};
        // This is FNV-1a: the unsigned product wraps by definition, and the cast keeps bytes from
        // 0x80 up from being sign-extended. Equal roles give equal indexes, so repeating or
        // reordering commands does not change their outcomes.
        uint32_t un = 2166136261u;
        for (char c : sRole)
            un = (un ^ static_cast<unsigned char>(c)) * 16777619u;
        return v[un % v.size()];
    }
};

// Returns the spawn outcomes and hands the rules' meanings back through pmMeanings, which must not
// be null; the model needs both to predict what the module will see.
Outcomes arrangeHost(Input &x, model::Meanings *pmMeanings) {
    fake::Host &h = fake::host();
    // The console sink is on for a share of the inputs (the fake records it).
    h.unLogSetting = x.in.ConsumeIntegralInRange<uint32_t>(0, 99);
    if (x.in.ConsumeBool())
        h.oNow.reset();
    if (x.in.ConsumeBool())
        h.oEnable = x.text(300);
    else
        h.oEnable.reset();
    h.nUpnpReadResult = x.code();
    const std::pair<const char *, const char *> kReads[] = {
        {"Device.X_TORVEN_COM_NwHardware.WANConnection.1.", "ConnectionName"},
        {"Device.IP.Interface.1.", "Name"},
        {"Device.IP.Interface.1.IPv4Address.1.", "IPAddress"},
        {"Device.IP.Interface.1.IPv4Address.1.", "SubnetMask"},
    };
    // Each value has about one chance in eight of an error entry, whose code may itself be zero.
    // Otherwise it is set about half the time, and left as the reset host has it in the rest.
    for (const auto &[pcPath, pcParam] : kReads) {
        if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
            h.mDbErrors[fake::dbKey(pcPath, pcParam)] = x.code();
        else if (x.in.ConsumeBool())
            h.mDbValues[fake::dbKey(pcPath, pcParam)] = x.text(1100);
    }
    for (int i = 0; i < 4; ++i)
        h.vSendResults.push_back(x.code());
    h.nKillResult = x.code();
    Outcomes xOutcomes;
    for (int i = x.in.ConsumeIntegralInRange<int>(0, 8); i > 0; --i)
        xOutcomes.v.push_back({x.in.ConsumeBool() ? 0 : x.in.ConsumeIntegral<int32_t>(),
                               x.in.ConsumeBool() ? 0 : x.in.ConsumeIntegral<int32_t>()});
    // Captures a copy because the function is called after this one has returned. It must follow
    // the loop above, or the copy would hold no outcomes. The model gets an equal copy, so both
    // sides answer alike.
    h.fnSpawn = [xOutcomes](const std::string &sCmd) { return xOutcomes(commands::role(sCmd)); };
    switch (x.in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            h.oReadBack.reset();
            break;
        case 1:
            // At most 1112 bytes: 11 for the key and its sign, up to 1100 of text, and the line
            // break. The text may hold line breaks of its own.
            h.oReadBack = "ext_ifname=" + x.text(1100) + "\n";
            break;
        default:
            h.oReadBack = x.in.ConsumeRandomLengthString(2100);
            break;
    }
    // The text is an argument, so its draws come before arrangeFile's own, and they are spent even
    // when the file is then left out.
    arrangeFile(x, paths::kConf, optionsText(x));
    *pmMeanings = arrangeKernel(x);
    arrangeRouter(x);
    h.nFailAllocAt = x.in.ConsumeIntegralInRange<int>(0, 3) == 0 ? x.in.ConsumeIntegralInRange<int>(0, 8) : -1;
    return xOutcomes;
}

ObjList *requestObjects(Input &x) {
    // No list at all and a head without objects are different requests; the loop below can draw
    // zero objects and give the second.
    if (x.in.ConsumeBool())
        return nullptr;
    ObjList *pxHead = fake::requestObjList();
    for (int nObj = x.in.ConsumeIntegralInRange<int>(0, 3); nObj > 0; --nObj) {
        ObjList *pxObj = fake::addObject(pxHead, "Device.UPnP.");
        // Replaces the name given to addObject; fill clears the whole field first, so nothing of
        // it remains behind a shorter one.
        x.fill(pxObj->sObjName, sizeof pxObj->sObjName, x.in.ConsumeRandomLengthString(300));
        for (int nParam = x.in.ConsumeIntegralInRange<int>(0, 4); nParam > 0; --nParam) {
            uint16_t unId = x.in.ConsumeBool() ? 3 : x.in.ConsumeIntegral<uint16_t>();
            ParamList *pxParam = fake::addParam(pxObj, "Enable", unId, "");
            x.fill(pxParam->sParamValue, sizeof pxParam->sParamValue, x.text(1100));
        }
    }
    return pxHead;
}

ParamList *notifyParams(Input &x) {
    if (x.in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return nullptr;
    ParamList *pxHead = fake::requestParamList();
    for (int n = x.in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
        ParamList *pxParam = fake::addParam(pxHead, "", "");
        std::string sName;
        // Chosen anew for each entry and without regard to the notification's id, so one list can
        // mix names of both tables with junk and hold the same name twice.
        switch (x.in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                sName = kWanNames[x.in.ConsumeIntegralInRange<size_t>(0, 1)];
                break;
            case 1:
                sName = kLanNames[x.in.ConsumeIntegralInRange<size_t>(0, 3)];
                break;
            default:
                sName = x.in.ConsumeRandomLengthString(300);
                break;
        }
        x.fill(pxParam->sParamName, sizeof pxParam->sParamName, sName);
        x.fill(pxParam->sParamValue, sizeof pxParam->sParamValue, x.text(1100));
    }
    return pxHead;
}

// Starts each entry on a new line of its own, so the lists follow "got:" and "want:" directly in
// the report.
std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v)
        s += "\n  " + x;
    return s;
}

// The configuration as it was, for a finding's report.
std::string confText(const fake::Host &h) {
    auto it = h.mFiles.find(paths::kConf);
    if (it == h.mFiles.end())
        return "(none)";
    std::string s;
    // The casts matter where char is signed: a byte from 0x80 up would be negative and pass for a
    // control character.
    for (char c : it->second.sText)
        s += (static_cast<unsigned char>(c) < 0x20 && c != '\n') || static_cast<unsigned char>(c) >= 0x7f
                 ? "\\x" + std::to_string(static_cast<unsigned char>(c))
                 : std::string(1, c);
    return s;
}

// The shapes are checked before the model's comparison, so a malformed command is reported as such
// and not as a mere difference in calls. Since fails aborts, the first broken rule is the one
// reported.
void checkOracles(const SlRequest &xRequest, bool bHadList, const model::Expectation &xWant) {
    const fake::Host &h = fake::host();
    for (const std::string &sCmd : h.vCommands)
        if (!shapes::isModuleCommand(sCmd))
            fails("command line of unknown shape", sCmd);
    for (const std::string &sEvent : h.vEvents) {
        // rfind from position 0 is a prefix test. The 8 covers the 6 characters of "popen " and
        // the last 2 of the event, so "popen ls r" gives "ls".
        if (sEvent.rfind("popen ", 0) == 0 && !shapes::isModulePipe(sEvent.substr(6, sEvent.size() - 8)))
            fails("pipe of unknown shape", sEvent);
        if (sEvent == "spawn-misuse")
            fails("spawn called without mode 1 or an exit word of -1", sEvent);
    }
    std::vector<std::string> vGot = model::observed(h);
    // Compares whole lists, so a call that is extra, missing or out of order counts as a
    // difference.
    if (vGot != xWant.vEvents)
        fails("host calls differ from the model's",
              "got:" + joined(vGot) + "\nwant:" + joined(xWant.vEvents) + "\nconfiguration: " + confText(h));
    // A text means the file must exist with exactly that content; an empty optional means it must
    // be gone. Paths the model does not list are not compared here.
    for (const auto &[sPath, oText] : xWant.mFilesAfter) {
        auto it = h.mFiles.find(sPath);
        if (oText && (it == h.mFiles.end() || it->second.sText != *oText))
            fails("a file differs from the model's", sPath);
        if (!oText && it != h.mFiles.end())
            fails("a file the model removed is there", sPath);
    }
    if (xRequest.nStatus != xWant.nStatus)
        fails("status differs from the model's",
              std::to_string(xRequest.nStatus) + " instead of " + std::to_string(xWant.nStatus));
    if (h.nBadReleases != 0)
        fails("list released twice or never made", std::to_string(h.nBadReleases));
    if (h.nRequestReleases != 0)
        fails("request's list released", std::to_string(h.nRequestReleases));
    // A list now in a request that came without one was put there by the handler for the caller,
    // so it is excused from the leak check. bHadList tells it from the request's own list.
    std::vector<const void *> vKept;
    if (!bHadList && xRequest.pxObjList != nullptr)
        vKept.push_back(xRequest.pxObjList);
    std::vector<std::string> vLeaks = h.leaks(vKept);
    if (!vLeaks.empty())
        fails("list not released exactly once", vLeaks.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t unSize) {
    FuzzedDataProvider xProvider(pucData, unSize);
    Input x(xProvider);
    fake::reset();
    // Each input starts from the log values the module has at load.
    static const uint16_t kLevelAtLoad = unsl_upnpLogLevel;
    static const uint16_t kTypeAtLoad = unsl_upnpLogType;
    // The statics are initialised on the first call, before any handler has run. Later calls
    // restore those values, so a level set by one input cannot affect the next and a finding can
    // be replayed alone.
    unsl_upnpLogLevel = kLevelAtLoad;
    unsl_upnpLogType = kTypeAtLoad;
    model::Meanings mMeanings;
    Outcomes xOutcomes = arrangeHost(x, &mMeanings);

    // Value-initialised, so fields not set below are zero.
    SlRequest xRequest{};
    xRequest.unModuleId = x.in.ConsumeIntegral<uint16_t>();
    const uint32_t kOps[] = {SL_OP_INIT, SL_OP_UNINIT, SL_OP_MODIFY, SL_OP_NOTIFY, SL_OP_GET};
    xRequest.unOps =
        x.in.ConsumeBool() ? kOps[x.in.ConsumeIntegralInRange<size_t>(0, 4)] : x.in.ConsumeIntegral<uint32_t>();
    xRequest.pxObjList = requestObjects(x);
    const uint32_t kIds[] = {NOTIFY_WAN_UP, NOTIFY_DEFAULT_LAN_MODIFY, NOTIFY_UPDATE_DB_FIELDS, NOTIFY_ID_74};
    xRequest.xNotifyMsg.unNotifyId =
        x.in.ConsumeBool() ? kIds[x.in.ConsumeIntegralInRange<size_t>(0, 3)] : x.in.ConsumeIntegral<uint32_t>();
    xRequest.xNotifyMsg.pxParamList = notifyParams(x);
    // A recognisable start value, given before the model runs, so that a status the handler leaves
    // untouched can be compared too.
    xRequest.nStatus = 0x5EED;
    // Noted before the handler runs, because the handler may set the pointer.
    const bool bHadList = xRequest.pxObjList != nullptr;
    arrangeStamp(x);

    // Must come before the handler, which changes the files and the request the prediction starts
    // from.
    model::Expectation xWant = model::Model(fake::host(), xOutcomes, mMeanings).run(xRequest);
    sl_upnp_handler(&fake::host().xTable, &xRequest);
    checkOracles(xRequest, bHadList, xWant);
    // Clears the fakes after the checks, which still need the recorded calls and lists.
    fake::reset();
    return 0;
}
