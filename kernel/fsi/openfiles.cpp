// The open-file table: lazy opens, closing to make room, and the closes at a level's exit.
#include "kernel/fsi/openfiles.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// The area goes above the low four bits and the level into them, so a level must stay within 0 to
// 15; level 9 gives TR_AREA_FILE * 16 + 9.
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kSortFile = 6;

// Set while connrcbQuiet runs: its caller reports a failed open itself.
thread_local int tQuietOpens = 0;

// Stores the number in the session and passes it on through fsSetFileErrno. fileOpenError prints
// the session's copy, so this must run before the failure is reported.
void setFilerrno(int32_t number) {
    fileLayer().filerrno = number;
    fsSetFileErrno(number);
}

// Gives an empty string for a missing rcb or name, so the result can go straight into strcmp and
// %s.
const char* nameOf(const rcb* r) { return r && r->rfname ? r->rfname : ""; }

// Takes entry `slot` out of the table: the last entry moves into its place.
void removeEntry(FileLayerState& s, int slot) {
    const int last = s.nopnfs - 1;
    // When the slot is itself the last one nothing has to move; clearing it and lowering the count
    // is enough.
    if (slot < last) {
        trace(kFileCode(9), "dconn0sub: shuffling opnfls[%d] = %p to [%d]\n", last,
              static_cast<void*>(s.opnfls[last]), slot);
        s.opnfls[slot] = s.opnfls[last];
    }
    s.opnfls[last] = nullptr;
    --s.nopnfs;
}

// Compares addresses, not names: two rcbs of the same file name have separate entries.
int slotOf(const FileLayerState& s, const rcb* r) {
    for (int i = 0; i < s.nopnfs; ++i) {
        if (s.opnfls[i] == r) return i;
    }
    return -1;
}

// Why a failed open of `r` is not reported, or null when it is.
const char* silentReason(const rcb* r) {
    // The first reason that applies is the one traced, so a quiet open of MSGF is traced as a
    // quiet open.
    if (tQuietOpens > 0) return "caller = quiet open";
    if (r->ftype == kSortFile) return "type = SORTFILE";
    if (strcmp(nameOf(r), "MSGF") == 0) return "name = MSGF";
    if (strcmp(nameOf(r), "CODESET") == 0) return "name = CODESET";
    return nullptr;
}

// Closes the rcb's file through the close hook. A failed close is kept in iost; a close that
// succeeds leaves iost with the status of the operation before it, which callers still read.
void closeHandle(FileLayerState& s, rcb* r) {
    const int rc = s.hooks.close(r);
    if (rc < 0) s.iost = static_cast<int16_t>(rc);
    // Cleared even after a failed close, so the handle is not closed twice. The table is not
    // touched here: the caller must remove the entry or reopen the file.
    r->isfd = -1;
}

bool closeKept(FileLayerState& s) {
    if (!s.keptOpen) return false;
    trace(kFileCode(9), "closeKeptFile: isfd %d '%s'\n", s.kept.isfd, s.keptName);
    // The kept handle belongs to no table entry, so clearing this flag is all the bookkeeping a
    // close needs.
    s.keptOpen = false;
    closeHandle(s, &s.kept);
    return true;
}

bool closable(const rcb* r) {
    return r && r->isfd != -1 && r->lokcnt == 0 && r->ftype != 3 && r->ftype != 4 &&
           r->ftype != kSortFile;
}

}  // namespace

