// Message lookup by key and the placeholders of message texts.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"

using namespace zmlayout;

namespace {

// A key is 32 name bytes, the kind at offset 32 and three digits at 33 to 35. buildKey writes the
// digits at fixed offsets, so they depend on this value.
constexpr int kNameLength = 32;

// Sets the message-read mark for its lifetime; the former state comes back afterwards.
class MessageReadMark {
public:
    // The former state is taken in the initializer, before the body sets the mark, so a nested
    // mark finds true and leaves true behind.
    MessageReadMark() : was_(messageSession().messageRead) { messageSession().messageRead = true; }
    ~MessageReadMark() { messageSession().messageRead = was_; }
    MessageReadMark(const MessageReadMark&) = delete;
    MessageReadMark& operator=(const MessageReadMark&) = delete;

private:
    bool was_;
};

// Fills exactly kMessageKeyLength bytes and adds no terminator, so the key must be used with its
// length. "SYSTEM", 5 and 'E' give SYSTEM, 26 blanks and E005.
void buildKey(char* key, int number, const char* file, char kind) {
    const char* name = file ? file : "";
    memset(key, ' ', kMessageKeyLength);
    // A key of kind 'A' is the name alone over the full width. The number is ignored, and a
    // leading blank has to come from the caller.
    if (kind == 'A') {
        memcpy(key, name, strnlen(name, kMessageKeyLength));
        return;
    }
    memcpy(key, name, strnlen(name, kNameLength));
    // User messages are stored under 'E'; only the name in front tells them from system messages.
    key[kNameLength] = kind == 'U' ? 'E' : kind;
    // Keeps the last three digits and lifts negative remainders into 0 to 999: 1005 gives 5 and -1
    // gives 999, so each digit below stays in '0' to '9'.
    const int n = (number % 1000 + 1000) % 1000;
    key[33] = char('0' + n / 100);
    key[34] = char('0' + n / 10 % 10);
    key[35] = char('0' + n % 10);
}

// The text of a record read: where it starts and how long it is, never beyond what was read.
struct RecordText {
    // Points into the caller's record and stays null when nothing follows the key.
    const unsigned char* text = nullptr;
    int length = 0;
    int lengthByte = 0;  // offset of the byte that holds the length
};

RecordText recordText(const unsigned char* record, int length) {
    RecordText t;
    if (length <= kMessageKeyLength) return t;
    t.lengthByte = kMessageKeyLength;
    int n = record[kMessageKeyLength];
    // The high bit makes this a flag byte, and the length then stands in the next one. For the
    // bytes 80 05 "FLAGS" the length is 5 and the text starts at offset 38.
    if (n & 0x80) {
        t.lengthByte = kMessageKeyLength + 1;
        n = length > t.lengthByte ? record[t.lengthByte] : 0;
    }
    t.text = record + t.lengthByte + 1;
    const int held = length - (t.lengthByte + 1);
    // The stated length gives way to the bytes held: 9 before "SHORT" becomes 5. A record ending
    // in its flag byte makes held -1, which must count as 0.
    t.length = n < held ? n : held < 0 ? 0 : held;
    return t;
}

int messageLength(const char* message, int size) {
    return int(strnlen(message, size_t(size)));
}

int placeholderAt(const char* message, int length, const char* placeholder, int n) {
    for (int p = 0; p + n <= length; ++p) {
        if (memcmp(message + p, placeholder, size_t(n)) != 0) continue;
        // A digit behind the match means a longer number: in "%10%1" the search for "%1" passes
        // offset 0 and returns 3.
        if (p + n < length && isdigit(static_cast<unsigned char>(message[p + n]))) continue;
        return p;
    }
    return -1;
}

// Replaces the first matching placeholder, or appends the argument when there is none, and returns
// the new length. The result is cut to size - 1 characters and terminated.
int substitute(int flags, char* message, int size, int i, const char* argument, int argLength) {
    if (!message || size < 1) return 0;
    if (size < 2) {
        message[0] = '\0';
        return 0;
    }
    int length = messageLength(message, size);
    // A full message is left alone, and so is one without a terminator within size, for which the
    // length equals size.
    if (length + 1 >= size) return length;
    if (!argument) argLength = 0;
    char placeholder[8];
    // A number outside 1 to 999 leaves n at 0, which leads to appending. "%999" is the widest
    // placeholder, so four blanks in kBlanks are enough.
    const int n = i >= 1 && i <= 999 ? snprintf(placeholder, sizeof placeholder, "%%%d", i) : 0;
    const int at = n > 0 ? placeholderAt(message, length, placeholder, n) : -1;
    if (at < 0) {
        if (!(flags & SUBST_NO_BLANK)) message[length++] = ' ';
        const int room = size - 1 - length;
        const int copied = argLength < room ? argLength : room;
        if (copied > 0) memcpy(message + length, argument, size_t(copied));
        length += copied;
        message[length] = '\0';
        return length;
    }
    // An empty argument keeps the placeholder's width in blanks.
    static const char kBlanks[] = "    ";
    if (argLength == 0) {
        argument = kBlanks;
        argLength = n;
    }
    const int room = size - 1 - at;
    // The argument reaches the end of the buffer, so no tail is kept: "XYZWVU" into "ab%1cd" with
    // size 8 has room 5 and gives "abXYZWV".
    if (argLength >= room) {
        memcpy(message + at, argument, size_t(room));
        message[size - 1] = '\0';
        return size - 1;
    }
    const int rest = length - at - n;
    const int tailRoom = room - argLength;
    const int kept = rest < tailRoom ? rest : tailRoom;
    // The tail has to move before the argument is copied, or a long argument would overwrite it.
    // With "XYZW" and size 8 one tail character fits: "abXYZWc".
    memmove(message + at + argLength, message + at + n, size_t(kept));
    memcpy(message + at, argument, size_t(argLength));
    length = at + argLength + kept;
    message[length] = '\0';
    return length;
}

}  // namespace

