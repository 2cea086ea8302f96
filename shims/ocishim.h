// The Oracle Call Interface as this system uses it: the handle types, the constants and the
// prototypes of the client functions that libocishim.so forwards to, and the shim's own 28
// entries. Shared by the shim, the Oracle driver (kernel/sql/drivers/oracle) and the scripted
// client library of the tests (tests/support/fake_oci.cpp). Values are the documented
// interface's; nothing here comes from a client's own headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Two matching sets of C prototypes share these types and constants: the client's functions and
// the zmOCI8 entries that reach them. The shim derives its function pointer types from the first
// set, so a wrong parameter there alters the call itself and no linker reports it. A caller starts
// with zmOCI8LibInit, creates an environment, allocates handles from it, opens a session, and then
// prepares, binds, executes and fetches statements. The error handle passed along the way holds
// the details of a failure.
typedef int32_t sword;
typedef int32_t sb4;
typedef uint32_t ub4;
typedef int16_t sb2;
typedef uint16_t ub2;
typedef uint8_t ub1;
// Unsigned, so plain char text needs a cast. The lengths passed beside such text count bytes, not
// characters.
typedef unsigned char OraText;

// Opaque handles: only the client knows what they hold.
typedef struct OCIEnv OCIEnv;
// Calls record their failure here, and a later failure on the same handle replaces it; read it
// with OCIErrorGet before reusing the handle.
typedef struct OCIError OCIError;
// Joins a server and a session: both are set on it as attributes, OCI_ATTR_SERVER and
// OCI_ATTR_SESSION, unless OCILogon made it.
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCIStmt OCIStmt;
// The client creates bind and define handles itself, through the double pointers of OCIBindByName
// and OCIDefineByPos, and they go away with their statement.
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCISnapshot OCISnapshot;
// A descriptor, not a handle: it is allocated and freed with the OCIDescriptor functions and
// OCI_DTYPE_ROWID.
typedef struct OCIRowid OCIRowid;

// Results.
#define OCI_SUCCESS 0
// The call did its work and left a warning, so comparing with OCI_SUCCESS alone would mistake it
// for a failure.
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
// Ends a fetch loop, and also the reading of records with OCIErrorGet. It is positive, so testing
// only for negative results misses it.
#define OCI_NO_DATA 100
#define OCI_ERROR (-1)
// Also the shim's own answer when a client function is not bound, so this code alone does not
// prove that the handle was bad.
#define OCI_INVALID_HANDLE (-2)

// Modes.
#define OCI_DEFAULT 0x00
// Values overlap between parameters: OCI_THREADED and OCI_NTV_SYNTAX are both 1, OCI_OBJECT and
// OCI_FETCH_NEXT both 2. A constant has its meaning only in the argument it belongs to.
#define OCI_THREADED 0x01
#define OCI_OBJECT 0x02
// Lost on an 8.0 client: zmOCI8EnvCreate keeps only the bits 3 and 0x80 there, and 0x40 is in
// neither.
#define OCI_NO_UCB 0x40
#define OCI_NO_MUTEX 0x80
// A mode of OCIStmtExecute: the transaction is committed together with a successful statement,
// with no separate OCITransCommit.
#define OCI_COMMIT_ON_SUCCESS 0x20
// Goes into the language argument of the prepare calls, not into their mode.
#define OCI_NTV_SYNTAX 1
#define OCI_FETCH_NEXT 0x02

// Handle and descriptor types.
#define OCI_HTYPE_ENV 1
// The type given at allocation must be repeated on attribute calls and on freeing, since an opaque
// pointer does not tell the caller's side what it is.
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9
#define OCI_DTYPE_ROWID 54

// Attributes.
#define OCI_ATTR_SERVER 6
#define OCI_ATTR_SESSION 7
#define OCI_ATTR_ROWID 19
// User name and password are set on the session handle before OCISessionBegin, which reads them
// for OCI_CRED_RDBMS.
#define OCI_ATTR_USERNAME 22
#define OCI_ATTR_PASSWORD 23

// Credentials of a user session.
#define OCI_CRED_RDBMS 1
// The user is identified outside the database, so no name or password is set on the session.
#define OCI_CRED_EXT 2

// External data types.
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_FLT 4
// A number with its length in the first byte; SQLT_NUM has no such byte, so the two need different
// buffers and parsing.
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_RID 11
#define SQLT_BIN 23
#define SQLT_LBI 24
// The value starts with a four-byte length, which the buffer size has to include: 100 bytes of
// text need 104. SQLT_LVB does the same for binary data.
#define SQLT_LVC 94
#define SQLT_LVB 95
#define SQLT_RDD 104

// The three callbacks work as a set: memory from one is resized and released by the others, each
// receiving the context given at creation.
typedef void* (*OCIMallocFn)(void* context, size_t size);
typedef void* (*OCIReallocFn)(void* context, void* memory, size_t size);
typedef void (*OCIFreeFn)(void* context, void* memory);

