/*
 * Checks the properties loader from the outside: the tests write small files, load them through
 * the public functions, and compare both the stored values and the text of the load log. The log
 * is compared literally, down to its double spaces, so a change to a message's wording has to be
 * made here too. The cases cover plain keys, indexed entries and their name lookup, repeated
 * loads, reloads, missing files and the separation between threads. Configuration belongs to the
 * calling thread and builds up over loads, so tests that need a fresh start release the manager or
 * reload.
 */
#include <cerrno>
#include <thread>

#include "kernel/config/config_test_util.h"

namespace {

using kalvo::test::ConfigTest;
using kalvo::test::configLog;
using kalvo::test::configLogBody;

// Each line takes a different path through the loader: a plain string, a number out of range, a
// number with trailing text, a boolean that is not "true", a number too large for 32 bits, a "#"
// in column one and one after blanks, a key without "=", two spellings of index 7, a negative
// index and a masked password.
const char kSample[] =
    "kalvo.virtualMachine.vm.public.terminal.type = VT220\n"
    "kalvo.virtualMachine.trace.bufferSize=100000\n"
    "kalvo.virtualMachine.trace.level.misc=3x\n"
    "kalvo.virtualMachine.vm.public.enableGUI=yes\n"
    "kalvo.virtualMachine.vm.private.logic.size=99999999999\n"
    "#kalvo.virtualMachine.trace.level.io=5\n"
    "   #x=1\n"
    "kalvo.virtualMachine.vm.public.home\n"
    "kalvo.virtualMachine.database.logical[007].name=SALES\n"
    "kalvo.virtualMachine.database.logical[7].connection=scott/tiger@db\n"
    "kalvo.virtualMachine.database.logical[-1].name=BAD\n"
    "kalvo.lexicon.dbPassword=s3cret\n";

TEST_F(ConfigTest, SampleFileGivesExactLoadLogAndValues) {
    const std::string file = makeFile("sample.properties", kSample);
    ASSERT_EQ(loadConfig(file.c_str()), 1);
    // The whole log is compared, so the order of the messages must follow the order of the lines.
    // Index 007 is logged as 7, while the key beside it keeps its spelling from the file.
    EXPECT_EQ(configLog(),
              "Using config file " + file +
                  "\n"
                  "Success : Accepted [ kalvo.virtualMachine.vm.public.terminal.type , VT220 , "
                  "STRING ]\n"
                  "Warning : Accepted with default value [ kalvo.virtualMachine.trace.bufferSize , "
                  "256 , NUMBER ]\n"
                  "Success : Accepted [ kalvo.virtualMachine.trace.level.misc , 3x , NUMBER ]\n"
                  "Success : Accepted [ kalvo.virtualMachine.vm.public.enableGUI , yes , BOOLEAN ]\n"
                  "Success : Accepted [ kalvo.virtualMachine.vm.private.logic.size , 99999999999 , "
                  "NUMBER ]\n"
                  "Error : Invalid config param\n"
                  "Error : Invalid key  [ #x ] is not recognized\n"
                  "Warning : Empty value specified. Default value will be used  [ "
                  "kalvo.virtualMachine.vm.public.home ]\n"
                  "Success : logical database entry found with index = 7 [ "
                  "kalvo.virtualMachine.database.logical[007].name , SALES ] \n"
                  "Success : logical database entry found with index = 7 [ "
                  "kalvo.virtualMachine.database.logical[7].connection , ******** ] \n"
                  "Error : logical database entry found with invalid index = -1 [ "
                  "kalvo.virtualMachine.database.logical[-1].name , BAD ] \n"
                  "Success : Accepted [ kalvo.lexicon.dbPassword , ******** , STRING ]\n");

    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.terminal.type"), "VT220");
    // 100000 was refused and the default 256 stands, whereas "3x" below is read up to the first
    // character that is not a digit and gives 3.
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.bufferSize"), 256);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.misc"), 3);
    // "yes" is logged as accepted, yet only "true" turns a boolean on.
    EXPECT_EQ(getConfigBool("kalvo.virtualMachine.vm.public.enableGUI"), 0);
    // 99999999999 fits in 64 bits and is then limited to the 32-bit maximum.
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.vm.private.logic.size"), 2147483647);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.io"), 0);
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "");
    // Masking affects the log alone; the stored password is the text from the file.
    EXPECT_STREQ(getConfigString("kalvo.lexicon.dbPassword"), "s3cret");

    // The name came from the "[007]" line and the connection from the "[7]" line, and both must
    // land in entry 7.
    ASSERT_EQ(findLogicalDB("SALES"), 7);
    EXPECT_EQ(findLogicalDB("BAD"), -1);
    char key[128];
    // With a null buffer the call only reports the size needed: the prefix, then "7", "]" and the
    // zero byte, which makes the 3.
    ASSERT_EQ(logicalDBKey(7, nullptr), int(strlen(kLogicalDBPrefix) + 3));
    logicalDBKey(7, key);
    EXPECT_STREQ(key, "kalvo.virtualMachine.database.logical[7]");
    const LogicalDBEntry* db = getLogicalDB(key);
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->name.get(), "SALES");
    EXPECT_STREQ(db->connection.get(), "scott/tiger@db");
    // The file sets just the name and connection, so from here on the fields must show the initial
    // values of the field table.
    EXPECT_STREQ(db->dbType.get(), "DEFAULT");
    EXPECT_STREQ(db->collationIndicator.get(), "7");
    EXPECT_EQ(db->enableWaitOnLock, 1);
    EXPECT_EQ(db->odbcHandleNull, 0);
    EXPECT_STREQ(db->utf16CodeUnitOrder.get(), "Y");
    EXPECT_STREQ(db->location.get(), "");
    // Nothing but entry 7 was created by the indexed lines.
    EXPECT_EQ(getConfigManager()->items.size(), 210u);
}