int ERRGetMessage(char* buffer, int number, const char* file, char kind, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    if (size < 2) return 0;
    // ERROutputMessage later reads errno to decide on its error code prefix, so the lookup must
    // hand it back unchanged.
    const int savedErrno = errno;
    if (kind != 'X' && kind != 'Y') setErrorFlag(true);
    char key[kMessageKeyLength];
    buildKey(key, number, file, kind);
    unsigned char record[kMessageRecordRead];
    int read;
    {
        MessageReadMark mark;
        read = messageLinks().readMessage(key, record, kMessageRecordRead);
    }
    // recordText relies on this count as its bound, so it may not exceed the array.
    if (read > kMessageRecordRead) read = kMessageRecordRead;
    const char* text = nullptr;
    int length = 0;
    // Declared out here because text may point into it until the final copy.
    ZMStrBuffer<kShortMax> translated;
    if (read > 0) {
        const RecordText t = recordText(record, read);
        text = reinterpret_cast<const char*>(t.text);
        length = t.length;
        const int tagAt = t.lengthByte + 1 + t.length;
        // A tag needs its mode byte (the third) to say whether the text is translated.
        if (t.text && read >= tagAt + 3 && record[tagAt + 2] != 'N') {
            messageLinks().translateMessage(translated.get(), record + t.lengthByte,
                                            read - t.lengthByte);
            if (strLength(translated.get()) > 0) {
                text = strText(translated.get());
                length = strLength(translated.get());
            }
        }
    } else if (kind == 'E') {
        // The key has no terminator, so its length is given. Kind 'U' does not come here although
        // it searches under 'E'.
        text = key;
        length = kMessageKeyLength;
    }
    if (length > size - 1) length = size - 1;
    if (length > 0) memcpy(buffer, text, size_t(length));
    // The blank is added only where it still fits: 17 characters get one with size 251 but not
    // with size 18.
    if (length > 0 && length < size - 1 && buffer[length - 1] != ' ') buffer[length++] = ' ';
    buffer[length] = '\0';
    errno = savedErrno;
    return length;
}

int ERRSubstParam(int flags, char* message, int size, int i, const char* argument) {
    return substitute(flags, message, size, i, argument,
                      argument ? int(strlen(argument)) : 0);
}

int ERRSubstParam(int flags, char* message, int size, int i, const ZMStr* argument) {
    const char* text = argument ? strText(argument) : nullptr;
    return substitute(flags, message, size, i, text, text ? strLength(argument) : 0);
}

// Argument n goes to placeholder n, in list order, and each step works on the message the step
// before left. An empty list returns the present length.
int ERRSubstArgs(int flags, char* message, int size, std::initializer_list<const char*> args) {
    int length = message && size > 0 ? messageLength(message, size) : 0;
    int i = 1;
    for (const char* a : args) length = ERRSubstParam(flags, message, size, i++, a);
    return length;
}

int ERRSubstArgs(int flags, char* message, int size, std::initializer_list<const ZMStr*> args) {
    int length = message && size > 0 ? messageLength(message, size) : 0;
    int i = 1;
    for (const ZMStr* a : args) length = ERRSubstParam(flags, message, size, i++, a);
    return length;
}