// ---- the client library's functions (libOCI.so) ---------------------------------------------
void OCIClientVersion(sword* major, sword* minor, sword* update, sword* patch, sword* portUpdate);
sword OCIEnvCreate(OCIEnv** env, ub4 mode, void* context, OCIMallocFn allocate,
                   OCIReallocFn reallocate, OCIFreeFn release, size_t extra, void** userMemory);
// Sets the mode for the whole process and must precede OCIEnvInit, which makes the environment;
// OCIEnvCreate does both in one call.
sword OCIInitialize(ub4 mode, void* context, OCIMallocFn allocate, OCIReallocFn reallocate,
                    OCIFreeFn release);
sword OCIEnvInit(OCIEnv** env, ub4 mode, size_t extra, void** userMemory);
sword OCIAttrGet(const void* handle, ub4 handleType, void* attribute, ub4* size, ub4 attributeType,
                 OCIError* error);
sword OCIAttrSet(void* handle, ub4 handleType, void* attribute, ub4 size, ub4 attributeType,
                 OCIError* error);
// Makes the service context together with its server and session, so it is undone by OCILogoff and
// not by ending the parts separately.
sword OCILogon(OCIEnv* env, OCIError* error, OCISvcCtx** service, const OraText* user,
               ub4 userLength, const OraText* password, ub4 passwordLength,
               const OraText* database, ub4 databaseLength);
sword OCILogoff(OCISvcCtx* service, OCIError* error);
// Comes before OCISessionBegin, which needs a service context whose server is attached. Teardown
// runs the other way: end the session, then detach.
sword OCIServerAttach(OCIServer* server, OCIError* error, const OraText* link, sb4 linkLength,
                      ub4 mode);
sword OCIServerDetach(OCIServer* server, OCIError* error, ub4 mode);
sword OCISessionBegin(OCISvcCtx* service, OCIError* error, OCISession* session, ub4 credentials,
                      ub4 mode);
sword OCISessionEnd(OCISvcCtx* service, OCIError* error, OCISession* session, ub4 mode);
// Records count from 1. Asking for 1, 2 and so on until OCI_NO_DATA reads all messages of one
// failure.
sword OCIErrorGet(void* handle, ub4 record, OraText* sqlState, sb4* code, OraText* text,
                  ub4 size, ub4 handleType);
sword OCIHandleAlloc(const void* parent, void** handle, ub4 type, size_t extra,
                     void** userMemory);
sword OCIHandleFree(void* handle, ub4 type);
sword OCIDescriptorAlloc(const void* parent, void** descriptor, ub4 type, size_t extra,
                         void** userMemory);
sword OCIDescriptorFree(void* descriptor, ub4 type);
sword OCIStmtPrepare(OCIStmt* stmt, OCIError* error, const OraText* text, ub4 length,
                     ub4 language, ub4 mode);
// Supplies the statement handle itself, which must go back through OCIStmtRelease; OCIStmtPrepare
// instead works on a handle from OCIHandleAlloc, freed with OCIHandleFree.
sword OCIStmtPrepare2(OCISvcCtx* service, OCIStmt** stmt, OCIError* error, const OraText* text,
                      ub4 length, const OraText* key, ub4 keyLength, ub4 language, ub4 mode);
sword OCIStmtRelease(OCIStmt* stmt, OCIError* error, const OraText* key, ub4 keyLength, ub4 mode);
// For a query, 0 iterations executes without fetching, leaving the rows to the fetch calls; other
// statements need at least 1.
sword OCIStmtExecute(OCISvcCtx* service, OCIStmt* stmt, OCIError* error, ub4 iterations,
                     ub4 rowOffset, const OCISnapshot* snapIn, OCISnapshot* snapOut, ub4 mode);
sword OCIStmtFetch(OCIStmt* stmt, OCIError* error, ub4 rows, ub2 orientation, ub4 mode);
sword OCIStmtFetch2(OCIStmt* stmt, OCIError* error, ub4 rows, ub2 orientation, sb4 offset,
                    ub4 mode);
// The addresses are kept and not the values: value, indicator and lengths are read at execution
// and must live until then. An indicator of -1 stands for NULL.
sword OCIBindByName(OCIStmt* stmt, OCIBind** bind, OCIError* error, const OraText* name,
                    sb4 nameLength, void* value, sb4 size, ub2 type, void* indicator,
                    ub2* lengths, ub2* codes, ub4 maxElements, ub4* elements, ub4 mode);
// Positions count from 1. The buffers are written at each fetch, so they must outlive the last
// one.
sword OCIDefineByPos(OCIStmt* stmt, OCIDefine** define, OCIError* error, ub4 position,
                     void* value, sb4 size, ub2 type, void* indicator, ub2* length, ub2* code,
                     ub4 mode);
// Stops a call in progress on the connection from another thread; OCIReset then brings the
// connection back into step before further use.
sword OCIBreak(void* handle, OCIError* error);
sword OCIReset(void* handle, OCIError* error);
sword OCITransCommit(OCISvcCtx* service, OCIError* error, ub4 flags);
sword OCITransRollback(OCISvcCtx* service, OCIError* error, ub4 flags);

