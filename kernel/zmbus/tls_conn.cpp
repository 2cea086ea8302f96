// The TLS handshake, shutdown, server credentials and the thin calls of a row's connection.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"
#include "kernel/zmbus/tls.h"
#include "kernel/zmbus/tls_module.h"
#include "platform/dirs/dirs.h"

namespace {

constexpr const char kCertificateKey[] = "kalvo.virtualMachine.vm.private.sslServerCertificate";
constexpr const char kKeyKey[] = "kalvo.virtualMachine.vm.private.rsaKey";

// Reads an installation file of <state>/tls; "" when it is missing or unreadable.
std::string readInstallationFile(const char* name) {
    const std::string state = platform::dirs::stateDir();
    // Without this check an empty state directory would turn the path into "/tls/..." at the root
    // of the file system.
    if (state.empty()) return "";
    std::ifstream in(state + "/tls/" + name, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Forgets a secret held in memory.
void wipe(std::string& text) {
    // clear() alone only resets the length and leaves the bytes in memory, and a plain memset
    // before it could be optimised away; explicit_bzero is not.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

// Reads one PEM object from memory through the module's memory stream.
void* readPem(const std::string& pem, bool key) {
    const SslApi& api = sslApi();
    if (pem.empty()) return nullptr;
    // The memory stream reads the string's bytes in place, so pem must stay unchanged until
    // BIO_free. The parsed object no longer depends on either, which lets the caller wipe the text
    // straight away. The caller owns the object returned; null stands for empty text, no stream or
    // unparsable PEM.
    void* bio = api.BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio) return nullptr;
    void* object = key ? api.PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                       : api.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    api.BIO_free(bio);
    return object;
}

// Socket time-outs of a handshake (0 clears them).
void setHandshakeTimeouts(int fd, int seconds) {
    // A zero timeval means no limit, so clearing makes both directions block indefinitely again,
    // whatever limits the socket had before.
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Records the error of a failed read or write for sockLastErrNo.
void recordIoError(void* connection, int result) {
    // Must run right after the failed call, while errno and the module's error queue still
    // describe it; callers therefore empty the queue only afterwards. A system error keeps its
    // errno, a read or write that would have to wait becomes EWOULDBLOCK, and the rest, including
    // a system error with errno 0, becomes ECONNABORTED.
    const int kind = sslApi().SSL_get_error(connection, result);
    if (kind == ZM_SSL_ERROR_SYSCALL && errno != 0)
        zmsock::setErrorFromErrno(errno);
    else if (kind == ZM_SSL_ERROR_WANT_READ || kind == ZM_SSL_ERROR_WANT_WRITE)
        zmsock::setErrorFromErrno(EWOULDBLOCK);
    else
        zmsock::setErrorFromErrno(ECONNABORTED);
}

}  // namespace

// Certificate and key are chosen independently, so a configured certificate file can be paired
// with the installation's key and the other way round. A configured file that fails is an error;
// there is no fall-back to the installation's file.
int tlsLoadServerCredentials(TlsState* state) {
    const SslApi& api = sslApi();
    const char* certificateFile = getConfigString(kCertificateKey);
    if (certificateFile && *certificateFile) {
        if (api.SSL_CTX_use_certificate_file(state->context, certificateFile,
                                             ZM_SSL_FILETYPE_PEM) != 1) {
            sslTraceErrors("SSL_CTX_use_certificate_file");
            sslReportError("Missing or invalid KALVO_SERVER_CERT: %s", certificateFile);
            return 0;
        }
    } else {
        // The context outlives a TLS shutdown, so a later handshake on the same row comes here
        // again. The earlier certificate is freed first, and the field is overwritten at once,
        // with null if reading fails, so tlsFreeState cannot free it twice.
        if (state->certificate) api.X509_free(state->certificate);
        state->certificate = readPem(readInstallationFile("server.crt"), false);
        if (!state->certificate ||
            api.SSL_CTX_use_certificate(state->context, state->certificate) != 1) {
            sslTraceErrors("SSL_CTX_use_certificate");
            sslReportError("Invalid embedded KALVO_SERVER_CERT");
            return 0;
        }
    }
    const char* keyFile = getConfigString(kKeyKey);
    if (keyFile && *keyFile) {
        if (api.SSL_CTX_use_PrivateKey_file(state->context, keyFile, ZM_SSL_FILETYPE_PEM) != 1) {
            sslTraceErrors("SSL_CTX_use_PrivateKey_file");
            sslReportError("Missing or invalid KALVO_RSA_KEY: %s", keyFile);
            return 0;
        }
    } else {
        std::string pem = readInstallationFile("server.key");
        void* key = readPem(pem, true);
        // The text is wiped before the outcome is looked at, so the failure path leaves no copy of
        // the key in this string either.
        wipe(pem);
        const bool installed = key && api.SSL_CTX_use_PrivateKey(state->context, key) == 1;
        // The context holds its own reference to an installed key.
        if (key && api.EVP_PKEY_free) api.EVP_PKEY_free(key);
        // Covers both a key that could not be read and one the context refused.
        if (!installed) {
            sslTraceErrors("SSL_CTX_use_PrivateKey");
            sslReportError("Invalid embedded KALVO_RSA_KEY");
            return 0;
        }
    }
    return 1;
}

// The shutdown comes first because it needs the live connection object. The pointers are nulled so
// that a second call frees nothing and tlsSetSecure builds new objects. The TlsState itself stays
// with the caller. Without the module nothing can be called, since its entries are null after
// unloading.
void tlsFreeState(TlsState* state) {
    if (!state || !sslLoaded()) return;
    const SslApi& api = sslApi();
    if (state->secured && state->connection) tlsShutdown(state->connection);
    state->secured = 0;
    if (state->connection) api.SSL_free(state->connection);
    if (state->context) api.SSL_CTX_free(state->context);
    if (state->certificate) api.X509_free(state->certificate);
    state->connection = nullptr;
    state->context = nullptr;
    state->certificate = nullptr;
    state->method = nullptr;
}

// Switching on builds whatever the state lacks and runs the handshake; switching off ends the
// session but keeps context and connection for reuse. Repeating either request answers 1 without
// touching the peer. Without a state or a loaded module both directions answer 0.
int tlsSetSecure(TlsState* state, int fd, int on) {
    if (!state || !sslLoaded()) return 0;
    const SslApi& api = sslApi();
    if (!on) {
        if (state->secured) {
            state->secured = 0;
            tlsShutdown(state->connection);
        }
        return 1;
    }
    if (state->secured) return 1;
    if (!state->context) {
        state->method = state->serverSide ? api.SSLv23_server_method() : api.SSLv2_client_method();
        state->context = api.SSL_CTX_new(state->method);
        if (!state->context) {
            sslTraceErrors("SSL_CTX_new");
            return 0;
        }
    }
    // Runs for each server-side handshake, even with a reused context, so a certificate or key
    // file that has since gone missing fails the new handshake.
    if (state->serverSide && !tlsLoadServerCredentials(state)) return 0;
    if (!state->connection) {
        state->connection = api.SSL_new(state->context);
        if (!state->connection) {
            sslTraceErrors("SSL_new");
            return 0;
        }
    } else if (api.SSL_clear(state->connection) != 1) {
        sslTraceErrors("SSL_clear");
        tlsFreeState(state);
        return 0;
    }
    api.SSL_set_fd(state->connection, fd);
    setHandshakeTimeouts(fd, kTlsHandshakeSeconds);
    const int result = state->serverSide ? api.SSL_accept(state->connection)
                                         : api.SSL_connect(state->connection);
    // Cleared before the result is examined, so success and failure both leave the socket without
    // limits; otherwise later receives on a quiet connection would fail after 10 seconds.
    setHandshakeTimeouts(fd, 0);
    if (result != 1) {
        sslTraceErrors(state->serverSide ? "SSL_accept" : "SSL_connect");
        return 0;
    }
    if (!api.SSL_is_init_finished(state->connection)) sslTraceErrors("SSL_is_init_finished");
    state->secured = 1;
    return 1;
}

// Counts bytes the module has already decrypted and still holds. Polling the descriptor cannot
// show them, because they have left the socket. The descriptor argument is unused.
int tlsPending(void* connection, int) {
    return connection && sslLoaded() ? sslApi().SSL_pending(connection) : 0;
}

// Unlike tlsPending, this does not check the connection or the module; the caller must have both.
int tlsRecv(void* connection, void* buffer, int size) {
    for (;;) {
        // errno is zeroed before each try because a system error with errno still 0 is how an end
        // of file is told from a real failure; a stale value would blur the two.
        errno = 0;
        const int n = sslApi().SSL_read(connection, buffer, size);
        if (n > 0) return n;
        const int kind = sslApi().SSL_get_error(connection, n);
        if (kind == ZM_SSL_ERROR_ZERO_RETURN) return 0;
        // An end of file without close_notify is still the peer's close.
        if (kind == ZM_SSL_ERROR_SYSCALL && errno == 0) return 0;
        if (kind == ZM_SSL_ERROR_SYSCALL && errno == EINTR) continue;
        recordIoError(connection, n);
        sslTraceErrors("SSL_read");
        return -1;
    }
}

// Makes the descriptor non-blocking for a single one-byte read and then restores it. The flag
// belongs to the open socket, not to this call, so another thread using the same descriptor
// meanwhile would also see non-blocking behaviour.
int tlsReadNoWait(void* connection, int fd, unsigned char* byte) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    const bool blocking = (flags & O_NONBLOCK) == 0;
    // A descriptor that was already non-blocking is left alone, here and at the end.
    if (blocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int result;
    for (;;) {
        errno = 0;
        const int n = sslApi().SSL_read(connection, byte, 1);
        if (n > 0) {
            result = 1;
            break;
        }
        const int kind = sslApi().SSL_get_error(connection, n);
        if (kind == ZM_SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (kind == ZM_SSL_ERROR_WANT_READ || kind == ZM_SSL_ERROR_WANT_WRITE ||
            (kind == ZM_SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            result = 0;
        } else {
            // close_notify, an end of file without it, or a failure: the connection is over.
            if (kind != ZM_SSL_ERROR_ZERO_RETURN && !(kind == ZM_SSL_ERROR_SYSCALL && errno == 0)) {
                recordIoError(connection, n);
                sslTraceErrors("SSL_read");
            }
            result = -1;
        }
        break;
    }
    // Every way out of the loop passes here, so the blocking mode is restored on success and
    // failure alike. It comes after recordIoError, so an errno changed by fcntl does no harm.
    if (blocking) fcntl(fd, F_SETFL, flags);
    return result;
}

// Answers a positive count or -1, never 0. Only an interrupted call is repeated; a write that
// would have to wait is reported as EWOULDBLOCK.
int tlsSend(void* connection, const void* buffer, int length) {
    for (;;) {
        errno = 0;
        const int n = sslApi().SSL_write(connection, buffer, length);
        if (n > 0) return n;
        const int kind = sslApi().SSL_get_error(connection, n);
        if (kind == ZM_SSL_ERROR_SYSCALL && errno == EINTR) continue;
        recordIoError(connection, n);
        const SslApi& api = sslApi();
        // Emptied to the end, because entries left in the queue could make SSL_get_error misjudge
        // a later call.
        while (unsigned long error = api.ERR_get_error()) {
            char text[1025];
            api.ERR_error_string_n(error, text, sizeof text);
            trace(zmsock::io(9), "sockSend: SSL_write error: %lu %s\n", error, text);
        }
        return -1;
    }
}

int tlsClear(void* connection) {
    return connection && sslLoaded() ? sslApi().SSL_clear(connection) : 0;
}

int tlsSetFd(void* connection, int fd) {
    return connection && sslLoaded() ? sslApi().SSL_set_fd(connection, fd) : 0;
}

void tlsShutdown(void* connection) {
    if (!connection || !sslLoaded()) return;
    // Called once, without waiting for the peer's own close message. A result of 0 only means that
    // message has not come yet, so just negative results are traced.
    if (sslApi().SSL_shutdown(connection) < 0) sslTraceErrors("SSL_shutdown");
}
