// The sample application with its customer file CUST kept in PostgreSQL 15 or MariaDB 10.11
// (label `server`): the sample's description (etc/sample/app.repo) built with CUST's FILEHDR of
// kind POSTGRES or MYSQL and its FILEDEF naming the columns, the table made from DDL on a real
// server, SQLDEFAULT on that server, and the kernel's sessions running the real generator and
// loader in process. The dozen customers go in through dioWrite and a commit and show in the
// server's own client; dioRead gives them back; CUSTLIST prints the ISAM run's golden file; an
// update cycle of locked reads commits every fifth record and visits each customer once, in key
// order, across the commits; CUSTEDIT, a screen function, opens CUST over SQL from its stored
// generation in a fresh session; a callee with SQL of its own, called while its caller's SELECT
// is open, leaves that SELECT reading, also when it is regenerated under it.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/qgfile.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/task.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/db_servers.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/load_session.h"
#include "tests/support/report_devices.h"
#include "tests/support/repobuild.h"
#include "tests/support/task_builder.h"
#include "tests/sample/sql_sample.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kGolden = KALVO_SOURCE_DIR "/tests/sample/golden/";

struct Customer {
    std::string number, name, city, balance;
    bool operator==(const Customer& o) const {
        return number == o.number && name == o.name && city == o.city && balance == o.balance;
    }
};
std::ostream& operator<<(std::ostream& out, const Customer& c) {
    return out << c.number << "|" << c.name << "|" << c.city << "|" << c.balance;
}

std::string trimmed(std::string s) {
    s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
    return s.erase(s.find_last_not_of(' ') + 1);
}

// The sample's own customers: its "data CUST" lines, in key order.
std::vector<Customer> sampleCustomers(const std::string& text) {
    std::vector<Customer> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("data CUST ", 0) != 0) continue;
        std::vector<std::string> parts;
        std::istringstream fields(line.substr(10));
        for (std::string part; std::getline(fields, part, '|');) parts.push_back(trimmed(part));
        if (parts.size() == 4) out.push_back({parts[0], parts[1], parts[2], parts[3]});
    }
    return out;
}

// Two report functions over CUST whose logic holds an SQL statement each: CALLER reads one
// city's customers through its statement, CALLEE, which it calls, updates none.
const char* const kCallerAndCallee = R"(
record FUNCTDEF CALLER
  1 = R
  10 = 0
record LSDEF CALLER/01
  1 = A
  9 = 1
  10 = 1
  33 = 1
record FILESPEC CALLER/01/01
  1 = CUST
  2 = L
record FLDSPEC CALLER/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record HDR CALLER/A/01
  1 = 1
  3 = 1
  4 = Y
  5 = $CUSTNO
  6 = 8
logic CALLER/001
   | SQL SELECT * FROM CUST WHERE CITY = 'Berlin' ENDSQL
end
record FUNCTDEF CALLEE
  1 = R
  10 = 0
record LSDEF CALLEE/01
  1 = A
  9 = 1
  10 = 1
  33 = 1
record FILESPEC CALLEE/01/01
  1 = CUST
  2 = L
record FLDSPEC CALLEE/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record HDR CALLEE/A/01
  1 = 1
  3 = 1
  4 = Y
  5 = $CUSTNO
  6 = 8
logic CALLEE/001
   | SQL UPDATE CUST SET NAME = NAME WHERE CUSTNO = 'none' ENDSQL
end
)";

// The value slot of the running function's field `n` (its variable in the data area).
unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + zmlayout::kSlotString;
}
ZMStr* textField(int n) { return reinterpret_cast<ZMStr*>(fieldValue(n)); }
ZMNum* numberField(int n) { return reinterpret_cast<ZMNum*>(fieldValue(n)); }
std::string textOf(int n) {
    const ZMStr* s = textField(n);
    return trimmed(std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))));
}
// A number field in the form of the sample's data lines (two decimals).
std::string numberOf(int n) {
    ZMStrBuffer<40> t;
    Ntos(numberField(n), t.get());
    char out[32];
    snprintf(out, sizeof out, "%.2f", std::stod(std::string(zmlayout::strText(t.get()), size_t(zmlayout::strLength(t.get())))));
    return out;
}
void setNumber(int n, const std::string& text) {
    ZMStrBuffer<40> t;
    ZMStrAssignSz(t.get(), text.c_str());
    stoN(t.get(), numberField(n));
}
// CUSTEDIT's fields: 1 $CUSTNO, 2 $NAME, 3 $CITY, 4 #BALANCE.
Customer customerInFields() { return {textOf(1), textOf(2), textOf(3), numberOf(4)}; }

