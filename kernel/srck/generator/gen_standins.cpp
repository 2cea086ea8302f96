// What a function gets from the generators that are not built yet (genspc.h): no SQL, no single
// sign-on objects and no OpenAjax events. Each generator's own file replaces its stand-in here.
#include <mutex>
#include <string>
#include <vector>

#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/loader/gfs_stream.h"

int qgGnStart(const char*) { return 0; }
namespace {
std::mutex sqlEndLock;
int sqlEndStatus = 0;
std::vector<std::string> sqlEndCalls;
}  // namespace

int qgGnEnd(int32_t date, int32_t time) {
    std::lock_guard<std::mutex> hold(sqlEndLock);
    sqlEndCalls.push_back("qgGnEnd " + std::to_string(date) + " " + std::to_string(time));
    return sqlEndStatus;
}
void genSqlEndScriptStatus(int status) {
    std::lock_guard<std::mutex> hold(sqlEndLock);
    sqlEndStatus = status;
}
std::vector<std::string> genSqlEndCalls() {
    std::lock_guard<std::mutex> hold(sqlEndLock);
    return sqlEndCalls;
}
void genSqlEndClearCalls() {
    std::lock_guard<std::mutex> hold(sqlEndLock);
    sqlEndCalls.clear();
}

int ssoBootstrapRead(int, int* entries) {
    *entries = 0;
    return 1;
}
int genOAES(int* count) {
    *count = 0;
    return 1;
}
int genSSOTagsnParms(int* entries) {
    *entries = 0;
    return 1;
}
int genInterfaceMaps(int* entries) {
    *entries = 0;
    return 1;
}
void ssoBootstrapFree() {}