// Makes sure of a table slot first, then asks the open hook until it yields a handle, fails for
// another reason, or no file is left to give up. Since 0 means both already open and failed,
// callers tell the two apart by isfd.
int conn0sub(rcb* r) {
    if (!r || r->isfd != -1) return 0;
    FileLayerState& s = fileLayer();
    // Only a table entry can free a slot, so the kept file, which occupies none, is not considered
    // here.
    if (s.nopnfs >= kMaxOpenFiles && !tryclose()) {
        setFilerrno(FS_EMAXATTACH);
    } else {
        for (;;) {
            const int rc = s.hooks.open(r);
            s.iost = static_cast<int16_t>(rc);
            if (rc >= 0) {
                const int slot = s.nopnfs++;
                s.opnfls[slot] = r;
                r->isfd = static_cast<int16_t>(rc);
                // dconal compares this level with the running one to decide whether the file
                // closes at a function's exit.
                r->openFnlevel = static_cast<int16_t>(currentFunctionLevel());
                trace(kFileCode(9),
                      "conn0sub: opnfls[%d] = %p added, isfd %d, fnlevel %d, currFnlevel %d, "
                      "rfname %s\n",
                      slot, static_cast<void*>(r), r->isfd, r->openFnlevel, currentFunctionLevel(),
                      nameOf(r));
                return 1;
            }
            trace(kFileCode(3), "conn0sub: sysfopn stat %d%s\n", rc,
                  rc == -2 ? " (Too many files)" : "");
            if (rc != -2) break;
            // The file system has no handle left: give it one of ours and try again.
            if (!closeKept(s) && !tryclose()) {
                // Replaces whatever number the open hook left, so that running out of handles is
                // reported like a full table.
                setFilerrno(FS_EMAXATTACH);
                break;
            }
        }
    }
    if (const char* reason = silentReason(r)) {
        trace(kFileCode(3), "conn0sub: open failed: message suppressed due to %s\n", reason);
    } else {
        fileOpenError(nameOf(r));
    }
    return 0;
}

void dconn0sub(rcb* r) {
    if (!r) return;
    FileLayerState& s = fileLayer();
    trace(kFileCode(9), "dconn0sub: rcba %p, isfd %d\n", static_cast<void*>(r), r->isfd);
    // The close comes before the table search, and an rcb that is already closed or not listed
    // passes through without harm.
    if (r->isfd != -1) closeHandle(s, r);
    const int slot = slotOf(s, r);
    if (slot >= 0) removeEntry(s, slot);
}

int connrcb(rcb* r) {
    if (!r) {
        setFilerrno(FS_EARGUMENT);
        return -1;
    }
    FileLayerState& s = fileLayer();
    rcb* alt = r->altrcb;
    const bool classOne = isBootFile(r->rfname) == 1;
    // The standard file is passed over only if a copy exists to stand in for it; without altrcb a
    // class-1 file opens normally even in replace mode.
    const bool skipStandard = s.alternatesActive && s.alternatesReplace && classOne && alt;
    int opened = 0;
    bool failed = false;
    if (!skipStandard) {
        // A 0 from conn0sub is a failure only if isfd is still -1; otherwise the file was open
        // before.
        if (conn0sub(r))
            opened = 1;
        else
            failed = r->isfd == -1;
    }
    // Outside replace mode a class-1 file gets no copy at all; in replace mode copies of other
    // classes still open beside their standard files.
    if (!failed && alt && s.alternatesActive && (s.alternatesReplace || !classOne)) {
        if (conn0sub(alt)) {
            opened = 1;
        } else if (alt->isfd == -1) {
            // Without its alternate copy the session goes on with the standard definitions.
            s.alternatesActive = false;
            if (skipStandard) {
                if (conn0sub(r))
                    opened = 1;
                else
                    failed = r->isfd == -1;
            }
        }
    }
    return failed ? -1 : opened;
}

int connrcbQuiet(rcb* r) {
    // A counter rather than a flag, so that a nested quiet open does not end the silence of the
    // outer one.
    ++tQuietOpens;
    const int rc = connrcb(r);
    --tQuietOpens;
    return rc;
}

int dconrcb(rcb* r) {
    if (!r) return 0;
    dconn0sub(r);
    if (fileLayer().alternatesActive && r->altrcb) dconn0sub(r->altrcb);
    return 0;
}

int dconrcbKeep(rcb* r) {
    FileLayerState& s = fileLayer();
    // The name must fit keptName together with its terminating null, hence >= rather than >.
    if (!r || r->isfd == -1 || s.alternatesActive || r->lokcnt != 0 || (r->rflags & RFLAGS_LOCKED) ||
        !r->rfname || strlen(r->rfname) >= sizeof s.keptName) {
        return dconrcb(r);
    }
    // Must precede the copy into s.kept, which would otherwise overwrite the only record of the
    // earlier handle.
    closeKept(s);
    // The whole rcb is copied because the caller's may be gone by the next open. For the same
    // reason the name is then pointed at the session's own buffer and the alternate link is cut.
    s.kept = *r;
    memcpy(s.keptName, r->rfname, strlen(r->rfname) + 1);  // shorter than keptName (above)
    s.kept.rfname = s.keptName;
    s.kept.altrcb = nullptr;
    s.keptOpen = true;
    trace(kFileCode(9), "dconrcbKeep: rcba %p, isfd %d '%s' kept open\n", static_cast<void*>(r),
          r->isfd, s.keptName);
    // The handle now belongs to s.kept, so the caller's rcb is marked closed without calling the
    // close hook.
    r->isfd = -1;
    const int slot = slotOf(s, r);
    if (slot >= 0) removeEntry(s, slot);
    return 0;
}