// The function's file 1 (CUST) current, its key made from $CUSTNO.
FCB* custFile() {
    fnl& level = *currentFnl();
    level.curfil = 1;
    setfcb();
    return level.fcbp;
}

// ORDLINES, a table of numbered lines (key ORDNO and a three-digit LINENO, kept as text), and
// LINEPAGE, a report function over it; `kind` is the FILEHDR's SQL kind.
std::string linePage(const std::string& kind) {
    return R"(
record FILEHDR ORDLINES
  5 = 7
  6 = ORDLINES
  12 = )" + kind + R"(
  28 = 20260301
  47 = 120000
record FILEDEF ORDLINES/001
  1 = AK
  2 = $ORDNO
  3 = 4
  5 = ALPHA
  10 = ORDNO
record FILEDEF ORDLINES/002
  1 = NK
  2 = "#LINENO"
  3 = 3
  5 = NUMBER
  6 = 9(3)
  10 = LINENO
record FILEDEF ORDLINES/003
  1 = A
  2 = $TEXT
  3 = 20
  5 = ALPHA
  10 = TXT
record FUNCTDEF LINEPAGE
  1 = R
  10 = 0
record LSDEF LINEPAGE/01
  9 = 1
  10 = 3
record FILESPEC LINEPAGE/01/01
  1 = ORDLINES
  2 = C
record FLDSPEC LINEPAGE/001
  1 = $ORDNO
  11 = 1
  12 = 1
  13 = 4
record FLDSPEC LINEPAGE/002
  1 = "#LINENO"
  2 = 3
  11 = 1
  12 = 6
  13 = 3
record FLDSPEC LINEPAGE/003
  1 = $TEXT
  11 = 1
  12 = 10
  13 = 20
)";
}
const char kLinesDdl[] = "CREATE TABLE ORDLINES (ORDNO CHAR(4), LINENO CHAR(3), TXT CHAR(20), "
                         "PRIMARY KEY (ORDNO, LINENO))";

