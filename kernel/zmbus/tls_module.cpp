// Loading, checking and binding the TLS module, its locks and the seeding of its generator.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/tls.h"
#include "kernel/zmbus/tls_module.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/dl/dl.h"

namespace {

constexpr const char kModuleName[] = "ZanSSL.dll";
constexpr int kSslTrace = 5 * 16 + 1;

// Module state (process-wide). Loading and unloading happen under the socket layer's first-user
// and last-user rules, when no other thread uses TLS.
struct ModuleState {
    // Set as soon as the file is open, while loaded becomes true only after binding and
    // initialisation; code outside sslLoad must go by loaded.
    void* handle = nullptr;
    bool loaded = false;
    SslApi api{};
    pthread_mutex_t* locks = nullptr;
    int lockCount = 0;
    std::string path;
};

ModuleState module;

// The seed buffer is process-wide; every thread's seeding writes it.
unsigned char seedBuffer[256];
// Held from writing the buffer until the generator has taken it, so two threads cannot mix their
// texts halfway.
std::mutex seedLock;

// The entries in their binding order; every one is required.
struct EntryBinding {
    const char* name;
    void** slot;
};

// Builds the entry name and the place for its address from one word: ZM_ENTRY(SSL_new) gives
// "ZM_SSL_new" and the address of module.api.SSL_new. The addresses stay valid because module is a
// static object whose api is reset by assignment.
#define ZM_ENTRY(field) {"ZM_" #field, reinterpret_cast<void**>(&module.api.field)}
const EntryBinding kEntries[] = {
    ZM_ENTRY(SSL_library_init),
    ZM_ENTRY(CRYPTO_num_locks),
    ZM_ENTRY(SSL_load_error_strings),
    ZM_ENTRY(SSLv2_client_method),
    ZM_ENTRY(SSL_CTX_new),
    ZM_ENTRY(SSL_new),
    ZM_ENTRY(SSL_set_fd),
    ZM_ENTRY(SSL_accept),
    ZM_ENTRY(SSL_connect),
    ZM_ENTRY(SSL_pending),
    ZM_ENTRY(SSL_read),
    ZM_ENTRY(SSL_write),
    ZM_ENTRY(SSL_free),
    ZM_ENTRY(SSL_CTX_free),
    ZM_ENTRY(SSL_shutdown),
    ZM_ENTRY(SSL_get_error),
    ZM_ENTRY(ERR_get_error),
    ZM_ENTRY(ERR_error_string),
    ZM_ENTRY(ERR_error_string_n),
    ZM_ENTRY(SSL_clear),
    ZM_ENTRY(CRYPTO_set_locking_callback),
    ZM_ENTRY(RAND_seed),
    ZM_ENTRY(X509_free),
    ZM_ENTRY(SSL_CTX_use_PrivateKey),
    ZM_ENTRY(PEM_read_bio_PrivateKey),
    ZM_ENTRY(SSL_CTX_use_PrivateKey_file),
    ZM_ENTRY(SSL_CTX_use_certificate),
    ZM_ENTRY(BIO_free),
    ZM_ENTRY(PEM_read_bio_X509),
    ZM_ENTRY(BIO_new_mem_buf),
    ZM_ENTRY(SSL_CTX_use_certificate_file),
    ZM_ENTRY(SSLv2_server_method),
    ZM_ENTRY(SSLv23_server_method),
    ZM_ENTRY(TLSv1_client_method),
    ZM_ENTRY(TLSv1_server_method),
    ZM_ENTRY(SSL_state),
    ZM_ENTRY(OPENSSL_malloc),
    ZM_ENTRY(OPENSSL_free),
    ZM_ENTRY(SSL_is_init_finished),
};
#undef ZM_ENTRY

// The module calls this around its shared data, with type as the index of the lock. Bit 1 of mode
// asks for locking, its absence for unlocking; read locks take the same exclusive mutex. An index
// outside the array is ignored, which also covers the time when lockCount is 0.
void lockingCallback(int mode, int type, const char*, int) {
    if (type < 0 || type >= module.lockCount) return;
    if (mode & 1)
        pthread_mutex_lock(&module.locks[type]);
    else
        pthread_mutex_unlock(&module.locks[type]);
}

// The order matters: the mutex array came from the module's own allocator, so it has to go back
// through OPENSSL_free while the library is still open and the entries are bound. When sslLoad
// gives up early, locks is still null and no entry is called. Clearing api last leaves null
// pointers instead of addresses in an unloaded library.
void releaseModule() {
    if (module.locks) {
        for (int i = 0; i < module.lockCount; ++i) pthread_mutex_destroy(&module.locks[i]);
        module.api.OPENSSL_free(module.locks);
    }
    module.locks = nullptr;
    module.lockCount = 0;
    platform::dl::close(module.handle);
    module.handle = nullptr;
    module.loaded = false;
    module.api = SslApi{};
}

// One seeding step (seedLock held): `text` at the start, first byte into the last, the whole
// buffer stirred and handed to the generator, first byte into the last again.
void seedStep(const char* text) {
    // Copies the text without its terminator, at most 256 bytes. The bytes behind it keep what
    // earlier steps left, so each step builds on the ones before.
    const size_t n = strnlen(text, sizeof seedBuffer);
    memcpy(seedBuffer, text, n);
    seedBuffer[sizeof seedBuffer - 1] = seedBuffer[0];
    bufScramble(int(sizeof seedBuffer), seedBuffer);
    module.api.RAND_seed(seedBuffer, int(sizeof seedBuffer));
    seedBuffer[sizeof seedBuffer - 1] = seedBuffer[0];
}

// Writes the local time as one run of digits, with months counted from 0 and years from 1900. For
// 3 March 2024, 09:05:07, the fields 07, 2, 3, 9, 05 and 124 give "0723905124". With withThread
// the thread id in hexadecimal goes in front.
void timeFields(char* out, size_t size, bool withThread) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    if (withThread)
        snprintf(out, size, "%lx%02d%d%d%d%02d%02d", thThreadId(), local.tm_sec, local.tm_mon,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_year);
    else
        snprintf(out, size, "%02d%d%d%d%02d%02d", local.tm_sec, local.tm_mon, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_year);
}