int connrcbKept(rcb* r) {
    FileLayerState& s = fileLayer();
    if (s.keptOpen && r && r->isfd == -1) {
        // With a full table there is no slot for a takeover; the kept file is closed and connrcb
        // below makes room through tryclose.
        if (s.alternatesActive || s.nopnfs >= kMaxOpenFiles) {
            closeKept(s);
        } else if (r->rfname && strcmp(r->rfname, s.keptName) == 0 && r->keylen == s.kept.keylen) {
            // Ends the keeping before the handle changes hands, so a later closeKept cannot close
            // a file that r now uses.
            s.keptOpen = false;
            r->isfd = s.kept.isfd;
            // A record length the new rcb already has is left alone; only a zero is filled from
            // the kept one.
            if (r->maxrcl == 0) r->maxrcl = s.kept.maxrcl;
            const int slot = s.nopnfs++;
            s.opnfls[slot] = r;
            r->openFnlevel = static_cast<int16_t>(currentFunctionLevel());
            trace(kFileCode(9), "connrcbKept: opnfls[%d] = %p takes over isfd %d '%s', fnlevel %d\n",
                  slot, static_cast<void*>(r), r->isfd, s.keptName, r->openFnlevel);
            return 1;
        }
    }
    return connrcb(r);
}

int closeKeptFile() { return closeKept(fileLayer()) ? 1 : 0; }

void dconfcb() {
    fnl* level = currentFnl();
    // File number 0 stands for no current file.
    if (!level || level->curfil == 0) return;
    FCB* fcb = fcbAt(level->curfil);
    if (!fcb) return;
    level->fcbp = fcb;
    dconrcb(&fcb->rcb);
    if (fcb->twin) {
        level->fcbp = fcb->twin;
        dconrcb(&fcb->twin->rcb);
    }
    if (fcb->link) {
        level->fcbp = fcb->link;
        dconrcb(&fcb->link->rcb);
    }
    level->fcbp = fcb;
}

void dconfiles(int first, int last) {
    fnl* level = currentFnl();
    if (!level) return;
    // The range is half open: first 1 and last 4 close files 1, 2 and 3 and leave curfil at 4.
    // Numbers must fit the uint8_t of curfil.
    for (int index = first; index < last; ++index) {
        level->curfil = static_cast<uint8_t>(index);
        dconfcb();
    }
    level->curfil = static_cast<uint8_t>(last);
}

void dconal() {
    FileLayerState& s = fileLayer();
    fnl* level = currentFnl();
    char* fcbtp = level ? level->fcbtp : nullptr;
    const int current = currentFunctionLevel();
    trace(kFileCode(9), "dconal: nopnfs %d, current fnlevel %d, fcbtp %p\n", s.nopnfs, current,
          static_cast<void*>(fcbtp));
    int i = 0;
    while (i < s.nopnfs) {
        rcb* r = s.opnfls[i];
        // The rcbs of this level lie in its FCB table, at or behind fcbtp.
        const bool inLevelTable = fcbtp && reinterpret_cast<char*>(r) >= fcbtp;
        // The comparison with the FCB table is only traced; openFnlevel alone decides what closes.
        if (inLevelTable != (r->openFnlevel >= current)) {
            trace(kFileCode(9),
                  "dconal: rcb %p, fcbtp %p, fnlevel %d, current fnlevel %d (old code differ)\n",
                  static_cast<void*>(r), static_cast<void*>(fcbtp), r->openFnlevel, current);
        }
        // After a close the last entry moves into slot i, so i advances only past entries that
        // stay; otherwise the moved entry would be skipped.
        if (r->openFnlevel < current) {
            trace(kFileCode(9),
                  "  opnfls[%d] rcb %p, isfd %2d, ftype %x: openfnlevel %d < current fnlevel %d "
                  "-- close skipped\n",
                  i, static_cast<void*>(r), r->isfd, unsigned(r->ftype), r->openFnlevel, current);
            ++i;
            continue;
        }
        trace(kFileCode(9), "  opnfls[%d] rcb %p, isfd %2d, ftype %x, openFnlevel %d\n", i,
              static_cast<void*>(r), r->isfd, unsigned(r->ftype), r->openFnlevel);
        const bool open = r->isfd != -1;
        if (open) closeHandle(s, r);
        const int last = s.nopnfs - 1;
        trace(kFileCode(9), "dconal: opnfls[%d] = %p %s, new ptr %p from [%d]\n", i,
              static_cast<void*>(r), open ? "closing" : "not open",
              static_cast<void*>(s.opnfls[last]), last);
        s.opnfls[i] = s.opnfls[last];
        s.opnfls[last] = nullptr;
        --s.nopnfs;
    }
}