// ---- the shim's entries (libocishim.so) -----------------------------------------------------
// zmOCI8LibInit loads the client library once per process (libOCI.so beside the shim, else by
// the loader's search) and keeps its version: 0, or -1 when the library or its
// OCIClientVersion is missing. zmOCI8GetVersion stores the kept major and minor versions
// through the pointers that are not null and answers major * 256 + minor. zmOCI8EnvCreate
// answers -2 for a null environment pointer; a 8.0 client gets OCIInitialize and OCIEnvInit,
// later ones OCIEnvCreate. Every other entry forwards to its client function unchanged, or
// answers -2 without a call when the client lacks it.
sword zmOCI8LibInit(void);
sword zmOCI8GetVersion(sword* major, sword* minor);
// Picks its path by the version that zmOCI8LibInit kept, so that call has to come first.
sword zmOCI8EnvCreate(OCIEnv** env, ub4 mode, void* context, OCIMallocFn allocate,
                      OCIReallocFn reallocate, OCIFreeFn release, size_t extra, void** userMemory);
sword zmOCI8AttrGet(const void* handle, ub4 handleType, void* attribute, ub4* size,
                    ub4 attributeType, OCIError* error);
sword zmOCI8AttrSet(void* handle, ub4 handleType, void* attribute, ub4 size, ub4 attributeType,
                    OCIError* error);
sword zmOCI8Logon(OCIEnv* env, OCIError* error, OCISvcCtx** service, const OraText* user,
                  ub4 userLength, const OraText* password, ub4 passwordLength,
                  const OraText* database, ub4 databaseLength);
sword zmOCI8Logoff(OCISvcCtx* service, OCIError* error);
sword zmOCI8ServerAttach(OCIServer* server, OCIError* error, const OraText* link, sb4 linkLength,
                         ub4 mode);
sword zmOCI8ServerDetach(OCIServer* server, OCIError* error, ub4 mode);
sword zmOCI8SessionBegin(OCISvcCtx* service, OCIError* error, OCISession* session,
                         ub4 credentials, ub4 mode);
sword zmOCI8SessionEnd(OCISvcCtx* service, OCIError* error, OCISession* session, ub4 mode);
sword zmOCI8ErrorGet(void* handle, ub4 record, OraText* sqlState, sb4* code, OraText* text,
                     ub4 size, ub4 handleType);
sword zmOCI8HandleAlloc(const void* parent, void** handle, ub4 type, size_t extra,
                        void** userMemory);
sword zmOCI8HandleFree(void* handle, ub4 type);
sword zmOCI8DescriptorAlloc(const void* parent, void** descriptor, ub4 type, size_t extra,
                            void** userMemory);
sword zmOCI8DescriptorFree(void* descriptor, ub4 type);
sword zmOCI8StmtPrepare(OCIStmt* stmt, OCIError* error, const OraText* text, ub4 length,
                        ub4 language, ub4 mode);
// When the client lacks this function, -2 comes back with *stmt untouched, so nothing needs
// releasing.
sword zmOCI8StmtPrepare2(OCISvcCtx* service, OCIStmt** stmt, OCIError* error,
                         const OraText* text, ub4 length, const OraText* key, ub4 keyLength,
                         ub4 language, ub4 mode);
sword zmOCI8StmtRelease(OCIStmt* stmt, OCIError* error, const OraText* key, ub4 keyLength,
                        ub4 mode);
sword zmOCI8StmtExecute(OCISvcCtx* service, OCIStmt* stmt, OCIError* error, ub4 iterations,
                        ub4 rowOffset, const OCISnapshot* snapIn, OCISnapshot* snapOut,
                        ub4 mode);
sword zmOCI8StmtFetch(OCIStmt* stmt, OCIError* error, ub4 rows, ub2 orientation, ub4 mode);
sword zmOCI8StmtFetch2(OCIStmt* stmt, OCIError* error, ub4 rows, ub2 orientation, sb4 offset,
                       ub4 mode);
sword zmOCI8BindByName(OCIStmt* stmt, OCIBind** bind, OCIError* error, const OraText* name,
                       sb4 nameLength, void* value, sb4 size, ub2 type, void* indicator,
                       ub2* lengths, ub2* codes, ub4 maxElements, ub4* elements, ub4 mode);
sword zmOCI8DefineByPos(OCIStmt* stmt, OCIDefine** define, OCIError* error, ub4 position,
                        void* value, sb4 size, ub2 type, void* indicator, ub2* length,
                        ub2* code, ub4 mode);
sword zmOCI8Break(void* handle, OCIError* error);
sword zmOCI8Reset(void* handle, OCIError* error);
// End a transaction explicitly with this or zmOCI8TransRollback before logging off, so that its
// outcome does not depend on how the session ends.
sword zmOCI8TransCommit(OCISvcCtx* service, OCIError* error, ub4 flags);
sword zmOCI8TransRollback(OCISvcCtx* service, OCIError* error, ub4 flags);

#ifdef __cplusplus
}
#endif