class SampleSqlRoad : public SessionTest, public ::testing::WithParamInterface<DbServer::Kind> {
protected:
    static void SetUpTestSuite() { linkSqlToSession(); }

    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(dbServerInstalled(GetParam())) << "server not installed";
        const std::string root = path("srv");
        ASSERT_EQ(mkdir(root.c_str(), 0711), 0);
        chmod(root.c_str(), 0711);
        home_ = root + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(symlink(KALVO_BIN_pgshim, (home_ + "/libpgshim.so").c_str()), 0);
        ASSERT_EQ(symlink(KALVO_BIN_mysqlshim, (home_ + "/libmysqlshim.so").c_str()), 0);
        mkdir(path("print").c_str(), 0700);
        std::string error;
        ASSERT_TRUE(server_.start(GetParam(), root + "/db", &error)) << error;
        for (int i = 0; i < 100 && server_.query("SELECT 6*7") != "42"; ++i) usleep(100000);
        ASSERT_EQ(server_.query("SELECT 6*7"), "42");
        ASSERT_EQ(server_.query(kCustDdl), "");
        const std::string text = readFile(kSample);
        customers_ = sampleCustomers(text);
        ASSERT_EQ(customers_.size(), 12u);
        Description d;
        const std::string kind = postgres() ? "POSTGRES" : "MYSQL";
        ASSERT_EQ(server_.query(kLinesDdl), "");
        ASSERT_TRUE(parseDescription(sqlSample(text, kind) + kCallerAndCallee + linePage(kind),
                                     "app.repo", &d, &error))
            << error;
        ASSERT_EQ(buildRepository(d, zanpath, true, &error), kBuildOk) << error;
    }
    void TearDown() override {
        server_.stop();
        SessionTest::TearDown();
    }

    bool postgres() const { return GetParam() == DbServer::Kind::kPostgres; }

    std::string sessionProperties() const {
        const std::string db = "kalvo.virtualMachine.database.logical[0].";
        return "kalvo.virtualMachine.vm.public.terminal.type=VT220\n"
               "kalvo.virtualMachine.vm.public.printPath=" + path("print") + "\n" +
               "kalvo.virtualMachine.database.default.zandata=" + zanpath + "\n" +
               "kalvo.virtualMachine.vm.public.home=" + home_ + "\n" +
               "kalvo.virtualMachine.database.driver.general.cursors=128\n" +
               db + "name=SQLDEFAULT\n" + db + "dbType=" + (postgres() ? "POSTGRES" : "MYSQL") + "\n" +
               db + "enableWaitOnLock=true\n" + db + "connection=" + server_.connection() + "\n";
    }

    // Runs `body` in a fresh session of operator DEMO with `function` loaded as a link; the
    // number of generations the load made goes to `generations`.
    SessionEnd withFunction(const std::string& function, const std::function<void()>& body,
                            int* generations = nullptr) {
        SessionEnd e = runSession(sessionProperties(), [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            ASSERT_EQ(openLoadLevels(), 0);
            loadStandinLog().clear();
            ASSERT_EQ(loadAsLink(function), 0);
            if (generations) {
                *generations = 0;
                for (const std::string& line : loadStandinLog()) *generations += line == "genspc";
            }
            body();
            dconal();  // the function's files, as its level's end closes them
        });
        return e;
    }

    // The dozen customers written through the file layer by CUSTEDIT's fields and committed.
    void writeCustomers() {
        const SessionEnd end = withFunction("CUSTEDIT", [&] {
            FCB* fcb = custFile();
            ASSERT_NE(fcb, nullptr);
            EXPECT_EQ(fcb->rcb.ftype, postgres() ? 33 : 34);
            const uint8_t mode = fcb->lsmode[0];
            fcb->lsmode[0] = 4;  // a record not found is added
            for (const Customer& c : customers_) {
                ZMStrAssignSz(textField(1), c.number.c_str());
                ZMStrAssignSz(textField(2), c.name.c_str());
                ZMStrAssignSz(textField(3), c.city.c_str());
                setNumber(4, c.balance);
                custFile();
                dioMakeKey();
                ASSERT_GE(dioWrite(), 0) << c.number << " " << fileLayer().filerrno;
            }
            EXPECT_EQ(rows(), "") << "nothing shows before the commit";
            ASSERT_EQ(sysfcm(), 0);
            fcb->lsmode[0] = mode;
        });
        ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    }

    // CALLER's statement run and its first customer read; CALLEE called with `hook` as its run;
    // then CALLER's reads on (at most ten customers) into `read`, ending with no more data.
    SessionEnd callUnderTheCallersSelect(FnExecHook hook, std::vector<std::string>* read, int* callee) {
        return withFunction("CALLER", [&] {
            FCB* fcb = custFile();
            ASSERT_EQ(qgSqlFProc(fcb, 1, 0), 0);
            ZMStrAssignSz(textField(1), "");
            dioMakeKey();
            int n = dioReadStart(1);
            ASSERT_GT(n, 0) << fileLayer().filerrno;
            read->push_back(textOf(1));
            bindFunctionLoader();
            setFnExecHook(hook);
            ZMStrBuffer<32> name;
            ZMStrAssignSz(name.get(), "CALLEE");
            *callee = fncall(name.get(), 0, 0);
            setFnExecHook(nullptr);
            for (custFile(); (n = dioReadNext(1)) > 0 && read->size() < 10; custFile())
                read->push_back(textOf(1));
            EXPECT_EQ(fileLayer().filerrno, QGRC_NODATA) << n;
        });
    }

    // The table as the server's client shows it, in key order.
    std::string rows() const {
        return server_.query("SELECT CONCAT(RTRIM(CUSTNO), '|', RTRIM(NAME), '|', RTRIM(CITY), '|', BALANCE) "
                             "FROM CUST ORDER BY CUSTNO");
    }
    std::string expectedRows(double add = 0) const {
        std::string out;
        for (const Customer& c : customers_) {
            char balance[32];
            snprintf(balance, sizeof balance, "%.2f", std::stod(c.balance) + add);
            out += (out.empty() ? "" : "\n") + c.number + "|" + c.name + "|" + c.city + "|" + balance;
        }
        return out;
    }

    DbServer server_;
    std::string home_;
    std::vector<Customer> customers_;
};