// Called by sslLoad once the entries are bound. It feeds the generator the thread id, the time and
// several addresses, one step each.
void seedAtLoad() {
    std::lock_guard<std::mutex> lock(seedLock);
    char text[64];
    snprintf(text, sizeof text, "%lx ", thThreadId());
    seedStep(text);
    timeFields(text, sizeof text, false);
    seedStep(text);
    int local = 0;
    snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(&sslLoad));
    seedStep(text);
    snprintf(text, sizeof text, "%p", static_cast<void*>(&local));
    seedStep(text);
    snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(module.api.SSL_library_init));
    seedStep(text);
    void* first = malloc(100);
    snprintf(text, sizeof text, "%p", first);
    seedStep(text);
    // The size depends on the previous address: its low 16 bits plus one, so from 1 to 65536
    // bytes. An address ending in 52a0 asks for 21153. The three blocks are freed only at the end,
    // so that their addresses differ. A failed allocation just contributes the text of a null
    // pointer.
    void* second = malloc((reinterpret_cast<uintptr_t>(first) & 0xFFFF) + 1);
    snprintf(text, sizeof text, "%p", second);
    seedStep(text);
    void* third = malloc((reinterpret_cast<uintptr_t>(second) & 0xFFFF) + 1);
    snprintf(text, sizeof text, "%p", third);
    seedStep(text);
    free(first);
    free(second);
    free(third);
}

void traceSearchedPlaces() {
    trace(kSslTrace, "SSL:   Looked in following locations\n");
    const std::vector<std::string> overrides = platform::dl::searchDirectories();
    // Override directories, when there are some, are listed alone, and the default places are not
    // mentioned.
    if (!overrides.empty()) {
        for (const std::string& dir : overrides) trace(kSslTrace, "SSL:   Directory = %s\n", dir.c_str());
        return;
    }
    trace(kSslTrace, "SSL:   Module Directory = %s\n", platform::dl::programDirectory().c_str());
    trace(kSslTrace, "SSL:   System Directory = %s\n", "the dynamic loader's default directories");
    const char* path = getenv("LD_LIBRARY_PATH");
    trace(kSslTrace, "SSL:   LD_LIBRARY_PATH = %s\n", path ? path : "");
}

}  // namespace

const SslApi& sslApi() { return module.api; }

int sslLoaded() { return module.loaded ? 1 : 0; }

// Uses nothing of the module, so sslLoad can report through it before the module is bound. Text
// beyond 1,024 characters is cut off; the last byte of the buffer holds the terminator.
void sslReportError(const char* format, ...) {
    char text[1025];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    evtReport(EVT_ERROR, kSockEventId, 1, text);
    trace(kSslTrace, "SSL: %s\n", text);
}

