// The fixed vocabulary of the configuration: every plain key a properties file may set, with its
// type, its default and, for numbers, the accepted range. Keys that do not begin "kalvo." are
// written without the common prefix "kalvo.virtualMachine.".
#include "kernel/config/config.h"

namespace {

// Ends in a dot, so a short key can be appended directly: "trace.path" becomes
// "kalvo.virtualMachine.trace.path".
constexpr std::string_view kCommonPrefix = "kalvo.virtualMachine.";

// One row of the string table. The default must not be null, because registerKeys builds a
// string_view from it, which reads up to the terminating zero; use "" for a key without a default.
struct StringKey {
    const char* key;
    const char* defaultValue;
};

// One row of the number table, in the order default, minimum, maximum. All three have the same
// type, so the compiler does not notice swapped columns. In each row the default lies within the
// limits, and both limits are themselves accepted values. A new row should keep to this, because
// the default is what a refused value falls back to.
struct NumberKey {
    const char* key;
    int32_t defaultValue, minimum, maximum;
};

// One row of the Boolean table. A Boolean has no range, so the default is all it needs besides the
// key. Callers read it through getConfigBool as 1 or 0, and the dump prints it as Y or N.
struct BoolKey {
    const char* key;
    bool defaultValue;
};

// Some defaults look like numbers, such as "9023" for a port or "30" for usernameTimeout, but they
// are text here: no range is registered for them and they are read with getConfigString. A key's
// type comes from the table it stands in, so give it one row in one table. String items are also
// the ones in which Subst expands "${name}" references. The registry test expects 73 rows here, so
// adding or removing one means changing that count too.
const StringKey kStringKeys[] = {
    {"kalvo.config.version", ""},
    {"kalvo.config.created", ""},
    {"kalvo.lexicon.baseLanguage", ""},
    {"kalvo.lexicon.dbConnectionString", ""},
    {"kalvo.lexicon.dbPassword", ""},
    {"kalvo.lexicon.dbUsername", ""},
    {"kalvo.lexicon.jdbcDriver", ""},
    {"cache.mode.function", "AUTO"},
    {"cache.mode.genfile", "AUTO"},
    {"cache.mode.msgf", "AUTO"},
    {"cache.mode.runtime", "AUTO"},
    {"cache.mode.security", "AUTO"},
    {"cache.mode.vardef", "AUTO"},
    {"console.capsLockKeys", ""},
    {"database.default.zandata", ""},
    {"database.default.zanpath", ""},
    {"database.default.dbType", "ZAN-ISAM"},
    {"database.driver.cisam.txnRollbackLogFile", ""},
    {"database.driver.general.collationIndicator", "8"},
    {"database.driver.general.cursors", "AUTO"},
    {"database.driver.oracle.logonLibrary", "OraZovCLogon.dll"},
    {"database.driver.oracle.oci8CacheOpt", "N"},
    {"database.driver.sqlsrv.startupArgs", ""},
    {"java.classpath.additional", ""},
    {"java.classpath.jarpath", ""},
    {"java.debug.kernelLogFile", ""},
    {"java.home", ""},
    {"java.jre.home", ""},
    {"java.options", ""},
    {"java.stderr", "c:\\KALVOjvm.err"},
    {"java.stdout", "c:\\KALVOjvm.out"},
    {"java.stringCharset", "UTF-8"},
    {"lexicon.library.name", "termstore.dll"},
    {"network.listener.interactive.port", "9023"},
    {"network.listener.interactive.secure.port", "9023"},
    {"network.listener.task.port", "9833"},
    {"network.socket.useForClientOutput", ""},
    {"wpx.url", ""},
    {"profiler.filePrefix", ""},
    {"profiler.path", ""},
    {"trace.path", ""},
    {"trace.symbol", ""},
    {"trace.timestamp", "N"},
    {"vm.private.autoStart", ""},
    {"vm.private.formatAlign", ""},
    {"vm.private.hintPrefix", ""},
    {"vm.private.initMonitorAndTracing", ""},
    {"vm.private.numericAlign", ""},
    {"vm.private.realNoDate", ""},
    {"vm.private.redirectInputFileName", ""},
    {"vm.private.rsaKey", ""},
    {"vm.private.sslServerCertificate", ""},
    {"vm.public.blob.chunkSize", "496"},
    {"vm.public.clientConnectTimeout", "DEF_SCREEN_LISTEN_TIMEOUT"},
    {"vm.public.extsub.growLibraryAreaCount", "10"},
    {"vm.public.extsub.initLibraryAreaCount", ""},
    {"vm.public.greenScreen.clientDirectory", ""},
    {"vm.public.greenScreen.defaultUsername", ""},
    {"vm.public.greenScreen.telnetCommandLine", ""},
    {"vm.public.greenScreen.usernameTimeout", "30"},
    {"vm.public.home", ""},
    {"vm.public.logonType", ""},
    {"vm.public.printPath", ""},
    {"vm.public.zanRunType", "DEV"},
    {"vm.public.report.autoSizeOrLines", ""},
    {"vm.public.statsDataHost", ""},
    {"vm.public.statsDataPort", ""},
    {"vm.public.tempDir", ""},
    {"vm.public.terminal.id", ""},
    {"vm.public.terminal.type", "GUIDEV"},
    {"vm.public.userDomain", ""},
    {"vm.public.xsl.path", ""},
};

// A value outside its limits is not moved to the nearest one; the item takes its default instead.
// For trace.bufferSize, 100000 gives 256 and not 1024. The registry test reads the limits from the
// items and tries each limit and the values just beyond, so a changed limit needs no edit there,
// but a new row changes its count of 66. For sqlTimeout the lower limit is -2147483647, which
// leaves -2147483648, the smallest int32_t, outside the range, and the test expects it to be
// refused.
const NumberKey kNumberKeys[] = {
    {"kalvo.lexicon.dbPoolInitSize", 1, 1, 100},
    {"kalvo.lexicon.dbPoolMaxSize", 1, 1, 100},
    {"kalvo.lexicon.dbPoolTimeout", 10, 1, 10000},
    {"kalvo.lexicon.stringCacheMaxSize", 1000, 500, 10000},
    {"kalvo.lexicon.translationCacheMaxSize", 10000, 1000, 50000},
    {"kalvo.lexicon.translationRequestTimeout", 20, 1, 100},
    {"kalvo.lexicon.workersInitSize", 1, 1, 100},
    {"kalvo.lexicon.workersMaxSize", 10, 1, 100},
    {"cache.size.function", 500, 20, 20000},
    {"cache.size.genfile", 500, 20, 20000},
    {"cache.size.msgf", 1000, 20, 20000},
    {"cache.size.security", 200, 20, 20000},
    {"cache.size.vardef", 200, 20, 20000},
    // Any value reaches the SQL layer, which reads one outside -1 to 86,400 as 5.
    {"database.driver.general.sqlTimeout", -1, -2147483647, 2147483647},
    {"java.extended.memMax", 512, 50, 2048},
    {"java.extended.memStart", 32, 30, 512},
    {"wpx.connect.retry", 60, 15, 300},
    {"wpx.connect.sleep", 10, 10, 500},
    {"wpx.connect.timeout", 15, 5, 60},
    {"wpx.stateCheckInterval", 30, 10, 60},
    {"trace.bufferSize", 256, 128, 1024},
    {"trace.maxFileSizeInMB", 0, 0, 50},
    {"trace.maxFilesPerVM", 1, 1, 20},
    {"trace.level.all", 0, 0, 15},
    {"trace.level.crt", 0, 0, 15},
    {"trace.level.env", 0, 0, 15},
    {"trace.level.file", 0, 0, 15},
    {"trace.level.fsi", 0, 0, 15},
    {"trace.level.gen", 0, 0, 15},
    {"trace.level.gui", 0, 0, 15},
    {"trace.level.io", 0, 0, 15},
    {"trace.level.java", 0, 0, 15},
    {"trace.level.logic", 0, 0, 15},
    {"trace.level.lex", 0, 0, 15},
    {"trace.level.memAlloc", 0, 0, 15},
    {"trace.level.menutoolbars", 0, 0, 15},
    {"trace.level.mfin", 0, 0, 15},
    {"trace.level.mfout", 0, 0, 15},
    {"trace.level.misc", 0, 0, 15},
    {"trace.level.wpx", 0, 0, 15},
    {"trace.level.zemoKernelMgr", 0, 0, 15},
    {"trace.level.profiler", 0, 0, 15},
    {"trace.level.properties", 0, 0, 15},
    {"trace.level.recovery", 0, 0, 15},
    {"trace.level.report", 0, 0, 15},
    {"trace.level.runtimecache", 0, 0, 15},
    {"trace.level.sqlFileInterface", 0, 0, 15},
    {"trace.level.stack", 0, 0, 15},
    {"trace.level.task", 0, 0, 15},
    {"trace.level.taskAdmin", 0, 0, 15},
    {"trace.level.user", 0, 0, 15},
    {"vm.private.dioRecordSize", 32767, 2048, 32767},
    {"vm.private.formatHeader.size", 8192, 2000, 65500},
    {"vm.private.heapCheck.level", 0, 0, 9999},
    {"vm.private.logic.genSize", 38912, 32768, 65536},
    {"vm.private.logic.size", 20480, 4000, 2147483647},
    {"vm.private.memoryFileRecordCount", 50, 1, 250},
    {"vm.private.overrideHintProtocol", 77, 7, 100},
    {"vm.private.queueCheckInterval", 5, 5, 120},
    {"vm.private.run.dataBufferSize", 276480, 2000, 276480},
    {"vm.private.run.functionSpecSize", 204800, 10240, 256000},
    {"vm.private.run.stackSize", 8000, 8000, 65535},
    {"vm.public.maxUsers", 10, 10, 100},
    {"vm.public.task.idleTimeout", 300, -999, 3600},
    {"vm.public.unix.uid", 0, 0, 65535},
    {"vm.public.unix.gid", 0, 0, 65535},
};

// Several of these are on by default, such as vm.public.enableGUI and trace.includeLevels, so a
// properties file has to set them to false to turn them off. Keys are case sensitive: setting
// vm.public.enableGui is logged as an invalid key and leaves enableGUI at true. The registry test
// expects 70 rows.
const BoolKey kBoolKeys[] = {
    {"console.capsLockCheck", false},
    {"console.foregroundBright", false},
    {"console.redirectInput", false},
    {"console.setTitle", false},
    {"console.shiftLock", false},
    {"console.simpleRead", false},
    {"database.default.enableTxnRollback", false},
    {"database.default.ignoreAlternates", false},
    {"database.driver.general.enableSQLAlarm", false},
    {"database.driver.general.enableStatementCache", true},
    {"database.driver.general.enableTimestampCheck", true},
    {"database.driver.general.displayLockMessagesOnUpdates", false},
    {"database.driver.general.sqlDebug", false},
    {"database.driver.general.sqlMemoryCheck", false},
    {"database.driver.general.transactionError", false},
    {"database.driver.oracle.enableOraZovC", false},
    {"database.driver.oracle.enableOraZovC2", false},
    {"database.driver.oracle.enableWarningsAsError", false},
    {"database.driver.oracle.useSimpleOCILogon", false},
    {"database.driver.postgres.selectForUpdate", true},
    {"database.driver.postgres.enableNoWait", true},
    {"database.driver.sqlsrv.insertWithUpdlock", false},
    {"database.driver.sqlsrv.readUncommitted", true},
    {"database.driver.sqlsrv.selectForUpdate", true},
    {"database.driver.sqlsrv.tableLocking", true},
    {"database.driver.sqlsrv.removePadding", false},
    {"java.extended.checkJNI", false},
    {"java.extended.gcIncremental", false},
    {"java.extended.reduceSignals", true},
    {"network.listener.interactive.enableNoDelay", false},
    {"network.listener.task.enableNoDelay", false},
    {"network.socket.useLast", false},
    {"profiler.enabled", false},
    {"trace.crtFlag", false},
    {"trace.debugWin", false},
    {"trace.includeLevels", true},
    {"trace.private.dtosf", false},
    {"trace.suppress", false},
    {"vm.private.crNullPad", false},
    {"vm.private.enableUTF8Refresh", false},
    {"vm.private.enableDXRProfiling", false},
    {"vm.private.gen.noUserFnKeys", false},
    {"vm.private.guiWcrt", true},
    {"vm.private.heapCheck.createEventLog", false},
    {"vm.private.heapCheck.createProcessDump", false},
    {"vm.private.maskNull", false},
    {"vm.private.persistentItems", false},
    {"vm.private.run.reportInputLengthError", false},
    {"vm.private.run.v22EodCancel", false},
    {"vm.private.run.v22RecordLock", false},
    {"vm.private.suppressCloseWin", false},
    {"vm.private.suppressLogonInfo", false},
    {"vm.private.truncateSplitAlignment", false},
    {"vm.private.pushEnvToOS", true},
    {"vm.public.date50", false},
    {"vm.public.enableExceptionFilter", true},
    {"vm.public.enableGUI", true},
    {"vm.public.enableHeapCheck", false},
    {"vm.public.enableUmsgDelay", true},
    {"vm.public.greenScreen.noUsernamePrompt", false},
    {"vm.public.mallocCheck", false},
    {"vm.public.mandatoryProfile", false},
    {"vm.public.secureConnection", false},
    {"vm.public.signedEbcdic", false},
    {"vm.public.specialCheckDate50", false},
    {"vm.public.task.msg.log", false},
    {"vm.public.task.umsg.log", false},
    {"vm.public.terminal.ttyMixedCase", false},
    {"vm.public.usernameValidate", false},
    {"vm.public.xsl.separateTransformProcess", false},
};

// Turns a table key into the name used in a properties file. "kalvo.lexicon.dbPassword" comes back
// unchanged, while "java.home" becomes "kalvo.virtualMachine.java.home". The dot is part of the
// test, so a short key that merely started with the letters "kalvo" would still get the prefix.
std::string fullKey(std::string_view key) {
    if (key.starts_with("kalvo.")) return std::string(key);
    std::string full(kCommonPrefix);
    full += key;
    return full;
}

// Creates one item of the given class and hands it to the map, which owns it from then on. Item is
// named by the caller, while Args is deduced from the table columns and passed on after the key in
// the order given. That order must therefore match the constructor of the item class: the default
// for strings and Booleans, and default, minimum, maximum for numbers.
template <typename Item, typename... Args>
void add(configManager::ItemMap& items, std::string key, Args... args) {
    // The item has to be built first, while key still holds its text, because the next line moves
    // the string into the map. With the steps swapped, the item could be built from a moved-from
    // string. The registry test checks that each item's own key equals the key it is stored under.
    auto item = std::make_unique<Item>(key, args...);
    items.emplace(std::move(key), std::move(item));
}

}  // namespace

// Fills items with the whole vocabulary at its defaults. This has to happen before a properties
// file is read, because a plain key that is not registered is reported as not recognized and its
// value is not taken. The order of the tables and of their rows carries no meaning, since each
// item is found by its full key.
int configManager::registerKeys() {
    for (const StringKey& k : kStringKeys) {
        // The explicit string_view makes Args deduce to that type instead of const char*, so the
        // item constructor receives the default together with its length.
        add<CiStringConfigItem>(items, fullKey(k.key), std::string_view(k.defaultValue));
    }
    for (const NumberKey& k : kNumberKeys) {
        add<CiNumberConfigItem>(items, fullKey(k.key), k.defaultValue, k.minimum, k.maximum);
    }
    for (const BoolKey& k : kBoolKeys) {
        add<CiBoolConfigItem>(items, fullKey(k.key), k.defaultValue);
    }
    // There is no failure path that returns another value: running out of memory would surface as
    // an exception from make_unique or the map.
    return 1;
}
