// Fuzz target: a received bus message, walked with the message readers.
//
// Input: byte 0 gives the length k (0..16) of a form script, the next k bytes the form of the
// parameters at those indexes (0 short, 1 long, 2 number, 3 array); the rest is the message.
// After the script the walk goes on with short parameters until one does not read.
//
// Every read must stay inside the message (the sanitizers see to that) and answer consistently:
// a parameter's bytes lie within the message, a failed read leaves the reader where it was.
// Then the parameters that were read are written again with msgInit, msgSetParam,
// msgSetLongParam, msgSetParamNum and msgSetNumParams, once in the thread's own buffer and once
// in a caller's buffer of exactly the size needed, and each message must read back to the same
// parameters. Where no number was read the rewritten message is byte for byte the part of the
// input that was read. An array whose items hold no "," or ")" is also rebuilt from its text
// with msgStoreArrayParam and must come out the same. Short texts unscramble and scramble back.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

enum Form { SHORT, LONG, NUMBER, ARRAY };

struct Param {
    Form form;
    std::string bytes;  // the parameter's bytes (an array's whole encoding)
    unsigned number;
    std::vector<std::string> items;
};

bool inside(const MsgReader& r, const unsigned char* p, int n) {
    return p >= r.data && n >= 0 && p + n <= r.data + r.length;
}

// Reads one parameter of `form`; false (and the reader unmoved) when it does not read.
bool readOne(MsgReader* r, Form form, Param* out) {
    const MsgReader before = *r;
    const unsigned char* p = nullptr;
    int n = -1;
    out->form = form;
    out->items.clear();
    switch (form) {
        case SHORT:
        case LONG:
            n = form == SHORT ? msgGetParam(r, &p) : msgGetLongParam(r, &p);
            if (n >= 0) {
                if (!inside(before, p, n)) fail("a parameter's bytes lie outside the message");
                out->bytes.assign(reinterpret_cast<const char*>(p), size_t(n));
            }
            break;
        case NUMBER:
            n = msgGetParamNum(r, &out->number);
            break;
        case ARRAY: {
            MsgReader items;
            n = msgGetArrayParam(r, &items);
            if (n >= 0) {
                const unsigned char* start = before.data + before.offset + 2;
                out->bytes.assign(reinterpret_cast<const char*>(start),
                                  size_t(r->offset - before.offset - 2));
                for (int i = 0; i < n; ++i) {
                    const int m = msgGetParam(&items, &p);
                    if (m < 0) fail("an array item counted but not readable");
                    out->items.emplace_back(reinterpret_cast<const char*>(p), size_t(m));
                }
                if (msgReadLeft(&items) != 0) fail("bytes left after an array's items");
            }
            break;
        }
    }
    if (n < 0) {
        if (r->offset != before.offset) fail("a failed read moved the reader");
        return false;
    }
    if (r->offset <= before.offset || r->offset > r->length) fail("a read moved the reader wrongly");
    return true;
}

// Writes the parameters as a message into the thread's buffer (or into `caller`).
void write(int code, int count, const std::vector<Param>& params, unsigned char* caller,
           int callerSize) {
    if (!msgInit(code, caller, caller ? callerSize : 16, 1)) fail("msgInit failed");
    for (const Param& p : params) {
        int ok = 0;
        switch (p.form) {
            case SHORT:
            case ARRAY:
                ok = msgSetParam(int(p.bytes.size()), p.bytes.data());
                break;
            case LONG:
                ok = msgSetLongParam(int(p.bytes.size()), p.bytes.data());
                break;
            case NUMBER:
                ok = msgSetParamNum(p.number);
                break;
        }
        if (ok != 1) fail("a parameter that was read could not be written again");
    }
    msgSetNumParams(count);
}

void readBack(int code, int count, const std::vector<Param>& params) {
    MsgReader r;
    int gotCode = -1, gotCount = -1;
    if (msgReadBegin(&r, msgBuf(), msgLength(), &gotCode, &gotCount) != 0) {
        fail("a written message has no header");
    }
    if (gotCode != code || gotCount != count) fail("the header did not read back");
    for (const Param& want : params) {
        Param got;
        if (!readOne(&r, want.form, &got)) fail("a written parameter did not read back");
        if (want.form == NUMBER ? got.number != want.number : got.bytes != want.bytes) {
            fail("a written parameter read back different");
        }
        if (got.items != want.items) fail("an array's items read back different");
    }
    if (msgReadLeft(&r) != 0) fail("bytes left after the written parameters");
}

