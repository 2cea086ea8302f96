// The TLS module over OpenSSL 3 (see zanssl.h).
#include "platform/zanssl/zanssl.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

// Exports a C interface of ZM_ functions that forward to OpenSSL, with its objects passed as void
// pointers so callers need none of its headers. A caller picks a method, creates a context, loads
// certificate and key, then makes a connection object, attaches a socket and does the handshake
// before reading and writing. Most calls pass results through unchanged. The module differs in
// three main places: contexts refuse versions below TLS 1.2, socket writes cannot raise SIGPIPE,
// and negative allocation sizes are rejected.
#define ZM_EXPORT __attribute__((visibility("default")))

namespace {

using LockingCallback = void (*)(int, int, const char*, int);
// Kept only so that the caller's installation and removal are honoured; OpenSSL 3 does its own
// locking and never needs it.
std::atomic<LockingCallback> keptLockingCallback{nullptr};

// A socket BIO whose writes pass MSG_NOSIGNAL: OpenSSL's own socket BIO writes with write(),
// which raises SIGPIPE when the peer has gone, and SIGPIPE must never end the kernel.
int noSignalWrite(BIO* bio, const char* data, int length) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // BIO_sock_should_retry looks at errno for a result of 0 as well as -1, so a leftover EAGAIN
    // could make a plain 0 look like a retry.
    errno = 0;
    const ssize_t n = send(fd, data, size_t(length), MSG_NOSIGNAL);
    // Flags from an earlier attempt must go first. When the socket is full, the retry flag set
    // next is what makes ZM_SSL_get_error report that the write should be repeated.
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(int(n))) BIO_set_retry_write(bio);
    return int(n);
}

std::once_flag noSignalOnce;
BIO_METHOD* noSignalMethod = nullptr;

// Builds the method once, even with several threads calling, and borrows everything except the
// write function from OpenSSL's socket BIO. Returns null if the allocation failed; the once flag
// is spent by then, so later calls return null too.
BIO_METHOD* noSignalSocketMethod() {
    std::call_once(noSignalOnce, [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (!method) return;
        BIO_meth_set_write(method, noSignalWrite);
        BIO_meth_set_read(method, BIO_meth_get_read(socket));
        BIO_meth_set_puts(method, BIO_meth_get_puts(socket));
        BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(method, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(method, BIO_meth_get_destroy(socket));
        // Published only when completely filled in, so a half-built method is never returned.
        noSignalMethod = method;
    });
    return noSignalMethod;
}

// Every connection object has been freed by the time the kernel unloads the module.
__attribute__((destructor)) void releaseNoSignalMethod() {
    // The method is null if no socket was ever attached. BIOs refer to their method, so it must
    // outlive them.
    if (noSignalMethod) BIO_meth_free(noSignalMethod);
    noSignalMethod = nullptr;
}

SSL* ssl(void* p) { return static_cast<SSL*>(p); }
// The const overload serves the query functions, which take a const pointer, without casting const
// away.
const SSL* ssl(const void* p) { return static_cast<const SSL*>(p); }
SSL_CTX* context(void* p) { return static_cast<SSL_CTX*>(p); }

}  // namespace

