// The update cycle over ISAM records: an update LS generated from repository records reads each
// record of CUST (with its lock), looks up the record of the same key in RATES, runs a field
// logic that adds 1 to the balance and the balance to a total, writes the record back and
// checks the ITER_LSRU commit point, over 100,000 records; against SQLite doing the same
// read-modify-write loop (each row of an equal table in key order, the lookup of the other table,
// the update) in one transaction. Prints records per second for both and "ratio cycle/sqlite".
//
//   build/bin/bench_update_cycle [records]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "bench/bench_function.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/update_cycle.h"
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
  1 = N
  2 = "#BALANCE"
  3 = 9
  5 = NUMBER
  6 = 999V99
isam CUST key 8 record 40
record FILEHDR RATES
  5 = 8
  6 = RATES
record FILEDEF RATES/001
  1 = AK
  2 = $CUSTNO
  3 = 8
  5 = ALPHA
isam RATES key 8 record 40
record FUNCTDEF CYCBENCH
  1 = R
  10 = 0
record LSDEF CYCBENCH/01
  9 = 1
  10 = 2
record FILESPEC CYCBENCH/01/01
  1 = CUST
  2 = C
record FILESPEC CYCBENCH/01/02
  1 = RATES
  2 = L
record FLDSPEC CYCBENCH/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record FLDSPEC CYCBENCH/002
  1 = "#BALANCE"
  2 = 6.2
  11 = 1
  12 = 20
  13 = 9
  14 = 2
logic CYCBENCH/002
   | #BALANCE = #BALANCE + 1
   | #SUM = #SUM + #BALANCE
end
)";

double seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + zmlayout::kSlotString;
}

void setNumber(unsigned char* value, const char* text) {
    ZMStrBuffer<40> t;
    ZMStrAssignSz(t.get(), text);
    stoN(t.get(), reinterpret_cast<ZMNum*>(value));
}

// Writes `records` records into file `index` (key field 1, the number field `value`).
void fill(int index, int records, unsigned char* value, const char* number) {
    fnl& f = *currentFnl();
    f.curfil = uint8_t(index);
    setfcb();
    FCB* fcb = f.fcbp;
    const uint8_t mode = fcb->lsmode[0];
    fcb->lsmode[0] = 4;
    char key[16];
    for (int i = 0; i < records; ++i) {
        snprintf(key, sizeof key, "C%07d", i);
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), key);
        if (value) setNumber(value, number);
        f.curfil = uint8_t(index);
        setfcb();
        dioMakeKey();
        if (dioWrite() < 0) {
            fprintf(stderr, "bench_update_cycle: record %s not written\n", key);
            exit(1);
        }
    }
    fcb->lsmode[0] = mode;
}

double sqliteRun(const std::string& path, int records) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) exit(1);
    sqlite3_exec(db, "CREATE TABLE cust(k TEXT PRIMARY KEY, b REAL); CREATE TABLE rates(k TEXT PRIMARY KEY);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ic = nullptr, *ir = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cust VALUES(?, 10.00)", -1, &ic, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rates VALUES(?)", -1, &ir, nullptr);
    char key[16];
    for (int i = 0; i < records; ++i) {
        snprintf(key, sizeof key, "C%07d", i);
        for (sqlite3_stmt* s : {ic, ir}) {
            sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(ic);
    sqlite3_finalize(ir);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *scan = nullptr, *rate = nullptr, *update = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, b FROM cust ORDER BY k", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "SELECT 1 FROM rates WHERE k = ?", -1, &rate, nullptr);
    sqlite3_prepare_v2(db, "UPDATE cust SET b = ? WHERE k = ?", -1, &update, nullptr);
    const double start = seconds();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    double total = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        const std::string k(reinterpret_cast<const char*>(sqlite3_column_text(scan, 0)));
        double b = sqlite3_column_double(scan, 1);
        sqlite3_bind_text(rate, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(rate) == SQLITE_ROW) b += 1;
        sqlite3_reset(rate);
        total += b;
        sqlite3_bind_double(update, 1, b);
        sqlite3_bind_text(update, 2, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double elapsed = seconds() - start;
    sqlite3_finalize(scan);
    sqlite3_finalize(rate);
    sqlite3_finalize(update);
    sqlite3_close(db);
    if (total <= 0) exit(1);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? atoi(argv[1]) : 100000;
    const std::string dir = kalvo::bench::startFunctionSession("bench_update_cycle", KALVO_SOURCE_DIR, kFunction, "CYCBENCH");
    fill(1, records, fieldValue(2), "10.00");
    fill(2, records, nullptr, nullptr);
    clearAllFiles();
    fnlSetBit(*currentFnl(), 248, true);
    const double start = seconds();
    procupd();
    const double cycle = seconds() - start;
    const double sqlite = sqliteRun(dir + "/peer.sqlite", records);
    printf("update cycle: %d records, %.0f records/s\n", records, records / cycle);
    printf("sqlite:       %d records, %.0f records/s\n", records, records / sqlite);
    printf("ratio cycle/sqlite %.2f\n", cycle / sqlite);
    kalvo::bench::endSession(dir);
    return 0;
}