void checkArrayText(const Param& p) {
    std::string text = "(";
    for (size_t i = 0; i < p.items.size(); ++i) {
        const std::string& item = p.items[i];
        if (item.find_first_of(std::string(",)\0", 3)) != std::string::npos) return;
        text += (i ? "," : "") + item;
    }
    if (p.items.empty()) return;  // "()" is one empty item, never none
    text += ")";
    std::vector<unsigned char> out(p.bytes.size() + 8);
    const int n = msgStoreArrayParam(out.data(), int(out.size()), 0, text.c_str(), ',');
    if (n != int(p.bytes.size()) || memcmp(out.data(), p.bytes.data(), p.bytes.size()) != 0) {
        fail("an array rebuilt from its text differs");
    }
}

void checkScrambler(const std::string& bytes) {
    if (bytes.size() > 255) return;
    std::string copy = bytes;
    auto* p = reinterpret_cast<unsigned char*>(copy.data());
    if (bufUnscramble(int(copy.size()), p) != 1 || bufScramble(int(copy.size()), p) != 1 ||
        copy != bytes) {
        fail("the scrambler did not undo its inverse");
    }
}

void seed(const char* name, const std::string& script) {
    const unsigned char* m = msgBuf();
    std::string bytes(1, char(script.size()));
    bytes += script;
    bytes.append(reinterpret_cast<const char*>(m), size_t(msgLength()));
    kalvo::fuzz::writeSeed(name, bytes);
}

std::string shortParam(const std::string& text) {
    std::string out(2, '\0');
    out[0] = char(text.size() >> 8);
    out[1] = char(text.size());
    return out + text;
}

// Messages of the bus protocol, built with the message functions.
void seeds() {
    msgInit(70, nullptr, 80, 1);
    msgSetParam(3, "abc");
    msgSetNumParams(1);
    seed("report", "");

    // An execute request: request-info block, security block (scrambled), task name, a long
    // input block, system variables, transaction id and sequence number.
    const std::string info = std::string("\0\x05", 2) + shortParam("3") + shortParam("REQ-17") +
                             shortParam("0") + shortParam("10.0.0.9") + shortParam("UTF-8");
    std::string security = shortParam("OPER") + shortParam("001") + shortParam("secret");
    bufScramble(int(security.size()), reinterpret_cast<unsigned char*>(security.data()));
    security.insert(0, 1, '\x01');
    const std::string input = std::string("\0\x01", 2) + shortParam("NAME") +
                              std::string("\0\0\0\x05", 4) + "Smith";
    msgInit(0, nullptr, 64, 1);
    msgSetParam(int(info.size()), info.data());
    msgSetParam(int(security.size()), security.data());
    msgSetParam(7, "CUSTUPD");
    msgSetLongParam(int(input.size()), input.data());
    msgSetParam(13, "@OPR=1,@TERM=");
    msgSetParam(8, "TX-00042");
    msgSetParamNum(7);
    msgSetNumParams(7);
    seed("exec", std::string("\0\0\0\x01\0\0\x02", 7));

    // A status reply with its reason and sub-code as numbers, and an array parameter.
    unsigned char array[64];
    const int n = msgStoreArrayParam(array, sizeof array, 0, "(9833,GUI,)", ',');
    msgInit(64, nullptr, 16, 1);
    msgSetParam(1, "3");
    msgSetParamNum(4294967295u);
    msgSetParamNum(0);
    msgSetParam(n, array);
    msgSetNumParams(4);
    seed("status", std::string("\0\x02\x02\x03", 4));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (kalvo::fuzz::wantSeeds()) seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t k = std::min<size_t>(data[0] % 17, size - 1);
    const uint8_t* script = data + 1;
    const uint8_t* message = data + 1 + k;
    const int length = int(size - 1 - k);

    MsgReader r;
    int code = 0, count = 0;
    if (msgReadBegin(&r, message, length, &code, &count) != 0) {
        if (length >= 3) fail("a header that is there did not read");
        return 0;
    }
    std::vector<Param> params;
    bool numbers = false;
    for (size_t i = 0;; ++i) {
        const Form form = i < k ? Form(script[i] % 4) : SHORT;
        Param p;
        if (!readOne(&r, form, &p)) {
            if (i >= k) break;
            continue;  // the script goes on at the same place with the next form
        }
        numbers |= form == NUMBER;
        if (form == ARRAY) checkArrayText(p);
        if (form == SHORT) checkScrambler(p.bytes);
        params.push_back(std::move(p));
    }

    write(code, count, params, nullptr, 0);
    if (!numbers && (msgLength() != r.offset || memcmp(msgBuf(), message, size_t(r.offset)) != 0)) {
        fail("the rewritten message differs from the part that was read");
    }
    readBack(code, count, params);
    std::vector<unsigned char> exact(static_cast<size_t>(msgLength()));
    write(code, count, params, exact.data(), int(exact.size()));
    readBack(code, count, params);
    return 0;
}