// The customers written through dioWrite show in the server's client only after the commit;
// a fresh session reads each back by its key through dioRead, and in sequence in key order.
TEST_P(SampleSqlRoad, TheCustomersGoInThroughTheFileLayerAndReadBack) {
    writeCustomers();
    EXPECT_EQ(rows(), expectedRows());

    std::vector<Customer> byKey, inSequence;
    int generations = -1;
    const SessionEnd end = withFunction("CUSTEDIT", [&] {
        for (const Customer& c : customers_) {
            ZMStrAssignSz(textField(1), "");
            ZMStrAssignSz(textField(2), "");
            ZMStrAssignSz(textField(1), c.number.c_str());
            custFile();
            dioMakeKey();
            ASSERT_GT(dioRead(0), 0) << c.number << " " << fileLayer().filerrno;
            byKey.push_back(customerInFields());
        }
        ZMStrAssignSz(textField(1), "");
        custFile();
        dioMakeKey();
        int n = dioReadStart(1);
        EXPECT_GT(n, 0) << fileLayer().filerrno << " " << fileLayer().iost;
        for (; n > 0 && inSequence.size() < 20; n = dioReadNext(1)) {
            inSequence.push_back(customerInFields());
            custFile();
        }
    }, &generations);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(generations, 0) << "the stored generation, 'J' section included, serves the fresh session";
    EXPECT_EQ(byKey, customers_);
    EXPECT_EQ(inSequence, customers_);
}

// CUSTLIST, run as NIGHTLY's start function for every city, prints the lines of the ISAM run's
// golden file from the table: the report's sort by city reaches the server as its ORDER BY.
TEST_P(SampleSqlRoad, CustlistPrintsTheIsamRunsLines) {
    writeCustomers();
    std::string count;
    const SessionEnd end = runSession(sessionProperties(), [&] {
        sessionSeams().now = reportClock;
        ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
        ASSERT_EQ(openLoadLevels(), 0);
        ASSERT_EQ(TSKLoad("NIGHTLY"), JOB_READY);
        auto* task = reinterpret_cast<TaskBlock*>(jobHead());
        ASSERT_EQ(JOBLoadFunction("CUSTLIST", true), JOB_READY);
        setFnExecHook(procfun);
        EXPECT_EQ(JOBExecFunction(), JOB_READY);
        const TaskParam* q = taskParam(task, "COUNT", 5);
        ASSERT_NE(q, nullptr);
        count = taskSlotText(taskElement(task, q->position));
        dconal();  // the report's files, as its level's end closes them
        TSKPop();
        setFnExecHook(nullptr);
        sessionSeams().now = nullptr;
    });
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(count, "12") << end.trace;
    std::string lines;
    std::istringstream in(readFile(path("print/custlist.txt")));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        const std::string t = trimmed(line);
        if ((t.size() > 8 && t.compare(1, 6, "000000") == 0) || t.rfind("Total ", 0) == 0) lines += t + "\n";
    }
    EXPECT_EQ(lines, readFile(kGolden + "custlist.txt")) << end.trace;

    // CUSTLIST's generation recorded its table: the function, CUST with the FILEHDR's stamps
    // (20260301, 120000) and the FILEDEF's four columns.
    std::string j;
    const SessionEnd again = withFunction("CUSTLIST", [&] { j = readChain('J'); });
    ASSERT_FALSE(again.exitStatus.has_value()) << again.trace;
    EXPECT_EQ(j, std::string("\x08" "CUSTLIST" "\x01\x30\x6C\x18" "\0\0\0\0" "\0\x04" "CUST"
                             "\x01\x35\x25\xCD" "\0\x01\xD4\xC0" "\0\x04",
                             33) +
                     "\x06" "CUSTNO" "\x04" "NAME" "\x04" "CITY" "\x07" "BALANCE" "\xFF");
}

