// The logic compiler's line provider over the repository's LOGIC file.
#include <stdio.h>

#include "kernel/base/fnl.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/lgc_compiler.h"
#include "kernel/srck/repo_files.h"

namespace {
// Puts the level's current file back when the read is done.
class CurrentFile {
public:
    CurrentFile(fnl& level, int file) : level_(level), saved_(level.curfil) {
        level_.curfil = static_cast<decltype(level_.curfil)>(file);
        setfcb();
    }
    ~CurrentFile() {
        level_.curfil = saved_;
        setfcb();
    }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    fnl& level_;
    decltype(fnl::curfil) saved_;
};
}  // namespace

bool LgcRepoLines::readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) {
    fnl* level = currentFnl();
    if (!level || line < 1 || line > 9999 || block.owner.size() > 32 || block.id.size() > 3) return false;
    // Opening the file moves the current file too: the guard comes first.
    CurrentFile current(*level, file_);
    if (!FILGetpFCB(file_) && !alcfiLOGIC(file_)) return false;
    FCB* fcb = FILGetpFCB(file_);
    if (!fcb) return false;
    setfcb();
    // The key: owner (32), id (3, blank for a global logic), line (4 digits).
    char key[40];
    snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", block.owner.c_str(), block.id.c_str(), line);
    repoSetKey(fcb, key, 39);
    if (dioRead(0) < 0) return false;
    *type = repoFieldText(fcb, 1);
    *text = repoFieldText(fcb, 2);
    return true;
}
