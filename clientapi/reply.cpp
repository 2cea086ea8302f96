// Readers of reply fields and the parameter-list codecs of the client library.
#include <limits.h>
#include <string.h>

#include "clientapi/api_state.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"

namespace kalvolink {

// Reads big-endian reply fields from a byte source and converts parameter lists between wire form
// and text. Both sources keep one contract: a read delivers all n bytes or fails, so the field
// readers never handle partial data. Fields carry their length in front, and the bytes of a field
// have to be consumed before the next one can be read. decodeOutputList works on a body already in
// memory and checks each length against the bytes left, while buildDList goes the other way and
// fills in the item count last.
bool SocketSource::read(void* out, int n) {
    if (n <= 0) return true;
    return sockRecv(sock_, out, n) == n;
}

// Comparing n with the bytes left avoids the sum offset_ + n, which could overflow for a large n.
// A refused read leaves the offset where it was.
bool MemorySource::read(void* out, int n) {
    if (n < 0 || n > length_ - offset_) return false;
    if (n > 0) memcpy(out, bytes_ + offset_, static_cast<size_t>(n));
    offset_ += n;
    return true;
}

namespace {

bool readU16(ReplySource& src, int* value) {
    unsigned char b[2];
    if (!src.read(b, 2)) return false;
    *value = (b[0] << 8) | b[1];
    return true;
}

unsigned u16At(const unsigned char* p) { return (p[0] << 8) | p[1]; }
// The first byte is widened before the shift because a value of 128 or more shifted by 24 does not
// fit a signed int. Bytes 0, 1, 0, 2 give 65538.
unsigned long long u32At(const unsigned char* p) {
    return (static_cast<unsigned long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

// Reads an optional leading sign and decimal digits from text that has no terminator. Empty text
// counts as 0, but a sign alone is an error. *value is written only on success.
int parseNumber(const unsigned char* text, int length, int* value) {
    if (length == 0) {
        *value = 0;
        return 0;
    }
    if (length < 0 || length > 20) return kErrBadLength;
    bool negative = false;
    unsigned long long magnitude = 0;
    bool overflow = false;
    int digits = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '+' || c == '-') {
            if (i != 0) return kErrBadDigit;
            negative = c == '-';
            continue;
        }
        if (c < '0' || c > '9') return kErrBadDigit;
        ++digits;
        // Once the magnitude passes this bound it stops growing, so even 20 digits cannot wrap the
        // 64-bit value. The loop still goes on, so a bad character further back is reported as a
        // bad digit and not as a bad length. Leading zeros do no harm: "0000000000005" is 5.
        if (magnitude > 1000000000000ULL) overflow = true;
        else magnitude = magnitude * 10 + (c - '0');
    }
    if (digits == 0) return kErrBadDigit;
    // The negative side reaches one further, to -2147483648. That magnitude does not fit an int,
    // so the sign is applied in 64 bits below.
    const unsigned long long limit = negative ? 2147483648ULL : 2147483647ULL;
    if (overflow || magnitude > limit) return kErrBadLength;
    *value = negative ? static_cast<int>(-static_cast<long long>(magnitude))
                      : static_cast<int>(magnitude);
    return 0;
}

// Three bytes: the code, then a two-byte parameter count. Bytes 7, 0, 2 mean code 7 with two
// parameters still to be read.
int recvReplyHeader(ReplySource& src, ReplyHeader* header) {
    unsigned char b[3];
    if (!src.read(b, 3)) return kErrRecv;
    header->code = b[0];
    header->count = (b[1] << 8) | b[2];
    return 0;
}

// Takes one block made of a two-byte item count and short items holding numbers. The first number
// is the revision, the third the session id. k may be null, in which case only the global revision
// is stored.
int recvReplyInfo(ReplySource& src, KrnlSession* k) {
    int length = 0;
    if (!readU16(src, &length)) return -1;
    // Blocks this short are refused, but their bytes are consumed so that the next read starts at
    // the next field.
    if (length >= 1 && length <= 4) {
        dropBytes(src, length);
        return -1;
    }
    std::string block(static_cast<size_t>(length), '\0');
    if (!src.read(block.data(), length)) return -1;
    // An empty block is valid and leaves revision and session id as they were.
    if (length == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    MsgReader reader;
    msgReadBlock(&reader, p + 2, length - 2);
    const int items = static_cast<int>(u16At(p));
    int values[3] = {0, 0, 0};
    // All items are walked before anything is stored, so a malformed block changes neither
    // revision nor session id. Items after the third must be present but need not be numbers.
    for (int i = 0; i < items; ++i) {
        const unsigned char* bytes = nullptr;
        const int n = msgGetParam(&reader, &bytes);
        if (n < 0) return -1;
        if (i < 3 && parseNumber(bytes, n, &values[i]) != 0) return -1;
    }
    if (items >= 1) {
        gRevision.store(values[0]);
        if (k) k->revision = values[0];
    }
    // A negative id means none was given yet; once set, later replies do not replace it.
    if (items >= 3 && k && k->sessionId < 0) k->sessionId = values[2];
    return 0;
}

int recvNum(ReplySource& src, int* value) {
    int length = 0;
    if (!readU16(src, &length)) return kErrRecv;
    // 20 is both the longest text parseNumber accepts and the size of the buffer below. A longer
    // field is dropped whole to keep the stream aligned.
    if (length > 20) {
        dropBytes(src, length);
        return kErrBadLength;
    }
    unsigned char text[20];
    if (!src.read(text, length)) return kErrRecv;
    return parseNumber(text, length, value);
}

// The two-byte length limits the string to 65535 bytes. After a failed read the string already has
// the announced size, so its content must not be used.
int recvShort(ReplySource& src, std::string* bytes) {
    int length = 0;
    if (!readU16(src, &length)) return kErrRecv;
    bytes->assign(static_cast<size_t>(length), '\0');
    return src.read(bytes->data(), length) ? 0 : kErrRecv;
}

// Revisions below 3 send long lengths in two bytes, later ones in four. decodeOutputList chooses
// its value width by the same rule, so the two must change together. The 64-bit result holds a
// four-byte length without turning negative.
bool recvLongLength(ReplySource& src, int revision, long long* length) {
    unsigned char b[4];
    const int width = revision < 3 ? 2 : 4;
    if (!src.read(b, width)) return false;
    *length = width == 2 ? static_cast<long long>(u16At(b)) : static_cast<long long>(u32At(b));
    return true;
}

// Reads and discards in pieces of at most 4096 bytes: 10000 bytes go as 4096, 4096 and 1808. An n
// of 0 or less succeeds without reading.
bool dropBytes(ReplySource& src, long long n) {
    char scratch[4096];
    while (n > 0) {
        const int part = n > static_cast<long long>(sizeof scratch) ? static_cast<int>(sizeof scratch)
                                                                    : static_cast<int>(n);
        if (!src.read(scratch, part)) return false;
        n -= part;
    }
    return true;
}

// Understands only parameters with a two-byte length in front.
bool dropParams(ReplySource& src, int count) {
    for (int i = 0; i < count; ++i) {
        int length = 0;
        if (!readU16(src, &length) || !dropBytes(src, length)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Output lists

int decodeOutputList(const unsigned char* body, int length, int revision, const char* format,
                     char* out, int room, int* written, int* count, std::string* error) {
    *written = 0;
    *count = 0;
    // No body at all is an empty result and succeeds, while a single byte is an error because the
    // item count takes two.
    if (length == 0) return 0;
    if (length < 2) {
        *error = "recvReturnParameters: invalid length for return parameter list";
        return kErrBadLength;
    }
    const int items = static_cast<int>(u16At(body));
    const char kind = format && format[0] ? format[0] : 'D';
    if (kind == 'L') {
        *count = items;
        // "L" hands over the items in wire form, lengths included, and the item count separately.
        // When they do not fit, nothing is copied and *written tells the size needed: 500 bytes
        // for a room of 200 gives 500.
        const int rest = length - 2;
        if (room < rest) {
            *written = rest;
            *error = kalvolink::format(
                "recvReturnParameters: caller return parameter block too small: blocksize %d, "
                "paramlist size %d", room, rest);
            return kErrBufferSmall;
        }
        if (rest > 0) memcpy(out, body + 2, static_cast<size_t>(rest));
        *written = rest;
        return 0;
    }
    if (kind == 'A') {
        *error = "zmExecTask: ParamFormat 'A' not implemented";
        return kErrNotImplemented;
    }
    if (kind != 'D') {
        *error = kalvolink::format("recvReturnParameters: ParamFormat parameter invalid: %s",
                                   format);
        return kErrBadFormat;
    }
    const char sep = format[1] ? format[1] : ',';
    const int width = revision < 3 ? 2 : 4;
    int at = 2;
    std::string item;
    // Each item becomes name=value, and the items are joined by the separator: two items under
    // "D," give X=1,Y=2.
    for (int i = 0; i < items; ++i) {
        item.clear();
        if (length - at < 2) goto badLength;
        {
            const int nameLength = static_cast<int>(u16At(body + at));
            at += 2;
            if (length - at < nameLength) goto badLength;
            const std::string name(reinterpret_cast<const char*>(body + at),
                                   static_cast<size_t>(nameLength));
            at += nameLength;
            item = name + "=";
            // A name ending in "()" marks an array. It has a two-byte total, a two-byte element
            // count and then short elements, whatever the revision. Elements "a" and "bc" have a
            // total of 2 + 3 + 4 = 9 and come out as (a,bc).
            if (name.size() >= 2 && name.compare(name.size() - 2, 2, "()") == 0) {
                if (length - at < 4) goto badLength;
                const int total = static_cast<int>(u16At(body + at));
                const int elements = static_cast<int>(u16At(body + at + 2));
                // The total counts the bytes after its own field, so it includes the element count
                // and cannot be below 2.
                if (total < 2 || length - (at + 2) < total) goto badLength;
                const int end = at + 2 + total;
                at += 4;
                item += "(";
                for (int e = 0; e < elements; ++e) {
                    if (end - at < 2) goto badLength;
                    const int n = static_cast<int>(u16At(body + at));
                    at += 2;
                    if (end - at < n) goto badLength;
                    if (e > 0) item += sep;
                    item.append(reinterpret_cast<const char*>(body + at), static_cast<size_t>(n));
                    at += n;
                }
                item += ")";
                // Jumping to the announced end skips bytes the elements did not use and keeps the
                // next item aligned.
                at = end;
            } else {
                if (length - at < width) goto badLength;
                const long long n = width == 2 ? static_cast<long long>(u16At(body + at))
                                               : static_cast<long long>(u32At(body + at));
                at += width;
                // Compared in 64 bits before the cast to int below, since a four-byte length may
                // exceed what an int holds.
                if (length - at < n) goto badLength;
                item.append(reinterpret_cast<const char*>(body + at), static_cast<size_t>(n));
                at += static_cast<int>(n);
            }
        }
        {
            // An item is copied whole or not at all, with one byte more for the separator from the
            // second on. With a room of 5, A=1 takes 3 and B=22 needs 5 of the 2 left, so the call
            // fails with *written 3 and *count 1.
            const int need = static_cast<int>(item.size()) + (i > 0 ? 1 : 0);
            if (room - *written < need) {
                *error = kalvolink::format(
                    "recvReturnParameters: caller return parameter block size %d too small: "
                    "current param # %d of %d", room, i + 1, items);
                return kErrBufferSmall;
            }
            if (i > 0) out[(*written)++] = sep;
            memcpy(out + *written, item.data(), item.size());
            *written += static_cast<int>(item.size());
            *count = i + 1;
        }
    }
    return 0;
badLength:
    *error = "recvReturnParameters: invalid length for return parameter";
    return kErrBadLength;
}

// ---------------------------------------------------------------------------------------------
// Building "D" lists

namespace {

// Keeps only the low 16 bits, so a caller must pass at most 65535 to have the length read back
// correctly.
void putU16(std::string* out, size_t v) {
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
    out->push_back(static_cast<char>(v & 0xFF));
}
void putU32(std::string* out, size_t v) {
    out->push_back(static_cast<char>((v >> 24) & 0xFF));
    out->push_back(static_cast<char>((v >> 16) & 0xFF));
    putU16(out, v);
}
bool endsWith(const std::string& s, const char* tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Turns text such as A=1,B=2 or 1,2 into a count followed by name and value pairs with their
// lengths. The form is settled once, by the first item: an equals sign before the first separator
// means named items, otherwise the values are named %1, %2 and so on. In the second form a later
// A=1 is plain value text. After an error *list holds a partial list whose count is still zero.
int buildDList(const char* text, int length, char separator, bool longValues, std::string* list,
               std::string* error) {
    const std::string t(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
    // Room for the item count, which is known only after the loop. Empty text leaves just these
    // two zero bytes.
    list->assign(2, '\0');
    size_t pos = 0;
    int items = 0;
    bool named = false;
    if (!t.empty()) {
        const size_t sep = t.find(separator);
        const size_t eq = t.find('=');
        named = eq != std::string::npos && (sep == std::string::npos || eq < sep);
    }
    while (pos < t.size()) {
        size_t sep = t.find(separator, pos);
        // The end of the text closes the last item. A trailing separator adds no item, but 1,,2
        // gives three, the middle one empty.
        if (sep == std::string::npos) sep = t.size();
        const size_t eq = t.find('=', pos);
        std::string name, value;
        bool array = false;
        std::vector<std::string> elements;
        size_t next = sep + 1;
        // Catches a separator inside an index, as in A(1,2)=5: the equals sign comes after the
        // separator, the text up to it ends in ")" and "(" opens before the separator.
        if (eq != std::string::npos && eq > sep && sep < t.size()) {
            const std::string upTo = t.substr(pos, eq - pos);
            if (endsWith(upTo, ")") && upTo.find('(') < sep - pos) {
                *error = kalvolink::format("zmExecTask: invalid index for array parameter(%s)",
                                           upTo.c_str());
                return kErrBadFormat;
            }
        }
        if (named) {
            // In the named form an item without an equals sign is a name with an empty value.
            if (eq != std::string::npos && eq < sep) {
                name = t.substr(pos, eq - pos);
                if (endsWith(name, "()")) {
                    array = true;
                    // Separators inside the parentheses belong to the elements, so the item ends
                    // at the first ")" and not at sep. An element therefore cannot contain ")".
                    const size_t close = t.find(')', eq + 1);
                    if (eq + 1 >= t.size() || t[eq + 1] != '(' || close == std::string::npos) {
                        *error = "zmExecTask: array element values not inclosed in parenthesis";
                        return kErrBadFormat;
                    }
                    const std::string inner = t.substr(eq + 2, close - eq - 2);
                    size_t from = 0;
                    // Runs at least once, so an empty pair of parentheses gives one empty element.
                    for (;;) {
                        const size_t cut = inner.find(separator, from);
                        elements.push_back(inner.substr(from, cut == std::string::npos
                                                                  ? std::string::npos
                                                                  : cut - from));
                        if (cut == std::string::npos) break;
                        from = cut + 1;
                    }
                    next = close + 1;
                    // Steps over the separator after ")", which would otherwise be read as an
                    // empty item.
                    if (next < t.size() && t[next] == separator) ++next;
                } else {
                    value = t.substr(eq + 1, sep - eq - 1);
                }
            } else {
                name = t.substr(pos, sep - pos);
            }
        } else {
            name = "%" + std::to_string(items + 1);
            value = t.substr(pos, sep - pos);
        }
        if (name.size() > 65535 || value.size() > (longValues ? 0x7FFFFFFFu : 65535u)) {
            *error = kalvolink::format("zmExecTask: Param List len %zu > max allowed of %d",
                                       list->size() + value.size(), 65535);
            return kErrListTooLong;
        }
        putU16(list, name.size());
        list->append(name);
        if (array) {
            // Starts at 2 for the element count; each element adds its length field and its bytes.
            // Elements x and y give 2 + 3 + 3 = 8, the same total decodeOutputList expects.
            size_t total = 2;
            for (const std::string& e : elements) total += 2 + e.size();
            if (total > 65535) {
                *error = "zmExecTask: array element values not inclosed in parenthesis";
                return kErrBadFormat;
            }
            putU16(list, total);
            putU16(list, elements.size());
            for (const std::string& e : elements) {
                putU16(list, e.size());
                list->append(e);
            }
        } else if (longValues && !endsWith(name, ")")) {
            putU32(list, value.size());
            list->append(value);
        } else {
            putU16(list, value.size());
            list->append(value);
        }
        ++items;
        if (items > 65535) {
            *error = kalvolink::format("zmExecTask: Param List len %zu > max allowed of %d",
                                       list->size(), 65535);
            return kErrListTooLong;
        }
        pos = next;
    }
    (*list)[0] = static_cast<char>((items >> 8) & 0xFF);
    (*list)[1] = static_cast<char>(items & 0xFF);
    return 0;
}

}  // namespace kalvolink
