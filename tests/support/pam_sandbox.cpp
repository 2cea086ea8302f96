// PAM service files and a password file for pam_wrapper's pam_matrix module.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tests/support/support.h"

namespace kalvo::test {

// Each entry replaces the inherited variable of the same name when buildEnv merges the changes, so
// the caller's own ASAN_OPTIONS has to be carried over here: "detect_leaks=0" becomes
// "detect_leaks=0:verify_asan_link_order=0". The added option is needed because LD_PRELOAD puts
// another library ahead of the ASan runtime, which ASan otherwise refuses at start.
EnvChanges PamSandbox::env() const {
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOptions = asan && *asan ? std::string(asan) + ":" : std::string();
    asanOptions += "verify_asan_link_order=0";
    return {
        {"LD_PRELOAD", std::string(KALVO_PAM_WRAPPER_LIBRARY)},
        {"PAM_WRAPPER", std::string("1")},
        {"PAM_WRAPPER_SERVICE_DIR", serviceDir},
        {"PAM_WRAPPER_DISABLE_DEEPBIND", std::string("1")},
        // The name this build of pam_wrapper reads for the same switch.
        {"UID_WRAPPER_DISABLE_DEEPBIND", std::string("1")},
        {"ASAN_OPTIONS", asanOptions},
    };
}

// The result of the first mkdir is ignored because `dir` may exist already; if it could not be
// made, the second mkdir fails and reports it. An existing services directory is a failure too, so
// each sandbox needs a directory of its own.
PamSandbox makePamSandbox(const std::string& dir, const std::vector<std::string>& passdbLines) {
    PamSandbox sandbox{dir + "/services", dir + "/passdb"};
    mkdir(dir.c_str(), 0700);
    if (mkdir(sandbox.serviceDir.c_str(), 0700) != 0) {
        ADD_FAILURE() << "mkdir " << sandbox.serviceDir << ": " << strerror(errno);
    }
    std::string users;
    for (const std::string& line : passdbLines) users += line + "\n";
    writeFile(sandbox.passdb, users);
    const std::string module = std::string(KALVO_PAM_MATRIX_MODULE) + " passdb=" + sandbox.passdb;
    for (const char* service : {"kalvo-interactive", "kalvo-batch", "kalvo-network"}) {
        writeFile(sandbox.serviceDir + "/" + service,
                  "auth required " + module + "\naccount required " + module + "\n");
    }
    return sandbox;
}

bool underPamWrapper() {
    const char* on = getenv("PAM_WRAPPER");
    return on && strcmp(on, "1") == 0;
}

}  // namespace kalvo::test