// An update cycle as the cycle reads: each record read with its lock by the next read, its
// balance raised by one and written back, a commit after every fifth. The commits end the
// server's cursor; the reads after them go on from the current record, so that each customer
// is visited once, in key order, and the server holds every new balance.
TEST_P(SampleSqlRoad, AnUpdateCycleCommitsEveryFifthRecordAndVisitsEachOnce) {
    writeCustomers();
    std::vector<std::string> visited;
    // At each commit, the balance of the record just written as the server's client reads it.
    std::vector<std::string> committed, expectedCommitted;
    const SessionEnd end = withFunction("CUSTEDIT", [&] {
        FCB* fcb = custFile();
        fcb->lsmode[0] = 4;
        ZMStrAssignSz(textField(1), "");
        dioMakeKey();
        fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        for (int n = dioReadStart(1); n > 0 && visited.size() < 20;) {
            visited.push_back(textOf(1));
            char raised[32];
            snprintf(raised, sizeof raised, "%.2f", std::stod(numberOf(4)) + 1);
            setNumber(4, raised);
            custFile();
            dioMakeKey();
            ASSERT_GE(dioWrite(), 0) << visited.back() << " " << fileLayer().filerrno;
            if (visited.size() % 5 == 0) {
                ASSERT_EQ(sysfcm(), 0);
                committed.push_back(server_.query("SELECT BALANCE FROM CUST WHERE CUSTNO = '" + visited.back() + "'"));
                expectedCommitted.push_back(raised);
            }
            custFile();
            fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
            n = dioReadNext(1);
        }
        ASSERT_EQ(sysfcm(), 0);
    });
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    std::vector<std::string> keys;
    for (const Customer& c : customers_) keys.push_back(c.number);
    EXPECT_EQ(visited, keys) << end.trace;
    EXPECT_EQ(committed, expectedCommitted);
    EXPECT_EQ(rows(), expectedRows(1));
}

// The callee's run: it reads its own statement's rows (an UPDATE that changes none) while the
// caller's SELECT stays open on the level stack; gCalleeRun holds qgSqlFProc's result.
int gCalleeRun = -1;
int runsItsStatement() {
    fnl& level = *currentFnl();
    level.curfil = 1;
    setfcb();
    gCalleeRun = qgSqlFProc(level.fcbp, 1, 0);
    return 0;
}

// CALLER's statement open on the server, its first customer read; CALLEE, called now, is loaded
// with its own generated SQL (the cache of generated SQL takes its section) and runs its own
// statement; back in CALLER, its open statement reads on to its last customer.
TEST_P(SampleSqlRoad, ACalleeWithItsOwnSqlLeavesTheCallersOpenSelectReading) {
    writeCustomers();
    const SessionEnd first = withFunction("CALLEE", [] {});
    ASSERT_FALSE(first.exitStatus.has_value()) << first.trace;
    std::vector<std::string> read;
    int callee = -1;
    gCalleeRun = -1;
    const SessionEnd end = callUnderTheCallersSelect(runsItsStatement, &read, &callee);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(callee, 0) << end.trace;
    EXPECT_EQ(gCalleeRun, 0) << end.trace;
    EXPECT_EQ(read, (std::vector<std::string>{"B0000001", "B0000002", "B0000003", "B0000004"})) << end.trace;
    EXPECT_EQ(rows(), expectedRows()) << "the callee's statement changed no row";
}

// The callee regenerated while it runs under its caller: a link to itself after its definition
// was made stale loads it through the generator on the callee's level, with the caller's SELECT
// open a level below; gCalleeGenerated counts the generations the link made, gCalleeLink holds
// inpfun's result.
int gCalleeGenerated = -1;
int gCalleeLink = -1;
int regeneratesAndRunsItsStatement() {
    loadStandinLog().clear();
    gCalleeLink = loadAsLink("CALLEE");
    gCalleeGenerated = 0;
    for (const std::string& line : loadStandinLog()) gCalleeGenerated += line == "generating CALLEE";
    return runsItsStatement();
}

