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
//     lockread PATH KEY [FIFO]       start the engine, open PATH, read KEY with a record lock; with
//                                    FIFO print "ready", wait for a line on that named pipe (30 s at
//                                    most), let the lock go and exit
//     halfwrite PATH KEY LEN [mark]  insert a record of LEN bytes and stop inside the change (with
//                                    mark: as if killed while its pages went out)
//     rawread PATH KEY               print "record HEX" of KEY's record (ziread), exit
//     dioroad PROPS FIFO KEY MODE    run a file-layer session with the configuration PROPS and
//                                    read KEY of the full-road file CUST through dioRead (MODE
//                                    "hold": with the record lock); print "record HEX", "values
//                                    B|N|M|Q" and "ready", then wait for a line on the named pipe
//                                    FIFO (30 s at most), end the session and exit
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "kernel/config/config.h"
#include "kernel/fsi/dio.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/isam/zitree.h"
#include "tests/support/dio_road.h"

static void ready() {
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

// Waits up to 30 s for a line on the named pipe `fifo`.
static void awaitLine(const char* fifo) {
    const int fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    for (int waited = 0; waited < 30000; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char c;
            if (read(fd, &c, 1) == 1) break;
        }
    }
    close(fd);
}

// The full-road record of `key` through the data I/O layer, held until told.
static int dioRoad(const char* properties, const char* fifo, const char* key, bool hold) {
    using namespace kalvo::test;
    if (loadConfig(properties) < 0) return 2;
    int n = 0;
    {
        RoadLevel road;
        road.add(1, road.fullRoad());
        road.area.set(road.k, key);
        road.makeKey();
        if (hold) road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        n = dioRead(1);
        if (n < 0) {
            printf("failed dioread %d\n", int(road.files.filerrno));
        } else {
            const std::vector<unsigned char> r = road.record();
            printf("record %s\n", hexOf(r.data(), r.size()).c_str());
            printf("values %s|%s|%s|%s\n", road.area.getNumber(road.b).c_str(),
                   road.area.get(road.n).c_str(), road.area.get(road.m).c_str(),
                   road.area.getNumber(road.q).c_str());
        }
        printf("ready\n");
        fflush(stdout);
        awaitLine(fifo);
    }
    ziCleanup();
    return n < 0 ? 1 : 0;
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
        if (i + 2 >= argc) ready();
        printf("ready\n");
        fflush(stdout);
        awaitLine(argv[i + 2]);
        ziclose(h);
        ziCleanup();
        return 0;
    }
    if (action == "rawread" && i + 1 < argc) {
        if (int rc = ziStartup(); rc != 0) return fail("startup", rc);
        const int h = ziopen(argv[i], 0);
        if (h < 0) return fail("open", zierrno());
        unsigned char buf[300] = {};
        strncpy(reinterpret_cast<char*>(buf), argv[i + 1], sizeof buf - 1);
        const int n = ziread(h, buf, sizeof buf, ZI_EQUAL);
        if (n < 0) return fail("read", zierrno());
        printf("record %s\n", kalvo::test::hexOf(buf, size_t(n)).c_str());
        ziclose(h);
        ziCleanup();
        return 0;
    }
    if (action == "dioroad" && i + 3 < argc) {
        return dioRoad(argv[i], argv[i + 1], argv[i + 2], strcmp(argv[i + 3], "hold") == 0);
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
