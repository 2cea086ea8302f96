// Memory files: named keyed files that live in the session's memory. A record is a fixed-size
// key and up to dataSize - 2 bytes of data, kept in key order. Names are compared by length and
// bytes (case-sensitive). Keys compare byte-wise over the key size (at most 255).
//
// Data node layout (node size = the file's data size):
//
//   offset  size    field
//   0       2       uint16 data length n
//   2       n       data bytes
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/fsi/keystore.h"

struct MEMFILE {
    KEYSTORE keys;  // each node's data points to the record's data node
    NODEPOOL data;
    int32_t keySize;
    int32_t keyOverhead;  // key pool's aligned node size minus key size
    int32_t dataSize;
    int32_t dataOverhead;
    const char* typeName;  // set while the statistics are written
    int32_t blocks;        // set while the statistics are written
    int32_t inUse;         // records
    int32_t peak;
};

// Sets the session's default records per block (below 1: the configured
// "kalvo.virtualMachine.vm.private.memoryFileRecordCount", 1..250, default 50), empties the
// store and zeroes its peaks.
void memInit(int recordsPerBlock);
// The session default records per block (50 without a session).
int memDefaultRecords();
// The existing file of that name unchanged, or a new one (recordsPerBlock 0: the default); null
// when memory runs out.
MEMFILE* memcreat(const void* name, size_t nameLength, int keySize, int dataSize,
                  int recordsPerBlock);
MEMFILE* memlookup(const void* name, size_t nameLength);
// Removes every record; 10012 when there is no such file.
uint16_t memclear(const void* name, size_t nameLength);
// Writes the statistics (fsi level 8), unregisters and frees the file; 10012 when absent.
uint16_t memunlink(const void* name, size_t nameLength, int sampled, const char* typeName);
// Inserts or replaces; 10016 when the data does not fit, 10007 without memory.
uint16_t memwrite(MEMFILE* file, const void* key, const void* data, size_t dataLength);
// Replaces the data of an existing key; 10012 when absent, 10016, 10007.
uint16_t memrewrite(MEMFILE* file, const void* key, const void* data, size_t dataLength);
// Removes a record; 10012 when absent.
uint16_t memdelet(MEMFILE* file, const void* key);
// Exact read into buffer; 10012 absent; 10017 when longer than size (*length still set).
uint16_t memread(MEMFILE* file, const void* key, void* buffer, size_t size, size_t* length);
// The record with the smallest key above *key; copies its key over key on success.
uint16_t memreadnext(MEMFILE* file, void* key, void* buffer, size_t size, size_t* length);
// The file with its blocks field counted, or null.
const MEMFILE* memstat(const void* name, size_t nameLength);
// At fsi level 8 or more: samples the heap of all files into the store's peaks.
void memHeapSample();
// Samples, unlinks every file ("MEMORY") and writes the store statistics.
void memfileTerm();
// Number of files in the store.
int memFileCount();
