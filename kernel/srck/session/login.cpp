// Login validation, the terminal login and the user profile.
#include "kernel/srck/session/login.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/config/config.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/kernel_args.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/logon/logon.h"

namespace {

// Trace levels of the misc area: the steps, the reasons, the details.
constexpr int kTrace = TR_AREA_MISC * 16 + 1;
constexpr int kTraceMore = TR_AREA_MISC * 16 + 2;
constexpr int kTraceDetail = TR_AREA_MISC * 16 + 3;

constexpr char kProfileRequired[] = "\r\nProfile setting is required.\r\n";
constexpr char kProfileInvalid[] = "\r\nProfile setting is invalid.\r\n";
constexpr char kNameRequired[] = "\r\nValid Username and Password required.\r\n";
constexpr char kBadLogonType[] = "\r\nConfiguration error: invalid value for 'LOGONTYPE='\r\n";
constexpr char kIncorrect[] = "Incorrect username or password:";

// The limit is on the whole path, home directory and ".properties" included, not on the profile
// name alone.
constexpr size_t kMaxProfilePath = 259;
// This counts kept characters without the terminator, which is why userid declares its buffers as
// kMaxLine + 1.
constexpr size_t kMaxLine = 255;
constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kMaxTimeoutSeconds = 2000000;  // keeps the socket layer's milliseconds in range
constexpr int kRefusalPauseMs = 5000;

constexpr char kKeyValidate[] = "kalvo.virtualMachine.vm.public.usernameValidate";
constexpr char kKeyMandatory[] = "kalvo.virtualMachine.vm.public.mandatoryProfile";
constexpr char kKeyDomain[] = "kalvo.virtualMachine.vm.public.userDomain";
constexpr char kKeyLogonType[] = "kalvo.virtualMachine.vm.public.logonType";
constexpr char kKeyHome[] = "kalvo.virtualMachine.vm.public.home";
constexpr char kKeyNoPrompt[] = "kalvo.virtualMachine.vm.public.greenScreen.noUsernamePrompt";
constexpr char kKeyDefaultUser[] = "kalvo.virtualMachine.vm.public.greenScreen.defaultUsername";
constexpr char kKeyTimeout[] = "kalvo.virtualMachine.vm.public.greenScreen.usernameTimeout";

// The login settings of the session, read once before any profile can replace them.
struct LoginSettings {
    bool read = false;
    bool validate = false;
    bool mandatory = false;
    std::string domain;
    // A bad setting is only remembered here. It turns into a refusal in checkPassword, so it has
    // no effect on a session that does not check passwords.
    int logonType = platform::logon::kLogonInteractive;  // -1: not a valid setting
};
// Being thread_local, each thread starts with `read` false and reads the configuration for itself
// on its first check.
thread_local LoginSettings tSettings;

// The first call on a thread fills the settings and later calls answer the same copy, even after
// loadProfile has replaced the configuration. The domain is copied into a std::string, so it does
// not depend on the configuration's own storage.
const LoginSettings& loginSettings() {
    if (tSettings.read) return tSettings;
    tSettings.read = true;
    tSettings.validate = getConfigBool(kKeyValidate) == 1;
    tSettings.mandatory = getConfigBool(kKeyMandatory) == 1;
    const char* domain = getConfigString(kKeyDomain);
    tSettings.domain = domain ? domain : "";
    const char* type = getConfigString(kKeyLogonType);
    // Only INTERACTIVE is compared without regard to case. "interactive" is accepted, while
    // "batch" matches none of the branches and ends as -1.
    if (!type || !type[0] || strcasecmp(type, "INTERACTIVE") == 0) {
        tSettings.logonType = platform::logon::kLogonInteractive;
    } else if (strcmp(type, "BATCH") == 0) {
        tSettings.logonType = platform::logon::kLogonBatch;
    } else if (strcmp(type, "NETWORK") == 0) {
        tSettings.logonType = platform::logon::kLogonNetwork;
    } else {
        tSettings.logonType = -1;
    }
    return tSettings;
}

bool domainGiven(const std::string& domain) { return !domain.empty() && domain != "*NULL"; }

// The profile's file, or "" with *error set when the profile can name none.
std::string profilePath(const char* profile, int* error) {
    const char* home = getConfigString(kKeyHome);
    // The name is checked before the home directory, so a bad name gives EINVAL even when no home
    // is set. A name such as "../config/sales" stops here and never becomes part of a path.
    if (!isPlainConfigName(profile)) {
        *error = EINVAL;
        return "";
    }
    if (!home || !home[0]) {
        *error = ENOENT;
        return "";
    }
    // With home "/srv/k" and profile "sales" this gives "/srv/k/config/sales.properties".
    std::string path = std::string(home) + "/config/" + profile + ".properties";
    if (path.size() > kMaxProfilePath) {
        *error = ENAMETOOLONG;
        return "";
    }
    return path;
}

bool isRegularFile(const std::string& path, int* error) {
    struct stat st;
    // An empty path means profilePath has already set *error, so that value is left as it is for
    // the caller's trace.
    if (path.empty()) return false;
    if (stat(path.c_str(), &st) != 0) {
        *error = errno;
        return false;
    }
    // Anything that exists but is no regular file gets EISDIR, whether or not it is a directory.
    // The caller only traces the code. stat follows symbolic links, so a link to a regular file
    // passes.
    if (!S_ISREG(st.st_mode)) {
        *error = EISDIR;
        return false;
    }
    return true;
}

// The client's address for PAM, when the session has a client.
const char* remoteHost() {
    const ThreadContext& tc = threadContext();
    return tc.clientSocket != -1 ? tc.clientAddress : nullptr;
}

// Checks the password; answers the refusal reason, or "" when accepted.
std::string checkPassword(const LoginSettings& s, const char* userName, const char* password) {
    // The name is tested before the logon type: an empty name is answered with kNameRequired even
    // when the type is invalid too.
    if (!userName || !userName[0]) {
        trace(kTraceMore, "doValidateLoginInfo: null username not allowed\n");
        return kNameRequired;
    }
    if (s.logonType < 0) return kBadLogonType;
    // The pointer refers into the thread's settings, which outlive this call. Null stands for no
    // domain.
    const char* domain = domainGiven(s.domain) ? s.domain.c_str() : nullptr;
    std::string systemText;
    const int code = platform::logon::logonCheck(userName, domain, password, s.logonType,
                                                 remoteHost(), &systemText);
    // Zero is the only accepting code. The trace below names the user, domain and type and leaves
    // the password out.
    if (code != 0) {
        trace(kTraceMore, "doValidateLoginInfo: >LogonUser '%s', Domain='%s', LogonType=%lx failed:\n",
              userName, domain ? domain : "<null>", static_cast<unsigned long>(s.logonType));
        trace(kTraceMore, "%s\n", systemText.c_str());
        return std::string("\r\n\n") + kIncorrect + "\r\n" + systemText + "\r\n";
    }
    trace(kTraceDetail, "doValidateLoginInfo: >LogonUser, success\n");
    return "";
}

// Replaces the session's configuration by the profile; false when that failed.
bool loadProfile(const std::string& path) {
    trace(kTrace, "doValidateLoginInfo: path exists, replacing config\n");
    if (reloadConfig(path.c_str()) != 1) {
        trace(kTrace, "doValidateLoginInfo: failed to replace config\n");
        return false;
    }
    trace(kTrace, "doValidateLoginInfo: Initialising tracing for new config file settings\n");
    // The steps keep this order: reloadConfig has put the profile's values in place, so the trace
    // set up again here follows them. Lines traced above still go where the old settings sent
    // them, later ones where the profile says.
    TrReset();
    TrConfig(1);
    return true;
}

void writeText(const char* text) { ClientWrite(text, int(strlen(text))); }

// Waits up to `ms`, a tenth of a second at a time, unless the session is killed or the server
// stops first.
void pauseUnlessEnding(int ms) {
    // The end conditions are tested before each sleep, so an ending session waits about 100 ms
    // more at most. The refusal pause of 5000 ms is 50 such steps.
    for (int waited = 0; waited < ms; waited += 100) {
        if (UTBIsKilled() || sessionHostSettings().shuttingDown.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Leading digits count and the rest is ignored: "45s" gives 45 and "0" gives 0, while an empty
// value or "-5" does not begin with a digit and gives 30.
int usernameTimeout() {
    const char* value = getConfigString(kKeyTimeout);
    if (!value || value[0] < '0' || value[0] > '9') return kDefaultTimeoutSeconds;
    int seconds = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
        seconds = seconds * 10 + (*p - '0');
        // Testing inside the loop keeps the arithmetic in range: `seconds` is at most 2000000
        // before the next digit, so the product stays near 20 million however many digits follow.
        if (seconds > kMaxTimeoutSeconds) return kMaxTimeoutSeconds;
    }
    return seconds;
}

void writeServerLines() {
    char host[256] = "";
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    // gethostname need not terminate a name that it had to cut, so the last byte is set by hand.
    host[sizeof host - 1] = '\0';
    // The computer name is the host name up to its first dot: "alpha.lan" gives "alpha", and a
    // name without a dot is taken whole.
    const std::string computer(host, strcspn(host, "."));
    char address[64] = "";
    if (!host[0] || !sockGetHostAddress(host, address, sizeof address) || !address[0])
        snprintf(address, sizeof address, "??");
    char line[640];
    snprintf(line, sizeof line, "KAL-VO NT Server on %s (%s [%s])\r\n", computer.c_str(), host,
             address);
    writeText(line);
    snprintf(line, sizeof line, "\nKAL-VO Version %s, %s\r\n", kKernelVersionText,
             kKernelBuildStamp);
    writeText(line);
}

// The result is cut to `size` - 1 characters and terminated; null text gives "".
void copyCut(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

// Fills what is still empty in coDiv and operatorId from the user entry `name`.
void takeUserEntry(const char* name, char* coDiv, char* operatorId) {
    const int32_t index = findUser(name);
    if (index < 0) return;
    char key[128];
    // The call with a null buffer only asks for the key's size. An entry whose key would not fit
    // is passed over as if the user had none.
    if (userKey(index, nullptr) > int(sizeof key)) return;
    userKey(index, key);
    const UserEntry* entry = getUser(key);
    if (!entry) return;
    // A value that is already set stays. That lets applyUserProfile call this twice, first for the
    // user and then for DEFAULT. The sizes 4 and 33 must match the caller's buffers: three and 32
    // characters plus the terminator.
    if (!coDiv[0] && entry->coDiv.get()) copyCut(coDiv, 4, entry->coDiv.get());
    if (!operatorId[0] && entry->oper.get()) copyCut(operatorId, 33, entry->oper.get());
}

}  // namespace

// The steps run in a fixed order: the profile's name and file, then the password, then loading the
// profile. The first one to set `reason` decides the answer, and an empty `reason` at the end
// means the login is valid.
int doValidateLoginInfo(int checkFlag, const char* userName, const char* password, char* buffer,
                        size_t bufferSize) {
    const char* user = guiGetLoginInfo("USERNAME");
    const char* profile = guiGetLoginInfo("USERENV");
    trace(kTrace, "doValidateLoginInfo: Checking profile USERNAME=[%p,%s] USERENV=[%p,%s]\n",
          static_cast<const void*>(user), user ? user : "NULL", static_cast<const void*>(profile),
          profile ? profile : "NULL");
    // This must come before loadProfile. With usernameValidate=true at the start, a profile that
    // sets it to false finds `validate` already stored as true.
    const LoginSettings& s = loginSettings();
    std::string reason;
    std::string profileFile;
    // "fred," carries an empty profile, which counts as none given.
    const bool profileGiven = profile && profile[0];
    if (s.mandatory && !profileGiven) {
        reason = kProfileRequired;
    } else if (profileGiven) {
        int error = 0;
        const std::string path = profilePath(profile, &error);
        trace(kTrace, "doValidateLoginInfo: checking path [%s]\n", path.empty() ? profile : path.c_str());
        // When the profile is optional, a missing file sets no reason: the login goes on with the
        // configuration it started with.
        if (isRegularFile(path, &error)) {
            profileFile = path;
        } else {
            trace(kTrace, "doValidateLoginInfo: path %s does not exist error  %x\n",
                  path.empty() ? profile : path.c_str(), unsigned(error));
            if (s.mandatory) {
                trace(kTrace, "doValidateLoginInfo: path does not exist and mandatory profile set\n");
                reason = kProfileInvalid;
            }
        }
    }
    trace(kTrace, "doValidateLoginInfo: check flag %d, user name [%s]\n", checkFlag,
          userName ? userName : "NULL");
    // A login already refused for its profile does not reach the password check.
    if (reason.empty()) {
        if (s.validate) {
            reason = checkPassword(s, userName, password);
        } else {
            trace(kTraceDetail,
                  "doValidateLoginInfo: USERNAME_VALIDATE %s -- not checking username/password\n",
                  "not defined");
        }
    }
    // The profile comes last: a user who is refused never loads one.
    if (reason.empty() && !profileFile.empty() && !loadProfile(profileFile) && s.mandatory)
        reason = kProfileInvalid;
    // An optional profile that failed to load has set no reason above, so such a login still
    // counts as valid.
    if (reason.empty()) {
        trace(kTrace, "doValidateLoginInfo: successful exiting with bValid = %d\n", 1);
        if (buffer && bufferSize) buffer[0] = '\0';
        return 1;
    }
    trace(kTrace, "doValidateLoginInfo: error: %s\n", reason.c_str());
    if (buffer && bufferSize) {
        copyCut(buffer, bufferSize, reason.c_str());
        trace(kTrace, "doValidateLoginInfo: pErrorMsgBuf = %s\n", buffer);
    }
    return 0;
}

int readClientLine(char* buffer, size_t size, int echo) {
    if (!buffer || size == 0) return -1;
    // One byte is kept back for the terminator: size 256 allows 255 characters, size 4 allows 3.
    const size_t limit = size - 1 < kMaxLine ? size - 1 : kMaxLine;
    size_t length = 0;
    for (;;) {
        unsigned char byte = 0;
        const int r = ClientRead(&byte, 1);
        // The partial line is terminated before returning so that the caller can read it. `length`
        // never exceeds `limit`, so the write stays inside the buffer.
        if (r < 0) {
            buffer[length] = '\0';
            return r;
        }
        // Dropping line feeds also serves clients that send "\r\n": the carriage return ends one
        // line, and the line feed left over is skipped at the start of the next.
        if (r == 0 || byte == '\n' || byte == '\0') continue;
        if (byte == '\r') break;
        // On an empty line a backspace does nothing and echoes nothing, so the prompt before it is
        // not rubbed out.
        if (byte == 0x08 || byte == 0x7F) {
            if (length > 0) {
                --length;
                if (echo) ClientWrite("\b \b", 3);
            }
            continue;
        }
        if (length >= limit) continue;  // the rest of an over-long line is dropped
        buffer[length++] = char(byte);
        if (echo) ClientWrite(&byte, 1);
    }
    buffer[length] = '\0';
    return int(length);
}

int userid() {
    const char* defaultUser = getConfigString(kKeyDefaultUser);
    // The default user is stored before the no-prompt exit, so a session that is never asked still
    // has a USERNAME.
    if (defaultUser && defaultUser[0]) guiSetLoginInfo("USERNAME", defaultUser);
    if (getConfigBool(kKeyNoPrompt) == 1) return 1;
    // No dump of the exchange may show what the user types.
    const int previousNoDump = sockSetNoDump(1);
    writeServerLines();
    ClientSetTimeout(usernameTimeout());
    int loggedOn = 0;
    bool readFailed = false;
    for (int attempt = 0; attempt < 3 && !loggedOn && !readFailed; ++attempt) {
        writeText("\r\nUsername: ");
        char name[kMaxLine + 1];
        if (readClientLine(name, sizeof name, 1) < 0) {
            readFailed = true;
            break;
        }
        // The typed text may be "fred,sales". Storing it splits off the profile, which is why the
        // name is fetched again below instead of passing `name` on.
        guiSetLoginInfo("USERNAME", name);
        char password[kMaxLine + 1] = "";
        // An empty name skips the password prompt but still goes to the check with an empty
        // password, and it uses up one of the three attempts.
        if (name[0]) {
            writeText("\r\nPassword: ");
            readFailed = readClientLine(password, sizeof password, 0) < 0;
        }
        if (!readFailed) {
            guiSetLoginInfo("PASSWORD", password);
            const char* user = guiGetLoginInfo("USERNAME");
            char reason[256];
            loggedOn = doValidateLoginInfo(1, user ? user : "", password, reason, sizeof reason);
            if (!loggedOn) writeText(reason);
        }
        // This runs after a failed read too, since part of a password may have arrived.
        // explicit_bzero is used because a plain memset of a buffer that is not read again may be
        // optimized away.
        explicit_bzero(password, sizeof password);
    }
    if (readFailed) writeText("\r\n\nInactivity Timeout.\r\n");
    if (!loggedOn) pauseUnlessEnding(kRefusalPauseMs);
    // The time-out and the dump setting changed above are put back on the way out, after success
    // and refusal alike. The dump setting returns to its previous value, not simply to off.
    ClientSetTimeout(0);
    sockSetNoDump(previousNoDump);
    return loggedOn;
}

void applyUserProfile(char* coDiv, char* operatorId) {
    coDiv[0] = '\0';
    operatorId[0] = '\0';
    const char* user = guiGetLoginInfo("USERNAME");
    if (user && user[0]) takeUserEntry(user, coDiv, operatorId);
    // DEFAULT is consulted only if something is still missing. The user name then stands in for a
    // missing operator id; a missing co/div stays "".
    if (!coDiv[0] || !operatorId[0]) takeUserEntry("DEFAULT", coDiv, operatorId);
    if (!operatorId[0] && user) copyCut(operatorId, 33, user);
}