extern "C" {

// Reports the OpenSSL version of the headers used at build time. Returns 0 and writes nothing
// unless both pointers are given.
ZM_EXPORT int kalvoModuleVersion(int* major, int* minor) {
    if (!major || !minor) return 0;
    *major = OPENSSL_VERSION_MAJOR;
    *minor = OPENSSL_VERSION_MINOR;
    return 1;
}

ZM_EXPORT int ZM_SSL_library_init(void) {
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            nullptr);
}
ZM_EXPORT void ZM_SSL_load_error_strings(void) {
    // Same options as ZM_SSL_library_init; OpenSSL tolerates repeated initialisation, so the two
    // may be called in either order or more than once.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}
ZM_EXPORT int ZM_CRYPTO_num_locks(void) { return 1; }
ZM_EXPORT void ZM_CRYPTO_set_locking_callback(LockingCallback callback) {
    keptLockingCallback.store(callback);
}

// The old method names all lead to the version-flexible methods; ZM_SSL_CTX_new then refuses
// anything below TLS 1.2.
ZM_EXPORT const void* ZM_SSLv2_client_method(void) { return TLS_client_method(); }
ZM_EXPORT const void* ZM_TLSv1_client_method(void) { return TLS_client_method(); }
ZM_EXPORT const void* ZM_SSLv2_server_method(void) { return TLS_server_method(); }
ZM_EXPORT const void* ZM_SSLv23_server_method(void) { return TLS_server_method(); }
ZM_EXPORT const void* ZM_TLSv1_server_method(void) { return TLS_server_method(); }

ZM_EXPORT void* ZM_SSL_CTX_new(const void* method) {
    SSL_CTX* created = SSL_CTX_new(static_cast<const SSL_METHOD*>(method));
    // A context without the version floor must not reach the caller, so it is freed and null
    // returned, just as when creation itself fails.
    if (created && !SSL_CTX_set_min_proto_version(created, TLS1_2_VERSION)) {
        SSL_CTX_free(created);
        return nullptr;
    }
    return created;
}
ZM_EXPORT void ZM_SSL_CTX_free(void* ctx) { SSL_CTX_free(context(ctx)); }
ZM_EXPORT void* ZM_SSL_new(void* ctx) { return SSL_new(context(ctx)); }
ZM_EXPORT void ZM_SSL_free(void* s) { SSL_free(ssl(s)); }
// Returns 1 on success and 0 when no BIO could be made, in which case the connection is unchanged.
ZM_EXPORT int ZM_SSL_set_fd(void* s, int fd) {
    BIO_METHOD* method = noSignalSocketMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return 0;
    // BIO_NOCLOSE leaves the descriptor with the caller: freeing the connection does not close the
    // socket.
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // One BIO serves both directions. The connection takes over its single reference and releases
    // it in ZM_SSL_free, so it must not be freed here.
    SSL_set_bio(ssl(s), bio, bio);
    return 1;
}
ZM_EXPORT int ZM_SSL_accept(void* s) { return SSL_accept(ssl(s)); }
ZM_EXPORT int ZM_SSL_connect(void* s) { return SSL_connect(ssl(s)); }
// Counts bytes already decrypted and buffered. Polling the socket does not show them, so check
// this before waiting for more input.
ZM_EXPORT int ZM_SSL_pending(const void* s) { return SSL_pending(ssl(s)); }
ZM_EXPORT int ZM_SSL_read(void* s, void* buffer, int size) { return SSL_read(ssl(s), buffer, size); }
ZM_EXPORT int ZM_SSL_write(void* s, const void* buffer, int length) {
    return SSL_write(ssl(s), buffer, length);
}
// A result of 0 means that the close notice was sent but the peer's has not arrived yet; it is not
// an error.
ZM_EXPORT int ZM_SSL_shutdown(void* s) { return SSL_shutdown(ssl(s)); }
// Call it on the same thread directly after the failed operation, because it also examines that
// thread's error queue.
ZM_EXPORT int ZM_SSL_get_error(const void* s, int result) { return SSL_get_error(ssl(s), result); }
ZM_EXPORT int ZM_SSL_clear(void* s) { return SSL_clear(ssl(s)); }
ZM_EXPORT int ZM_SSL_state(const void* s) { return int(SSL_get_state(ssl(s))); }
ZM_EXPORT int ZM_SSL_is_init_finished(const void* s) { return SSL_is_init_finished(ssl(s)); }

// Takes the oldest error off the calling thread's queue; 0 means that the queue is empty.
ZM_EXPORT unsigned long ZM_ERR_get_error(void) { return ERR_get_error(); }
// With a null buffer the text goes to a static buffer shared by all threads. A caller's buffer
// needs at least 256 bytes; the _n variant takes a length instead.
ZM_EXPORT char* ZM_ERR_error_string(unsigned long error, char* buffer) {
    return ERR_error_string(error, buffer);
}
ZM_EXPORT void ZM_ERR_error_string_n(unsigned long error, char* buffer, size_t length) {
    ERR_error_string_n(error, buffer, length);
}

ZM_EXPORT void ZM_RAND_seed(const void* buffer, int length) { RAND_seed(buffer, length); }

ZM_EXPORT void ZM_X509_free(void* certificate) { X509_free(static_cast<X509*>(certificate)); }
// The context takes its own reference, so the caller still releases the certificate with
// ZM_X509_free.
ZM_EXPORT int ZM_SSL_CTX_use_certificate(void* ctx, void* certificate) {
    return SSL_CTX_use_certificate(context(ctx), static_cast<X509*>(certificate));
}
ZM_EXPORT int ZM_SSL_CTX_use_certificate_file(void* ctx, const char* file, int type) {
    return SSL_CTX_use_certificate_file(context(ctx), file, type);
}
// Load the certificate first: OpenSSL then refuses a key that does not belong to it. The caller
// keeps its own reference to the key.
ZM_EXPORT int ZM_SSL_CTX_use_PrivateKey(void* ctx, void* key) {
    return SSL_CTX_use_PrivateKey(context(ctx), static_cast<EVP_PKEY*>(key));
}
ZM_EXPORT int ZM_SSL_CTX_use_PrivateKey_file(void* ctx, const char* file, int type) {
    return SSL_CTX_use_PrivateKey_file(context(ctx), file, type);
}
// The memory is not copied and must stay valid until the BIO is freed. A length of -1 means that
// the buffer is a zero-terminated string.
ZM_EXPORT void* ZM_BIO_new_mem_buf(const void* buffer, int length) {
    return BIO_new_mem_buf(buffer, length);
}
ZM_EXPORT int ZM_BIO_free(void* bio) { return BIO_free(static_cast<BIO*>(bio)); }
// Each call reads the next certificate from the BIO, so repeated calls walk through a chain until
// null. The callback must have OpenSSL's password callback signature; if it is null, a non-null
// user is taken as the password string.
ZM_EXPORT void* ZM_PEM_read_bio_X509(void* bio, void** certificate, void* passwordCallback,
                                     void* user) {
    return PEM_read_bio_X509(static_cast<BIO*>(bio), reinterpret_cast<X509**>(certificate),
                             reinterpret_cast<pem_password_cb*>(passwordCallback), user);
}
ZM_EXPORT void* ZM_PEM_read_bio_PrivateKey(void* bio, void** key, void* passwordCallback,
                                           void* user) {
    return PEM_read_bio_PrivateKey(static_cast<BIO*>(bio), reinterpret_cast<EVP_PKEY**>(key),
                                   reinterpret_cast<pem_password_cb*>(passwordCallback), user);
}

// Beyond OpenSSL's own list: releases a key read by ZM_PEM_read_bio_PrivateKey, which the caller
// otherwise could not free.
ZM_EXPORT void ZM_EVP_PKEY_free(void* key) { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

ZM_EXPORT void* ZM_OPENSSL_malloc(int size) {
    // Without the check, a size of -1 would turn into the largest size_t value.
    return size < 0 ? nullptr : CRYPTO_malloc(size_t(size), __FILE__, __LINE__);
}
// Blocks from ZM_OPENSSL_malloc must come back here and not go to free, since OpenSSL's allocator
// can be replaced.
ZM_EXPORT void ZM_OPENSSL_free(void* block) { CRYPTO_free(block, __FILE__, __LINE__); }

}  // extern "C"