// One line each: the value it leaves and the log line it writes.
TEST_F(ConfigTest, LineTable) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // getConfigValue afterwards
        const char* log;
    };
    // Several rows differ in one detail. "io= " and "io=" both leave 0, but the first is an
    // accepted empty value and the second a warning. "abc" parses as 0, which trace.level.io
    // accepts and maxFilesPerVM refuses, falling back to 1. "a=b" shows that only the first "="
    // separates key from value.
    const Case cases[] = {
        {"kalvo.virtualMachine.trace.level.io= ", "kalvo.virtualMachine.trace.level.io", "0",
         "Success : Accepted [ kalvo.virtualMachine.trace.level.io ,  , NUMBER ]\n"},
        {"kalvo.virtualMachine.trace.level.io=", "kalvo.virtualMachine.trace.level.io", "0",
         "Warning : Empty value specified. Default value will be used  [ "
         "kalvo.virtualMachine.trace.level.io= ]\n"},
        {"kalvo.virtualMachine.trace.level.io=abc", "kalvo.virtualMachine.trace.level.io", "0",
         "Success : Accepted [ kalvo.virtualMachine.trace.level.io , abc , NUMBER ]\n"},
        {"kalvo.virtualMachine.trace.maxFilesPerVM=abc", "kalvo.virtualMachine.trace.maxFilesPerVM",
         "1",
         "Warning : Accepted with default value [ kalvo.virtualMachine.trace.maxFilesPerVM , 1 , "
         "NUMBER ]\n"},
        {"kalvo.virtualMachine.vm.public.task.idleTimeout=-20x",
         "kalvo.virtualMachine.vm.public.task.idleTimeout", "-20",
         "Success : Accepted [ kalvo.virtualMachine.vm.public.task.idleTimeout , -20x , NUMBER ]\n"},
        {"kalvo.virtualMachine.vm.public.secureConnection= TrUe ",
         "kalvo.virtualMachine.vm.public.secureConnection", "Y",
         "Success : Accepted [ kalvo.virtualMachine.vm.public.secureConnection , TrUe , BOOLEAN ]\n"},
        {"kalvo.virtualMachine.vm.public.secureConnection=1",
         "kalvo.virtualMachine.vm.public.secureConnection", "N",
         "Success : Accepted [ kalvo.virtualMachine.vm.public.secureConnection , 1 , BOOLEAN ]\n"},
        {"kalvo.virtualMachine.vm.public.home= a=b ", "kalvo.virtualMachine.vm.public.home", "a=b",
         "Success : Accepted [ kalvo.virtualMachine.vm.public.home , a=b , STRING ]\n"},
        {"kalvo.virtualMachine.vm.public.home=  ", "kalvo.virtualMachine.vm.public.home", "",
         "Success : Accepted [ kalvo.virtualMachine.vm.public.home ,  , STRING ]\n"},
        {"_kalvo.virtualMachine.vm.public.home=x", "kalvo.virtualMachine.vm.public.home", "",
         "Error : Invalid config param\n"},
        {"kalvo.lexicon.dbConnectionString=jdbc:pg://u:pw@h/db", "kalvo.lexicon.dbConnectionString",
         "jdbc:pg://u:pw@h/db",
         "Success : Accepted [ kalvo.lexicon.dbConnectionString , ******** , STRING ]\n"},
        {"kalvo.virtualMachine.trace.level.io=7\r", "kalvo.virtualMachine.trace.level.io", "7",
         "Success : Accepted [ kalvo.virtualMachine.trace.level.io , 7 , NUMBER ]\n"},
        {"", "kalvo.virtualMachine.trace.level.io", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row needs a new manager. Otherwise the 7 stored by the row with the CR would still
        // be there for the empty line, which expects 0.
        releaseConfigManager();
        ASSERT_EQ(loadText(std::string(c.line) + "\n"), 1);
        EXPECT_STREQ(getConfigValue(c.key), c.value);
        // Only as many characters as the expected text has are compared.
        EXPECT_EQ(configLogBody().substr(0, strlen(c.log)), c.log);
    }
}

