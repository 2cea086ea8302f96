// ALIAS and SYSF's alias option: the function's files of a name take another path
// (kernel/srck/logic/lgc_builtins.h).
#include <string.h>

#include <string>

#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/logic/lgc_builtin_args.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/traceutil/traceutil.h"

using namespace lgcbi;

namespace {

enum Code : int { kAlias = 23 };
constexpr int kPathRoom = 256;  // the room behind an FCB's path
constexpr char kClearOnOpen = 'Y';

// The path goes into the FCB's own path room, which lives as long as the FCB; a path room that
// is missing gets a copy on the function stack.
void repoint(FCB* fcb, const std::string& alias, char*& stackCopy) {
    if (!fcb) return;
    char* path = fcb->fpath;
    if (!path) {
        if (!stackCopy) {
            stackCopy = lgcStackAlloc(int(alias.size()) + 1);
            memcpy(stackCopy, alias.data(), alias.size());
            stackCopy[alias.size()] = '\0';
        }
        fcb->fpath = stackCopy;
    } else if (path != stackCopy) {
        const size_t n = alias.size() < size_t(kPathRoom) - 1 ? alias.size() : size_t(kPathRoom) - 1;
        memmove(path, alias.data(), n);
        path[n] = '\0';
    }
    fcb->rcb.rfname = fcb->fpath;
}

std::string fcbName(const FCB* fcb) {
    const ZMStr* s = reinterpret_cast<const ZMStr*>(fcb->fname);
    const char* t = strText(s);
    return t ? std::string(t, size_t(strLength(s))) : std::string();
}

}  // namespace

int lgcAliasFile(const std::string& name, const std::string& alias, bool resolve) {
    fnl& f = level();
    if (!f.fcbtp) return 0;
    const uint8_t keptFile = f.curfil;
    FCB* const keptFcb = f.fcbp;
    int count = 0;
    for (int i = 1; i <= f.nfiles; ++i) {
        FCB* fcb = fcbAt(i);
        if (!fcb || fcbName(fcb) != name) continue;
        ++count;
        char* stackCopy = nullptr;
        repoint(fcb, alias, stackCopy);
        repoint(fcb->twin, alias, stackCopy);
        repoint(fcb->link, alias, stackCopy);
        fcb->rcb.rflags |= RFLAGS_FPATH;
        if (resolve) fcb->rcb.raltf |= RALTF_RESOLVE;
        trace(TR_AREA_LOGIC * 16 + 5, "alias: file %d '%s' now '%s'\n", i, name.c_str(), fcb->fpath);
        // The twin and the linked FCB are open on the old path too.
        for (FCB* other : {fcb->twin, fcb->link})
            if (other && other->rcb.isfd != -1) dconrcb(&other->rcb);
        dconrcb(&fcb->rcb);
        if (fcb->lsmode[1] == kClearOnOpen) {
            f.curfil = uint8_t(i);
            setfcb();
            clrfil();
        }
    }
    f.curfil = keptFile;
    f.fcbp = keptFcb;
    return count;
}

const int16_t lgcAliasBuiltinCodes[] = {kAlias, -1};

void lgcAliasBuiltin(int code) {
    if (code != kAlias) return;
    const std::string name = argText(1, kShortMax, true);
    const std::string alias = argText(2, kShortMax, true);
    lgcAliasFile(name, alias, lgcArgCount() >= 3 && argInt(3) == 0);
}
