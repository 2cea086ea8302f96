// The utilities' driver table, driver list and program start and end (isu.h).
#include <stdlib.h>
#include <string.h>

#include <new>

#include "kernel/config/config.h"
#include "kernel/isam/ziengine.h"
#include "utilities/isu.h"

namespace {

// Sets up the drivers for a utility program and describes each file type it uses by one list
// entry. isuProgramStart installs a driver table before the drivers start, isuDriverList finds or
// adds an entry, and isuDrvReady connects it and stores the driver's naming rules, which
// isuFullName needs. The list owns its entries while files hold plain pointers to them, so files
// must be finished with before isuProgramEnd.
constexpr char kDbTypeKey[] = "kalvo.virtualMachine.database.default.dbType";

// The kernel's table, but the rows the utilities carry no driver for answer every service with
// FS_ENODRIVER.
FsDriverTable utilityDrivers() {
    FsDriverTable table = fsKernelDriverTable();
    for (FsDriverTableRow& row : table.rows) {
        if (!row.name) continue;
        const std::string name = row.name;
        if (name == "ZANDEBUG" || name == "MEMORY" || name == "FOLDER") row.entry = fs_cisam;
    }
    return table;
}
const FsDriverTable kUtilityDrivers = utilityDrivers();

// The request points into the entry's fileType, so the entry must outlive it and keep its type
// unchanged.
FSIREQ driverRequest(const IsuDriver& entry, void* data = nullptr) {
    return FSIREQ{data, entry.fileType.c_str(), nullptr, nullptr};
}

}  // namespace

const FsDriverTable& isuDriverTable() { return kUtilityDrivers; }

IsuDriverList::~IsuDriverList() {
    for (IsuDriver* d : entries) delete d;
}

std::string isuDefaultFileType() {
    const char* value = getConfigString(kDbTypeKey);
    return value && *value ? value : "ZAN-ISAM";
}

// An empty type means the default one. Asking again for the same type returns the same entry, and
// the driver itself is not contacted here.
IsuDriver* isuDriverList(IsuDriverList& list, const std::string& fileType) {
    const std::string type = fileType.empty() ? isuDefaultFileType() : fileType;
    for (IsuDriver* d : list.entries) {
        if (d->fileType == type) return d;
    }
    IsuDriver* entry = new (std::nothrow) IsuDriver;
    if (!entry) {
        isuReportError("Unable to allocate memory for driver list entry");
        return nullptr;
    }
    entry->fileType = type;
    // isuWrite pads the records of a type that is not variable to the full record length.
    entry->variableLength = type != "C-ISAM";
    list.entries.push_back(entry);
    return entry;
}

int isuDrvReady(IsuDriver& entry) {
    if (entry.ready) return 0;
    const char* name = entry.fileType.c_str();
    FSIREQ request = driverRequest(entry);
    uint16_t rc = fs_pinit(0, &request);
    if (rc == 0) rc = fs_setup(0, &request);
    // A driver that is already running counts as connected. If fs_pinit gives this answer,
    // fs_setup is skipped.
    if (rc == FS_ESTARTED) rc = 0;
    if (rc == FS_ENODRIVER) {
        isuReportError("No driver for file type %s.", name);
        return -1;
    }
    if (rc) {
        isuReportError("Cannot connect to %s driver; Error code %d.", name, rc);
        return -1;
    }
    uint16_t uses = 0;
    char extension[64] = {};
    rc = fs_inquire(10, &request, &uses);
    if (rc == 0) rc = fs_inquire(11, &request, extension);
    if (rc) {
        IsuError error{rc, ""};
        isuFsMsgText(error);
        isuReportError("Cannot inquire %s driver; %s.", name, error.text.c_str());
        return -1;
    }
    // Ends the text even if the driver filled all 64 bytes.
    extension[sizeof extension - 1] = '\0';
    entry.usesExtension = uses;
    entry.extension = extension;
    // Set last, so that a failed attempt is tried again on the next call.
    entry.ready = true;
    return 0;
}

void isuFreeDrivers(IsuDriverList& list) {
    for (IsuDriver* d : list.entries) delete d;
    // Emptying the list keeps its destructor from deleting the entries a second time.
    list.entries.clear();
    fs_quit();
}

void isuThreadStart() { fsInitDrivers(); }

void isuProgramStart(const FsDriverTable* table) {
    fsUseDriverTable(table ? table : &kUtilityDrivers);
    if (const char* path = getenv("VM_CONFIG_PATH"); path && *path) loadConfig(nullptr);
    isuThreadStart();
}

void isuProgramEnd(IsuDriverList& list) {
    isuFreeDrivers(list);
    ziShutdown();
    fsSessionEnd();
    releaseConfigManager();
}