TEST_F(ConfigTest, LastLineWithoutNewlineAndLongLinesCount) {
    // Long enough that the line buffer has to grow. The value must come back complete and without
    // the CR.
    const std::string longValue(10000, 'v');
    // The first line ends in CR LF and the last in nothing at all, and both must be applied.
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.public.home=" + longValue +
                       "\r\nkalvo.virtualMachine.trace.level.gui=4"),
              1);
    EXPECT_EQ(getConfigString("kalvo.virtualMachine.vm.public.home"), longValue);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.gui"), 4);
}

// A file that cannot be opened keeps the values and says why; a later load that opens its file
// clears the reason.
TEST_F(ConfigTest, UnopenedFileKeepsValuesAndTellsWhy) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.trace.level.gui=4\n"), 1);
    // A load that opens its file leaves the reason at 0, so the ENOENT below can only come from
    // the second load.
    ASSERT_EQ(currentConfigManager()->openError(), 0);
    // The result is 1 although the file is missing; openError() is what tells the two outcomes
    // apart.
    ASSERT_EQ(loadConfig(path("missing.properties").c_str()), 1);
    EXPECT_EQ(currentConfigManager()->openError(), ENOENT);
    // The failed load did not touch the 4 from the first file, because load() does not reset the
    // items.
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.gui"), 4);
    ASSERT_EQ(loadText("kalvo.virtualMachine.trace.level.gui=5\n", "again.properties"), 1);
    EXPECT_EQ(currentConfigManager()->openError(), 0);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.gui"), 5);
}

