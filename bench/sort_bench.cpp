// The sort phase of an LS over ISAM records: a report LS generated from repository records over
// the sample's CUST layout (key, name, city, balance) sorts its 100,000 records by name
// descending, then balance, through the sort file; against SQLite running
// SELECT ... ORDER BY name DESC, balance over the same rows in the same run. Prints the sort's
// records per second, SQLite's, "ratio sort/sqlite", and for both the time until the first page
// of 20 sorted records is there (the kernel: the sort and 20 sorted reads by primary key).
//
//   build/bin/bench_sort [records]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_function.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/loader/spec_ls.h"
#include "tests/support/load_session.h"
#include "tests/support/repobuild.h"

namespace {

const char* kFunction = R"(
record FILEHDR CUST
  5 = 8
  6 = CUST
record FILEDEF CUST/001
  1 = AK
  2 = $CUSTNO
  3 = 8
  5 = ALPHA
record FILEDEF CUST/002
  1 = A
  2 = $NAME
  3 = 40
  5 = ALPHA
record FILEDEF CUST/003
  1 = A
  2 = $CITY
  3 = 30
  5 = ALPHA
record FILEDEF CUST/004
  1 = N
  2 = "#BALANCE"
  3 = 6
  5 = NUMBER
  6 = 999V99
isam CUST key 8 record 120
record FUNCTDEF SORTBNCH
  1 = R
  10 = 0
record LSDEF SORTBNCH/01
  3 = Y
  9 = 1
  10 = 4
  18 = $NAME,D
  19 = "#BALANCE"
record FILESPEC SORTBNCH/01/01
  1 = CUST
  2 = C
record FLDSPEC SORTBNCH/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record FLDSPEC SORTBNCH/002
  1 = $NAME
  11 = 1
  12 = 10
  13 = 40
record FLDSPEC SORTBNCH/003
  1 = $CITY
  11 = 1
  12 = 51
  13 = 20
record FLDSPEC SORTBNCH/004
  1 = "#BALANCE"
  2 = 6.2
  11 = 1
  12 = 72
  13 = 8
)";

constexpr int kPage = 20;

double seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Row {
    std::string key, name, city, balance;
};

// The rows: names from a few hundred so that many repeat (the balance then orders them).
std::vector<Row> rows(int records) {
    std::mt19937 random(127);
    const char* first[] = {"Anna", "Bram", "Cor", "Daan", "Eva", "Femke", "Gert", "Hanna", "Ivo", "Joost",
                           "Kim", "Lars", "Mila", "Noor", "Olaf", "Pim", "Roos", "Sem", "Tess", "Vera"};
    const char* last[] = {"de Vries", "Jansen", "Bakker", "Visser", "Smit", "Meijer", "de Boer", "Mulder",
                          "de Groot", "Bos", "Vos", "Peters", "Hendriks", "van Dijk", "Dekker"};
    const char* cities[] = {"Amsterdam", "Berlin", "Lisbon", "Oslo", "Rome"};
    std::vector<Row> out;
    out.reserve(size_t(records));
    char key[16], balance[16];
    for (int i = 0; i < records; ++i) {
        snprintf(key, sizeof key, "C%07d", i);
        snprintf(balance, sizeof balance, "%d.%02d", int(random() % 1000), int(random() % 100));
        out.push_back({key, std::string(first[random() % 20]) + " " + last[random() % 15], cities[random() % 5], balance});
    }
    return out;
}

unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + zmlayout::kSlotString;
}

void fill(const std::vector<Row>& data) {
    fnl& f = *currentFnl();
    f.curfil = 1;
    setfcb();
    FCB* fcb = f.fcbp;
    const uint8_t mode = fcb->lsmode[0];
    fcb->lsmode[0] = 4;
    for (const Row& r : data) {
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), r.key.c_str());
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(2)), r.name.c_str());
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(3)), r.city.c_str());
        ZMStrBuffer<40> t;
        ZMStrAssignSz(t.get(), r.balance.c_str());
        stoN(t.get(), reinterpret_cast<ZMNum*>(fieldValue(4)));
        f.curfil = 1;
        setfcb();
        dioMakeKey();
        if (dioWrite() < 0) {
            fprintf(stderr, "bench_sort: record %s not written\n", r.key.c_str());
            exit(1);
        }
    }
    fcb->lsmode[0] = mode;
    clearAllFiles();
}

struct Timing {
    double all = 0;        // every record sorted (and, for SQLite, stepped through)
    double firstPage = 0;  // the first page of sorted records there
};

Timing sqliteRun(const std::string& path, const std::vector<Row>& data) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) exit(1);
    sqlite3_exec(db, "CREATE TABLE cust(k TEXT PRIMARY KEY, name TEXT, city TEXT, balance REAL)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cust VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (const Row& r : data) {
        sqlite3_bind_text(insert, 1, r.key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, r.city.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, atof(r.balance.c_str()));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    Timing t;
    const char* query = "SELECT k, name, city, balance FROM cust ORDER BY name DESC, balance";
    sqlite3_stmt* scan = nullptr;
    // The first page.
    double start = seconds();
    sqlite3_prepare_v2(db, query, -1, &scan, nullptr);
    for (int i = 0; i < kPage && sqlite3_step(scan) == SQLITE_ROW; ++i) {
    }
    t.firstPage = seconds() - start;
    sqlite3_finalize(scan);
    // Every row.
    start = seconds();
    sqlite3_prepare_v2(db, query, -1, &scan, nullptr);
    long n = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) ++n;
    t.all = seconds() - start;
    sqlite3_finalize(scan);
    sqlite3_close(db);
    if (n != long(data.size())) exit(1);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? atoi(argv[1]) : 100000;
    const std::string dir = kalvo::bench::startFunctionSession("bench_sort", KALVO_SOURCE_DIR, kFunction, "SORTBNCH", true);
    const std::vector<Row> data = rows(records);
    fill(data);
    fnlSetBit(*currentFnl(), 248, true);
    if (alclcl() != 0) return 1;
    static_cast<LSL*>(currentFnl()->lsl)->curls = 1;
    setls(1);
    sortOpen();
    cycleSelectFile(1);
    dioMakeKey();
    const double start = seconds();
    sort();
    const double sorted = seconds() - start;
    int page = 0;
    while (page < kPage && srtReadRecord() >= 0) ++page;
    const double firstPage = seconds() - start;
    const int count = static_cast<LSL*>(currentFnl()->lsl)->srtcnt;
    sortClose();
    if (page != std::min(kPage, records) || count != std::min(records, 65535)) {
        fprintf(stderr, "bench_sort: %d sorted, %d on the first page\n", count, page);
        return 1;
    }
    const Timing sqlite = sqliteRun(dir + "/peer.sqlite", data);
    printf("sort phase: %d records, %.0f records/s, first page of %d after %.1f ms\n", records, records / sorted,
           kPage, firstPage * 1e3);
    printf("sqlite:     %d records, %.0f records/s, first page of %d after %.1f ms\n", records,
           records / sqlite.all, kPage, sqlite.firstPage * 1e3);
    printf("ratio sort/sqlite %.2f (first page %.2f)\n", sorted / sqlite.all, firstPage / sqlite.firstPage);
    kalvo::bench::endSession(dir);
    return 0;
}