int tryclose() {
    FileLayerState& s = fileLayer();
    int chosen = -1;
    // The first pass leaves out files marked to be kept open; the second admits them and runs only
    // if the first chose nothing.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int i = 0; i < s.nopnfs; ++i) {
            const rcb* r = s.opnfls[i];
            if (!closable(r) || (pass == 0 && (r->ropts & ROPTS_KEEPOPEN))) continue;
            // The strict comparison keeps the earliest entry on a tie: counts 3, 3 choose slot 0.
            if (chosen < 0 || r->rdcnt < s.opnfls[chosen]->rdcnt) chosen = i;
        }
    }
    if (chosen < 0) {
        trace(kFileCode(3), "tryclose: unable to find a file to close, nopnfls %d\n", s.nopnfs);
        return 0;
    }
    rcb* r = s.opnfls[chosen];
    const uint8_t keep = r->ropts & ROPTS_KEEPOPEN;
    trace(kFileCode(3), "tryclose: closing file opnfls[%d]%s isfd %d '%s'\n", chosen,
          keep ? " _fkpopn set" : "", r->isfd, nameOf(r));
    // The flag is cleared just for the close and then restored from keep, so the rcb still has it
    // when it is opened again.
    r->ropts &= static_cast<uint8_t>(~ROPTS_KEEPOPEN);
    dconrcb(r);
    r->ropts |= keep;
    return 1;
}

// Walks the table in place: a reopened copy keeps its slot and its openFnlevel, while a dropped
// one is replaced by the last entry, which is examined next at the same index.
void changealt(bool closeOnly) {
    FileLayerState& s = fileLayer();
    trace(kFileCode(5), "changealt: entry, nopnfs %d\n", s.nopnfs);
    int i = 0;
    while (i < s.nopnfs) {
        rcb* r = s.opnfls[i];
        if (!(r->raltf & RALTF_ALTCOPY)) {
            ++i;
            continue;
        }
        if (r->isfd != -1) closeHandle(s, r);
        if (closeOnly) {
            trace(kFileCode(5), "changealt: close-only opnfls[%d] = '%s'\n", i,
                  r->rfname ? r->rfname : "<null>");
        } else {
            const int rc = s.hooks.open(r);
            s.iost = static_cast<int16_t>(rc);
            if (rc >= 0) {
                r->isfd = static_cast<int16_t>(rc);
                ++i;
                continue;
            }
            // The walk goes on after a failure, so the remaining copies are still closed and
            // reopened.
            s.alternatesActive = false;
            trace(kFileCode(5), "changealt: open error '%s': shuffling opnfls[%d] = %p to [%d]\n",
                  nameOf(r), s.nopnfs - 1, static_cast<void*>(s.opnfls[s.nopnfs - 1]), i);
        }
        // A closed copy leaves the table: an entry stands there only while its file is open.
        s.opnfls[i] = s.opnfls[s.nopnfs - 1];
        s.opnfls[s.nopnfs - 1] = nullptr;
        --s.nopnfs;
    }
}

void fileOpenError(const char* name) {
    char insert[256];
    // At most 200 characters of the name are used, so the number and the closing bracket always
    // fit the buffer. CUST with 10003 gives "CUST (10003) ", trailing space included.
    snprintf(insert, sizeof insert, "%.200s (%d) ", name ? name : "",
             static_cast<int>(fileLayer().filerrno));
    baseSysError(54, {insert});
}