TEST_F(ConfigTest, IndexedEntrySuffixRules) {
    // Which suffix counts depends on whether the entry exists already, so the order of these lines
    // matters. The first line for an index creates the entry even if its suffix is not recognised
    // at that point.
    ASSERT_EQ(loadText("kalvo.virtualMachine.database.logical[1].type=ORACLE\n"
                       "kalvo.virtualMachine.database.logical[1].type=MYSQL\n"
                       "kalvo.virtualMachine.database.logical[2].dbType=MYSQL\n"
                       "kalvo.virtualMachine.database.logical[2].DBTYPE=PGSQL\n"
                       "kalvo.virtualMachine.database.logical[2].enableWaitOnLock=FALSE\n"
                       "kalvo.virtualMachine.database.logical[2].odbcHandleNull=no\n"
                       "kalvo.virtualMachine.users.user[0].operator=X\n"
                       "kalvo.virtualMachine.users.user[0].oper=Y\n"
                       "kalvo.virtualMachine.users.user[1].oper=OP\n"
                       "kalvo.virtualMachine.users.user[1].operator=OP2\n"
                       "kalvo.virtualMachine.users.user[1].name=alice\n"
                       "kalvo.virtualMachine.vm.public.report.printer[3].font.name=Courier\n"
                       "kalvo.virtualMachine.vm.public.report.printer[3].name=LASER\n"
                       "kalvo.virtualMachine.vm.public.report.printer[3].device=/dev/lp0\n"
                       "kalvo.virtualMachine.vm.public.report.printer[3].unknown=1\n"
                       "kalvo.virtualMachine.vm.public.report.printer[4].unknown=1\n"),
              1);
    char key[128];
    logicalDBKey(1, key);
    // The second ".type" line is ignored because an existing entry listens to ".dbType" instead.
    EXPECT_STREQ(getLogicalDB(key)->dbType.get(), "ORACLE");
    logicalDBKey(2, key);
    const LogicalDBEntry* db2 = getLogicalDB(key);
    // The first line for entry 2 uses ".dbType", which a creating line does not know, so it leaves
    // "DEFAULT". The second one applies, and its capitals show that suffixes ignore letter case.
    EXPECT_STREQ(db2->dbType.get(), "PGSQL");
    EXPECT_EQ(db2->enableWaitOnLock, 0);
    // "no" is not "false", so the flag goes on.
    EXPECT_EQ(db2->odbcHandleNull, 1);

    userKey(0, key);
    // Both lines miss: ".operator" came while creating the entry and ".oper" after it existed.
    // User 1 has them the other way round, so both apply and the later OP2 stays.
    EXPECT_STREQ(getUser(key)->oper.get(), "");
    userKey(1, key);
    EXPECT_STREQ(getUser(key)->oper.get(), "OP2");
    EXPECT_EQ(findUser("alice"), 1);

    // A printer is indexed under its name and also under its device, and both lead to index 3.
    EXPECT_EQ(findPrinter("LASER"), 3);
    EXPECT_EQ(findPrinter("/dev/lp0"), 3);
    printerKey(3, key);
    const PrinterEntry* p = getPrinter(key);
    // ".font.name" also ends in ".name". If the table listed ".name" first, "Courier" would have
    // gone into the printer's name and its index.
    EXPECT_STREQ(p->fontName.get(), "Courier");
    EXPECT_STREQ(p->name.get(), "LASER");
    printerKey(4, key);
    ASSERT_NE(getPrinter(key), nullptr);  // created with its initial values
    EXPECT_STREQ(getPrinter(key)->name.get(), "");
}

