// The bound entries of the TLS module (internal to the TLS files).
#pragma once

#include <stddef.h>

// Binds library entries to function pointers, so callers reach them through sslApi(). Contexts,
// connections, keys and certificates pass as untyped pointers, so the compiler cannot catch a
// connection given where a context belongs. Each signature has to match the entry bound to it,
// since a call through a mismatched pointer is undefined.
struct SslApi {
    int (*SSL_library_init)();
    int (*CRYPTO_num_locks)();
    void (*SSL_load_error_strings)();
    const void* (*SSLv2_client_method)();
    void* (*SSL_CTX_new)(const void*);
    void* (*SSL_new)(void*);
    int (*SSL_set_fd)(void*, int);
    int (*SSL_accept)(void*);
    int (*SSL_connect)(void*);
    // Counts decrypted bytes held inside the connection; a poll of the socket does not show them.
    int (*SSL_pending)(const void*);
    int (*SSL_read)(void*, void*, int);
    int (*SSL_write)(void*, const void*, int);
    void (*SSL_free)(void*);
    void (*SSL_CTX_free)(void*);
    int (*SSL_shutdown)(void*);
    // The second argument is the result of the call just made on this connection, asked on the
    // same thread before another library call disturbs the error queue.
    int (*SSL_get_error)(const void*, int);
    unsigned long (*ERR_get_error)();
    char* (*ERR_error_string)(unsigned long, char*);
    void (*ERR_error_string_n)(unsigned long, char*, size_t);
    int (*SSL_clear)(void*);
    void (*CRYPTO_set_locking_callback)(void (*)(int, int, const char*, int));
    void (*RAND_seed)(const void*, int);
    void (*X509_free)(void*);
    int (*SSL_CTX_use_PrivateKey)(void*, void*);
    void* (*PEM_read_bio_PrivateKey)(void*, void**, void*, void*);
    int (*SSL_CTX_use_PrivateKey_file)(void*, const char*, int);
    int (*SSL_CTX_use_certificate)(void*, void*);
    int (*BIO_free)(void*);
    void* (*PEM_read_bio_X509)(void*, void**, void*, void*);
    void* (*BIO_new_mem_buf)(const void*, int);
    int (*SSL_CTX_use_certificate_file)(void*, const char*, int);
    const void* (*SSLv2_server_method)();
    const void* (*SSLv23_server_method)();
    const void* (*TLSv1_client_method)();
    const void* (*TLSv1_server_method)();
    int (*SSL_state)(const void*);
    void* (*OPENSSL_malloc)(int);
    void (*OPENSSL_free)(void*);
    int (*SSL_is_init_finished)(const void*);
    // Optional (bound when present): releases a key read by PEM_read_bio_PrivateKey.
    void (*EVP_PKEY_free)(void*);
};

// The bound entries; valid while sslLoaded().
const SslApi& sslApi();

// OpenSSL's constants that the kernel passes through the module.
enum : int {
    ZM_SSL_FILETYPE_PEM = 1,
    // This and the next value are not failures: the same call is repeated once the socket is
    // ready.
    ZM_SSL_ERROR_WANT_READ = 2,
    ZM_SSL_ERROR_WANT_WRITE = 3,
    ZM_SSL_ERROR_SYSCALL = 5,
    ZM_SSL_ERROR_ZERO_RETURN = 6,
};