void sslTraceErrors(const char* name) {
    if (!module.loaded) return;
    // Each call takes the oldest error out of the queue, and 0 means it is empty. Emptying it also
    // keeps old errors from affecting how the next failure is judged.
    while (unsigned long error = module.api.ERR_get_error()) {
        char text[1025];
        module.api.ERR_error_string_n(error, text, sizeof text);
        trace(kSslTrace, "SSL: %s error : %s\n", name, text);
    }
}

int dllVersionCheck(const char* file, int major, int minor, int mode) {
    int fileMajor = 0, fileMinor = 0;
    if (!file || !platform::dl::moduleFileVersion(file, &fileMajor, &fileMinor)) return 0;
    // Major and minor are joined into one number so that a plain comparison orders them. Version
    // 1.4 becomes 65540 and 1.10 becomes 65546, so 1.10 counts as later, which a comparison as
    // decimals would get wrong. This holds for minor numbers below 65536.
    const long have = long(fileMajor) * 65536 + fileMinor;
    const long want = long(major) * 65536 + minor;
    switch (mode) {
    case 0: return have >= want;
    case 1: return have == want;
    case 2: return have <= want;
    default: return 0;
    }
}

// Opens the library, checks its version, binds the entries, sets up the locks and only then
// initialises and seeds. A failure before the locks closes the library and answers 0, so a later
// call can start afresh. Loads are not counted: a second call answers 1 at once, and a single
// sslUnload undoes them all.
int sslLoad() {
    if (module.loaded) return 1;
    const std::string fileName = platform::dl::libraryFileName(kModuleName);
    std::string error;
    module.handle = platform::dl::open(kModuleName, &module.path, &error);
    if (!module.handle) {
        sslReportError("LoadLibrary of %s failed (lastError = %s)", fileName.c_str(),
                       error.c_str());
        traceSearchedPlaces();
        return 0;
    }
    trace(5 * 16 + 2, "SSL: LoadLibrary of '%s' succeeded\n", module.path.c_str());
    if (!dllVersionCheck(module.path.c_str(), 1, 4, 0)) {
        sslReportError("%s is obsolete (version < %d.%d)", module.path.c_str(), 1, 4);
        releaseModule();
        return 0;
    }
    for (const EntryBinding& entry : kEntries) {
        *entry.slot = platform::dl::symbol(module.handle, entry.name);
        if (!*entry.slot) {
            sslReportError("Missing dll entry point(s): %s", module.path.c_str());
            // Drops the entries bound so far, so that no half-filled table remains.
            module.api = SslApi{};
            releaseModule();
            return 0;
        }
    }
    // This entry is optional and therefore not in kEntries: its absence leaves a null pointer,
    // which tlsLoadServerCredentials tests before the call.
    module.api.EVP_PKEY_free =
        reinterpret_cast<void (*)(void*)>(platform::dl::symbol(module.handle, "ZM_EVP_PKEY_free"));
    const int count = module.api.CRYPTO_num_locks();
    if (count > 0) {
        module.locks = static_cast<pthread_mutex_t*>(
            module.api.OPENSSL_malloc(int(sizeof(pthread_mutex_t)) * count));
        if (module.locks) {
            for (int i = 0; i < count; ++i) pthread_mutex_init(&module.locks[i], nullptr);
            // Set after the mutexes are ready and before the callback is installed, because
            // lockingCallback turns away indexes from lockCount upwards.
            module.lockCount = count;
            module.api.CRYPTO_set_locking_callback(lockingCallback);
        }
    }
    module.api.SSL_load_error_strings();
    module.api.SSL_library_init();
    module.loaded = true;
    seedAtLoad();
    return 1;
}

void sslUnload() {
    if (!module.loaded) return;
    // The callback is withdrawn before the mutexes it uses are destroyed.
    module.api.CRYPTO_set_locking_callback(nullptr);
    releaseModule();
}

void sslSeedThread() {
    if (!module.loaded) return;
    std::lock_guard<std::mutex> lock(seedLock);
    char text[64];
    timeFields(text, sizeof text, true);
    memcpy(seedBuffer, text, strnlen(text, sizeof text));
    // The first byte of the buffer serves as the length. Before stirring it is the first
    // hexadecimal digit of the thread id, so an id starting with "1" stirs 49 bytes. It is read
    // again for RAND_seed, and as a single byte it cannot exceed 255, which stays inside the
    // 256-byte buffer.
    bufScramble(seedBuffer[0], seedBuffer);
    module.api.RAND_seed(seedBuffer, seedBuffer[0]);
}