TEST_F(ConfigTest, InvalidIndexesCreateNothing) {
    struct Case {
        const char* key;
        const char* log;
    };
    // The index in the message tells the causes apart. Where no digits directly follow the prefix,
    // or the key does not start with it, -1 is shown; a number that was read but is out of range
    // is shown as read. 4294967303 would turn into 7 if it were cut to 32 bits.
    const Case cases[] = {
        {"kalvo.virtualMachine.database.logical[x].name",
         "Error : logical database entry found with invalid index = -1 [ "
         "kalvo.virtualMachine.database.logical[x].name , N ] \n"},
        {"kalvo.virtualMachine.database.logical[4294967303].name",
         "Error : logical database entry found with invalid index = 4294967303 [ "
         "kalvo.virtualMachine.database.logical[4294967303].name , N ] \n"},
        {"kalvo.virtualMachine.database.logical[-3].connection",
         "Error : logical database entry found with invalid index = -3 [ "
         "kalvo.virtualMachine.database.logical[-3].connection , ******** ] \n"},
        {"x.kalvo.virtualMachine.users.user[1].name",
         "Error : logical user entry found with invalid index = -1 [ "
         "x.kalvo.virtualMachine.users.user[1].name , N ] \n"},
        {"kalvo.virtualMachine.environment.variable[ 1].name",
         "Error : logical user env entry found with invalid index = -1 [ "
         "kalvo.virtualMachine.environment.variable[ 1].name , N ] \n"},
        {"kalvo.virtualMachine.vm.public.report.printer[].name",
         "Error : logical printer entry found with invalid index = -1 [ "
         "kalvo.virtualMachine.vm.public.report.printer[].name , N ] \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        releaseConfigManager();
        ASSERT_EQ(loadText(std::string(c.key) + "=N\n"), 1);
        EXPECT_EQ(configLogBody(), c.log);
        // No entry was added to the registered keys, and the name "N" must not have reached the
        // database index either.
        EXPECT_EQ(getConfigManager()->items.size(), 209u);
        EXPECT_EQ(findLogicalDB("N"), -1);
    }
}

TEST_F(ConfigTest, LaterNameWinsAndReloadForgets) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.database.logical[1].name=DB\n"
                       "kalvo.virtualMachine.database.logical[2].name=DB\n"
                       "kalvo.virtualMachine.vm.public.home=/a\n"
                       "kalvo.virtualMachine.vm.public.home=/b\n"),
              1);
    // Both entries carry the name "DB", and the index holds one number per name, so the later line
    // decides.
    EXPECT_EQ(findLogicalDB("DB"), 2);
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "/b");
    const std::string log = configLogBody();
    // The first value is overwritten but its log line stays, since the log records each line as it
    // is applied.
    EXPECT_NE(log.find("home , /a , STRING"), std::string::npos);
    EXPECT_NE(log.find("home , /b , STRING"), std::string::npos);

    const std::string other = makeFile("other.properties", "kalvo.virtualMachine.trace.level.io=2\n");
    ASSERT_EQ(reloadConfig(other.c_str()), 1);
    // reloadConfig clears the name index along with the values. A plain loadConfig would have kept
    // "DB" and "/b".
    EXPECT_EQ(findLogicalDB("DB"), -1);
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "");
    // The log starts again as well, holding only the second file's lines.
    EXPECT_EQ(configLog(), "Using config file " + other +
                               "\nSuccess : Accepted [ kalvo.virtualMachine.trace.level.io , 2 , "
                               "NUMBER ]\n");
    EXPECT_STREQ(getConfigFilePath(), other.c_str());

    // A null path gives 0 and reads no file, but the reset has already happened: the 2 is gone and
    // the log is empty.
    ASSERT_EQ(reloadConfig(nullptr), 0);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.level.io"), 0);
    EXPECT_EQ(configLog(), "");
}

// A name kept beyond a zero byte was in the name index under a text no lookup can spell.
TEST_F(ConfigTest, AZeroByteEndsTheLine) {
    using namespace std::string_literals;
    // The s suffix builds the string with its full length. As a plain literal it would end at the
    // first zero byte and the second line would not reach the file.
    ASSERT_EQ(loadText("kalvo.virtualMachine.database.logical[3].name=SALES\0junk\n"
                       "kalvo.virtualMachine.vm.public.home=/a\0=/b\n"s),
              1);
    EXPECT_EQ(findLogicalDB("SALES"), 3);
    // The zero byte cuts only the text of its own line. Reading goes on after the newline, so the
    // second line is still applied, and its value stops at "/a".
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "/a");
    EXPECT_EQ(configLogBody().find("junk"), std::string::npos);
}

