// Fuzz target: the service database record and the status record of one service ("Fuzz"),
// planted from the input (split at its first zero byte: the record before it, the status
// record after it; without a zero byte there is no status record), read by the real calls.
//
// The readers (getServiceDisplayName, openService, queryServiceConfig, queryServiceStatus,
// servicePid, and controlService, which finds no control socket) must leave both files as they
// were, unless the record marks the service deleted and nothing runs for it: then openService
// finishes the deletion. Whatever the status record says, a service reads as live only when its
// pid runs (the seed names this process, with its start time). A description changed through the real writer keeps
// every other field of the record, and the record written loads again; deleting the service
// leaves nothing to open.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/svc/svc.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace svc = platform::svc;
using kalvo::fuzz::fail;

namespace {

const char kName[] = "Fuzz";
std::string gFolder, gRecord, gStatus;

std::string current(const std::string& path) {
    std::string bytes;
    if (!kalvo::fuzz::readFile(path, &bytes)) return "<absent>";
    return bytes;
}

bool sameConfig(const svc::ServiceConfig& a, const svc::ServiceConfig& b) {
    return a.serviceType == b.serviceType && a.startType == b.startType &&
           a.errorControl == b.errorControl && a.binaryPathName == b.binaryPathName &&
           a.serviceStartName == b.serviceStartName && a.displayName == b.displayName;
}

unsigned long long ownStartTime() {
    std::string stat;
    kalvo::fuzz::readFile("/proc/self/stat", &stat);
    size_t pos = stat.rfind(')');
    if (pos == std::string::npos) return 0;
    pos += 2;
    for (int field = 3; field < 22; ++field) {
        pos = stat.find(' ', pos);
        if (pos == std::string::npos) return 0;
        ++pos;
    }
    return strtoull(stat.c_str() + pos, nullptr, 10);
}

void seeds() {
    svc::Manager* m = svc::openSCManager();
    svc::Service* s = svc::createService(m, kName, "Fuzz \"VM\"\n", svc::kDemandStart,
                                         "/opt/kalvo/bin/kalvohost \"-name:Fuzz VM\" -debug\\x");
    if (!s || !svc::changeServiceDescription(s, "line\\one\r\ntwo")) fail("cannot make a seed");
    std::string record = current(gRecord);
    svc::closeServiceHandle(s);
    svc::closeServiceHandle(m);
    // A status record as the service side writes it, naming this process (so it reads live).
    const std::string status = "checkPoint=0\ncontrols=1\npid=" + std::to_string(getpid()) +
                               "\nspecificExitCode=0\nstartTime=" +
                               std::to_string(ownStartTime()) +
                               "\nstate=4\nwaitHint=0\nwin32ExitCode=0\n";
    kalvo::fuzz::writeSeed("running", record + std::string(1, '\0') + status);
    kalvo::fuzz::writeSeed("stopped", record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    gFolder = kalvo::fuzz::path("state/services/") + svc::serviceFolderName(kName);
    gRecord = gFolder + "/record";
    svc::Manager* m = svc::openSCManager();  // makes the database
    if (!m) fail("cannot open the service database");
    svc::closeServiceHandle(m);
    if (kalvo::fuzz::wantSeeds()) seeds();
    mkdir(kalvo::fuzz::path("run/svc").c_str(), 0700);
    gStatus = kalvo::fuzz::path("run/svc/") + svc::serviceFolderName(kName) + ".status";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string recordText = input.substr(0, zero);
    mkdir(gFolder.c_str(), 0700);
    if (!kalvo::fuzz::writeFile(gRecord, recordText)) fail("cannot write the record");
    unlink(gStatus.c_str());
    if (zero != std::string::npos && !kalvo::fuzz::writeFile(gStatus, input.substr(zero + 1))) {
        fail("cannot write the status record");
    }
    const std::string statusBefore = current(gStatus);

    svc::Manager* m = svc::openSCManager();
    if (!m) fail("cannot open the service database");
    std::string displayName;
    svc::getServiceDisplayName(m, kName, &displayName);
    svc::Service* s = svc::openService(m, kName);
    if (!s) {
        // Refused, or a deleted service whose deletion was finished just now.
        if (current(gRecord) != recordText && current(gRecord) != "<absent>") {
            fail("a refused record was changed");
        }
        svc::closeServiceHandle(m);
        return 0;
    }
    svc::ServiceConfig config;
    if (!svc::queryServiceConfig(s, &config)) fail("an opened service has no configuration");
    svc::ServiceStatus status;
    if (!svc::queryServiceStatus(s, &status)) fail("an opened service has no status");
    const int pid = svc::servicePid(s);
    if (pid != 0 && kill(pid, 0) != 0 && errno != EPERM) {
        fail("a service read as live with a pid that does not run");
    }
    svc::ServiceStatus after;
    if (svc::controlService(s, svc::kControlInterrogate, &after)) {
        fail("a control reached a service without a control socket");
    }
    if (current(gRecord) != recordText || current(gStatus) != statusBefore) {
        fail("a read changed the service's files");
    }

    if (!svc::changeServiceDescription(s, "changed by the fuzz target")) {
        fail("the description of an opened service could not be changed");
    }
    svc::ServiceConfig changed;
    if (!svc::queryServiceConfig(s, &changed)) fail("the record written does not load");
    if (!sameConfig(config, changed) || changed.description != "changed by the fuzz target") {
        fail("changing the description changed another field");
    }
    if (!svc::deleteService(s)) fail("the service could not be deleted");
    if (pid == 0) {
        svc::Service* again = svc::openService(m, kName);
        if (again || svc::getLastError() != svc::kErrorServiceDoesNotExist) {
            fail("a deleted service can still be opened");
        }
    }
    svc::closeServiceHandle(s);
    svc::closeServiceHandle(m);
    return 0;
}
