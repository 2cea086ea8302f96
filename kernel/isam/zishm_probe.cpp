// Probe program of the engine's cross-process tests: attaches, takes a lock or a page, reports on
// stdout, then waits to be killed.
//
//   zishm_probe [maxfiles=N] [userfiles=N] [maxusers=N] [buffcount=N] ACTION ...
//     attach                         print "config MAXFILES USERFILES MAXUSERS"
//     mutex INDEX                    hold numbered mutex INDEX
//     page PATH PAGE TYPE [OFF BYTE] hold page PAGE with lock TYPE (after setting image[OFF])
//     change PATH PAGE OFF BYTE      set image[OFF] of the page, release it (written through)
//     cfglock                        hold the configuration lock
//     cfgwait                        take the configuration lock, print "got", exit
//     lockread PATH KEY              start the engine, open PATH, read KEY with a record lock
//     halfwrite PATH KEY LEN [mark]  insert a record of LEN bytes and stop inside the change (with
//                                    mark: as if killed while its pages went out)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/isam/zitest_engine.h"
#include "kernel/isam/zitree.h"

static void ready() {
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

static int fail(const char* what, int rc) {
    printf("failed %s %d\n", what, rc);
    fflush(stdout);
    return 1;
}

int main(int argc, char** argv) {
    ZISHMHDR config;
    ziConfigDefaults(config);
    int i = 1;
    for (; i < argc && strchr(argv[i], '='); ++i) {
        const std::string arg = argv[i];
        const int value = atoi(arg.substr(arg.find('=') + 1).c_str());
        if (arg.rfind("maxfiles=", 0) == 0) config.maxFiles = static_cast<int16_t>(value);
        if (arg.rfind("userfiles=", 0) == 0) config.userFiles = static_cast<int16_t>(value);
        if (arg.rfind("maxusers=", 0) == 0) config.maxUsers = static_cast<int16_t>(value);
        if (arg.rfind("buffcount=", 0) == 0) config.buffCount = static_cast<int16_t>(value);
    }
    if (i >= argc) return 2;
    const std::string action = argv[i++];
    if (action == "cfglock") {
        if (ziCfgLock() != 0) return fail("cfglock", ziThread().error);
        ready();
    }
    if (action == "cfgwait") {
        if (ziCfgLock() != 0) return fail("cfglock", ziThread().error);
        printf("got\n");
        return 0;
    }
    if (action == "lockread" && i + 1 < argc) {
        if (int rc = ziStartup(); rc != 0) return fail("startup", rc);
        const int h = ziopen(argv[i], 0);
        if (h < 0) return fail("open", zierrno());
        char buf[300] = {};
        strncpy(buf, argv[i + 1], sizeof buf - 1);
        if (ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) < 0) return fail("read", zierrno());
        ready();
    }
    if (action == "halfwrite" && i + 2 < argc) {
        if (int rc = ziStartup(); rc != 0) return fail("startup", rc);
        const int h = ziopen(argv[i], 0);
        if (h < 0) return fail("open", zierrno());
        std::string record = argv[i + 1];
        record.resize(static_cast<size_t>(atoi(argv[i + 2])), 'h');
        ZIOP o;
        o.handle = ziHandle(h);
        o.file = static_cast<ZICATALOG*>(o.handle->pCatalog);
        o.rab = static_cast<ZIRAB*>(o.handle->pRab);
        o.op = ZI_INSERT;
        o.lockType = ZI_LOCK_EXCLUSIVE;
        o.buffer = reinterpret_cast<uint8_t*>(record.data());
        o.length = static_cast<int>(record.size());
        ZIRESULT r;
        if (int rc = ziChangeBegin(o.file); rc != 0) return fail("change", rc);
        const int rc = ziTreeSearch(o, 0, -1, r);
        if (rc != 0 && rc != 140) return fail("insert", rc);
        if (i + 3 < argc) o.file->reserved40 = platform::shm::selfTid();
        ready();
    }
    if (int rc = zitest::startEngine(&config); rc != 0) return fail("start", rc);
    if (action == "attach") {
        const ZISHMHDR* h = ziShmHeader();
        printf("config %d %d %d\n", h->maxFiles, h->userFiles, h->maxUsers);
        ready();
    }
    if (action == "mutex" && i < argc) {
        ZILOCK lock;
        if (ziLockInit(&lock, atoi(argv[i])) != 0 || ziLockAcquire(&lock, 1) != 1)
            return fail("mutex", -1);
        ready();
    }
    if ((action == "page" || action == "change") && i + 2 < argc) {
        int err = 0;
        ZICATALOG* file = zitest::catalogFile(argv[i], 10, 512, &err);
        if (!file) return fail("catalog", err);
        const int pageNo = atoi(argv[i + 1]);
        const int type = action == "change" ? ZI_LOCK_EXCLUSIVE : atoi(argv[i + 2]);
        const int offArg = action == "change" ? i + 2 : i + 3;
        ZIBUFFER* b = nullptr;
        if (int rc = pagebuffOpen(file, pageNo, type, &b); rc != 0) return fail("page", rc);
        if (offArg + 1 < argc) b->image[atoi(argv[offArg])] = static_cast<uint8_t>(atoi(argv[offArg + 1]));
        for (int n = 0; n < ziPageBufferCount(); ++n)
            if (ziBufferAt(n) == b) printf("buffer %d\n", n);
        if (action == "change") {
            if (int rc = ziPageRelease(file, b); rc != 0) return fail("release", rc);
        }
        ready();
    }
    return 2;
}