// CALLEE, generated in a session of its own, then its FUNCTDEF's generator version cleared so
// that its next load regenerates it; called under CALLER's open SELECT, it is generated anew
// (the generation ends with the SQL of the functions on the level stack kept), loaded with its
// new section and runs its statement; CALLER's SELECT then reads on to its last customer.
TEST_P(SampleSqlRoad, ACalleeRegeneratedUnderTheCallersOpenSelectLeavesItReading) {
    writeCustomers();
    const SessionEnd first = withFunction("CALLEE", [] {});
    ASSERT_FALSE(first.exitStatus.has_value()) << first.trace;
    const SessionEnd stale = withFunction("CUSTEDIT", [] {
        fnl& level = *currentFnl();
        const int file = level.nfiles + 1;
        ASSERT_TRUE(alcfiFUNCTDEF(file));
        FCB* def = FILGetpFCB(file);
        ASSERT_NE(def, nullptr);
        repoSetKey(def, "CALLEE", 32);
        ASSERT_GE(dioRead(0), 0);
        EXPECT_EQ(repoFieldText(def, 15), "06") << "the generation wrote the code a call goes by";
        genSetField(file, 10, "0");
        DioState& dio = fileLayer().dio;
        dio.wrtflag = true;
        EXPECT_GE(dioWrite(), 0) << fileLayer().filerrno;
        dio.wrtflag = false;
    });
    ASSERT_FALSE(stale.exitStatus.has_value()) << stale.trace;

    std::vector<std::string> read;
    int callee = -1;
    gCalleeRun = gCalleeGenerated = gCalleeLink = -1;
    const SessionEnd end = callUnderTheCallersSelect(regeneratesAndRunsItsStatement, &read, &callee);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(callee, 0) << end.trace;
    EXPECT_EQ(gCalleeLink, 0) << end.trace;
    EXPECT_EQ(gCalleeGenerated, 1) << end.trace;
    EXPECT_EQ(gCalleeRun, 0) << end.trace;
    EXPECT_EQ(read, (std::vector<std::string>{"B0000001", "B0000002", "B0000003", "B0000004"})) << end.trace;
    EXPECT_EQ(rows(), expectedRows()) << "the callee's statement changed no row";
}

// A paging list of ORDLINES' numbered lines: an insert at line 5 has the database move 5 to 7 up to
// 6 to 8 in one statement (the other order's lines stay), and a delete of two lines at 5 has it
// drop them and move the rest down; the list's count follows.
TEST_P(SampleSqlRoad, APagingListsInsertAndDeleteRenumberTheLinesInTheDatabase) {
    server_.query("INSERT INTO ORDLINES VALUES ('A001', '001', 'a'), ('A001', '005', 'e'), "
                  "('A001', '006', 'f'), ('A001', '007', 'g'), ('B002', '005', 'x')");
    const std::string query = "SELECT CONCAT(RTRIM(ORDNO), ',', LINENO, ',', RTRIM(TXT)) FROM ORDLINES "
                              "ORDER BY ORDNO, LINENO";
    std::string afterInsert, afterDelete;
    int countAfterInsert = -1, countAfterDelete = -1;
    const SessionEnd end = withFunction("LINEPAGE", [&] {
        fnl& f = *currentFnl();
        f.curfil = 1;
        setfcb();
        FCB* file = f.fcbp;
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->rcb.ftype, postgres() ? 33 : 34);
        dioConnect();  // as the paging cycle connects its file first
        alignas(16) unsigned char lslBytes[sizeof(LSL)] = {};
        LSL* l = reinterpret_cast<LSL*>(lslBytes);
        l->curls = 1;
        l->keywid = 3, l->keyrest = 4;
        l->pagmax = int16_t(pagLimit(3));
        l->pagcnt = 7;
        void* saved = f.lsl;
        f.lsl = l;
        ZMStrAssignSz(textField(1), "A001");
        l->inspos = 5, l->shiftcnt = 1;
        pagShiftUp();
        countAfterInsert = l->pagcnt;
        EXPECT_GE(sysfcm(), 0);
        afterInsert = server_.query(query);
        ZMStrAssignSz(textField(1), "A001");
        l->shiftfrom = 5, l->shiftcnt = 2;
        pagShiftDown();
        countAfterDelete = l->pagcnt;
        EXPECT_GE(sysfcm(), 0);
        afterDelete = server_.query(query);
        f.lsl = saved;
    });
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(countAfterInsert, 8);
    EXPECT_EQ(afterInsert, "A001,001,a\nA001,006,e\nA001,007,f\nA001,008,g\nB002,005,x") << end.trace;
    EXPECT_EQ(countAfterDelete, 6);
    EXPECT_EQ(afterDelete, "A001,001,a\nA001,005,f\nA001,006,g\nB002,005,x") << end.trace;
}

INSTANTIATE_TEST_SUITE_P(Servers, SampleSqlRoad,
                         ::testing::Values(DbServer::Kind::kPostgres, DbServer::Kind::kMariaDb),
                         [](const ::testing::TestParamInfo<DbServer::Kind>& info) {
                             return info.param == DbServer::Kind::kPostgres ? "PostgreSQL" : "MariaDB";
                         });

}  // namespace
}  // namespace kalvo::test