TEST_F(ConfigTest, SecondLoadAppliesAgainAndAppends) {
    const std::string file = makeFile("a.properties", "kalvo.virtualMachine.trace.level.io=2\n");
    ASSERT_EQ(loadConfig(file.c_str()), 1);
    ASSERT_EQ(loadConfig(nullptr), 1);  // keeps the stored path
    const std::string line = "Using config file " + file +
                             "\nSuccess : Accepted [ kalvo.virtualMachine.trace.level.io , 2 , "
                             "NUMBER ]\n";
    // Unlike a reload, a second load appends, so the log holds the same two lines twice.
    EXPECT_EQ(configLog(), line + line);
}

TEST_F(ConfigTest, MissingFileReadsAsEmpty) {
    const std::string missing = path("no-such.properties");
    ASSERT_EQ(loadConfig(missing.c_str()), 1);
    // The path is logged before the file is opened, so the log names the file even though nothing
    // was read from it.
    EXPECT_EQ(configLog(), "Using config file " + missing + "\n");
    // "GUIDEV" is the registered default, which no line has replaced.
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.terminal.type"), "GUIDEV");
}

TEST_F(ConfigTest, LogBufferProtocol) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.trace.level.io=2\n"), 1);
    const int size = getConfigLog(nullptr);
    // The four spare bytes keep their "x" unless the copy runs too far. The terminator must be at
    // size - 1 and the byte after it must be untouched.
    std::string buf(size_t(size) + 4, 'x');
    EXPECT_EQ(getConfigLog(buf.data()), size);
    EXPECT_EQ(buf[size_t(size) - 1], '\0');
    EXPECT_EQ(buf[size_t(size)], 'x');
}

// Two threads, each loading its own file over and over, see only their own values and logs.
TEST_F(ConfigTest, ThreadsKeepTheirOwnConfiguration) {
    const std::string a = makeFile("a.properties", "kalvo.virtualMachine.vm.public.home=/A\n");
    const std::string b = makeFile("b.properties", "kalvo.virtualMachine.vm.public.home=/B\n");
    // The workers only count failures; the main thread checks the total after both joins.
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    auto worker = [&](const std::string& file, const char* home) {
        // Each worker reports in and waits for the other, so that the two loops overlap and one
        // does not finish before the other begins.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            // Every round clears and refills the worker's own manager. If the two threads shared
            // one, a worker could find the other's path in the log or the other's home value.
            if (reloadConfig(file.c_str()) != 1) ++failures;
            if (strcmp(getConfigString("kalvo.virtualMachine.vm.public.home"), home) != 0) {
                ++failures;
            }
            if (configLog().find(file) == std::string::npos) ++failures;
        }
        // Ends this worker's manager only; the check after the joins shows that the main thread's
        // manager survived.
        releaseConfigManager();
    };
    // The main thread's configuration has to exist before the workers start, so that there is
    // something for them to disturb.
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.public.home=/main\n"), 1);
    std::thread ta(worker, a, "/A"), tb(worker, b, "/B");
    ta.join();
    tb.join();
    EXPECT_EQ(failures, 0);
    // Releasing the workers' managers left this thread's intact.
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "/main");
}

TEST_F(ConfigTest, ReleaseAndRecreate) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.public.home=/x\n"), 1);
    EXPECT_NE(releaseConfigManager(), 0);
    // The second release finds no manager and says so with 0.
    EXPECT_EQ(releaseConfigManager(), 0);
    // Reading a value after the release creates a new manager, which has the defaults and no
    // stored path.
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.vm.public.home"), "");
    EXPECT_STREQ(getConfigFilePath(), "");
}

}  // namespace
