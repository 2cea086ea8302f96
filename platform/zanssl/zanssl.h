// libZanSSL.so: the TLS module the kernel loads at run time (platform/dl) and binds by name.
//
// Every export carries the name of an OpenSSL function with the prefix "ZM_" and behaves as that
// function of OpenSSL 3, with these fixed choices:
//   ZM_SSL_library_init, ZM_SSL_load_error_strings   OPENSSL_init_ssl
//   ZM_CRYPTO_num_locks                              1 (OpenSSL 3 locks itself)
//   ZM_CRYPTO_set_locking_callback                   keeps the callback, never calls it
//   every ZM_*_method                                TLS_server_method / TLS_client_method
//   ZM_SSL_CTX_new                                   also sets TLS 1.2 as the lowest version
//   ZM_SSL_state                                     SSL_get_state
//   ZM_SSL_set_fd                                    binds a socket whose writes never raise
//                                                    SIGPIPE (send with MSG_NOSIGNAL)
//   ZM_OPENSSL_malloc, ZM_OPENSSL_free               CRYPTO_malloc, CRYPTO_free
// The module never calls OPENSSL_cleanup, so it can be unloaded and loaded again.
//
// kalvoModuleVersion answers the OpenSSL major and minor version the module was built with.
// The kernel declares these entries itself with opaque pointers; this header is for the module
// and for tests that link it directly.
#pragma once

#include <stddef.h>

extern "C" {

int kalvoModuleVersion(int* major, int* minor);

int ZM_SSL_library_init(void);
int ZM_CRYPTO_num_locks(void);
void ZM_SSL_load_error_strings(void);
const void* ZM_SSLv2_client_method(void);
void* ZM_SSL_CTX_new(const void* method);
void* ZM_SSL_new(void* context);
int ZM_SSL_set_fd(void* ssl, int fd);
int ZM_SSL_accept(void* ssl);
int ZM_SSL_connect(void* ssl);
int ZM_SSL_pending(const void* ssl);
int ZM_SSL_read(void* ssl, void* buffer, int size);
int ZM_SSL_write(void* ssl, const void* buffer, int length);
void ZM_SSL_free(void* ssl);
void ZM_SSL_CTX_free(void* context);
int ZM_SSL_shutdown(void* ssl);
int ZM_SSL_get_error(const void* ssl, int result);
unsigned long ZM_ERR_get_error(void);
char* ZM_ERR_error_string(unsigned long error, char* buffer);
void ZM_ERR_error_string_n(unsigned long error, char* buffer, size_t length);
int ZM_SSL_clear(void* ssl);
void ZM_CRYPTO_set_locking_callback(void (*callback)(int mode, int type, const char* file,
                                                     int line));
void ZM_RAND_seed(const void* buffer, int length);
void ZM_X509_free(void* certificate);
int ZM_SSL_CTX_use_PrivateKey(void* context, void* key);
void* ZM_PEM_read_bio_PrivateKey(void* bio, void** key, void* passwordCallback, void* user);
int ZM_SSL_CTX_use_PrivateKey_file(void* context, const char* file, int type);
int ZM_SSL_CTX_use_certificate(void* context, void* certificate);
int ZM_BIO_free(void* bio);
void* ZM_PEM_read_bio_X509(void* bio, void** certificate, void* passwordCallback, void* user);
void* ZM_BIO_new_mem_buf(const void* buffer, int length);
int ZM_SSL_CTX_use_certificate_file(void* context, const char* file, int type);
const void* ZM_SSLv2_server_method(void);
const void* ZM_SSLv23_server_method(void);
const void* ZM_TLSv1_client_method(void);
const void* ZM_TLSv1_server_method(void);
int ZM_SSL_state(const void* ssl);
void* ZM_OPENSSL_malloc(int size);
void ZM_OPENSSL_free(void* block);
int ZM_SSL_is_init_finished(const void* ssl);
// Not one of the kernel's required entries: frees a key of ZM_PEM_read_bio_PrivateKey.
void ZM_EVP_PKEY_free(void* key);

}  // extern "C"
