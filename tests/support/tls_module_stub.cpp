// A stand-in of the TLS module with every entry name and a chosen version, for loader tests.
// The entries do nothing; the loader refuses these modules before it calls any.
#define STUB_ENTRY(name) \
    extern "C" __attribute__((visibility("default"))) int ZM_##name(void) { return 0; }

extern "C" __attribute__((visibility("default"))) int kalvoModuleVersion(int* major,
                                                                         int* minor) {
    *major = STUB_VERSION_MAJOR;
    *minor = STUB_VERSION_MINOR;
    return 1;
}

STUB_ENTRY(SSL_library_init)
STUB_ENTRY(CRYPTO_num_locks)
STUB_ENTRY(SSL_load_error_strings)
STUB_ENTRY(SSLv2_client_method)
STUB_ENTRY(SSL_CTX_new)
STUB_ENTRY(SSL_new)
STUB_ENTRY(SSL_set_fd)
STUB_ENTRY(SSL_accept)
STUB_ENTRY(SSL_connect)
STUB_ENTRY(SSL_pending)
STUB_ENTRY(SSL_read)
STUB_ENTRY(SSL_write)
STUB_ENTRY(SSL_free)
STUB_ENTRY(SSL_CTX_free)
STUB_ENTRY(SSL_shutdown)
STUB_ENTRY(SSL_get_error)
STUB_ENTRY(ERR_get_error)
STUB_ENTRY(ERR_error_string)
STUB_ENTRY(ERR_error_string_n)
STUB_ENTRY(SSL_clear)
STUB_ENTRY(CRYPTO_set_locking_callback)
STUB_ENTRY(RAND_seed)
STUB_ENTRY(X509_free)
STUB_ENTRY(SSL_CTX_use_PrivateKey)
STUB_ENTRY(PEM_read_bio_PrivateKey)
STUB_ENTRY(SSL_CTX_use_PrivateKey_file)
STUB_ENTRY(SSL_CTX_use_certificate)
STUB_ENTRY(BIO_free)
STUB_ENTRY(PEM_read_bio_X509)
STUB_ENTRY(BIO_new_mem_buf)
STUB_ENTRY(SSL_CTX_use_certificate_file)
STUB_ENTRY(SSLv2_server_method)
STUB_ENTRY(SSLv23_server_method)
STUB_ENTRY(TLSv1_client_method)
STUB_ENTRY(TLSv1_server_method)
#ifndef STUB_WITHOUT_SSL_STATE
STUB_ENTRY(SSL_state)
#endif
STUB_ENTRY(OPENSSL_malloc)
STUB_ENTRY(OPENSSL_free)
STUB_ENTRY(SSL_is_init_finished)
