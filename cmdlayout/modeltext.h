// The model text: the whole toolbar and menu model of a context as one string of tokens.
//
// Every token is followed by "~" (0x7E). There is no escaping, no length field and no framing
// besides the end token; as a C string it ends with a zero byte.
//
//   token kind  form
//   ----------  ------------------------------------------------------------------------------
//   id          property id in lower-case hexadecimal, no leading zeros ("1", "a", "1d", "24")
//   text        the bytes of the value up to (not including) its first "~"; empty allowed
//   integer     lower-case hexadecimal of the 32-bit value taken unsigned ("ffffffff" for -1)
//   boolean     "1" true, "0" false
//
//   model       1 1e 1  {action control}  {control bar}  2
//   item        start-id  7 name  {1d child}  {text-id text}  {int-id integer}  {bool-id bool}
//               end-id          (properties in ascending id order within each group)
//
//   kind             start end  texts                               integers          booleans
//   action control   5     6    9 b d 10 12 13 14 16 17 1f 23        a 15 20 22 24     c e f 11
//   control bar      3     4    8 b 1b                              a                 18 19 1a 1c 21
//
// Only visible action controls listed by a reachable bar are written, in name order; then the
// reachable bars that have a written child, by Order, then name. A bar's 1d tokens name its
// visible children only. Values are those in effect for the published keys; Caption and
// Tooltip are written translated.
//
// The viewable file renders the same tokens one a line ("\n" line ends):
//   "ModelStart" / "ModelEnd"                     at column 0
//   "Version = 1"                                 at column 0
//   "ActionControlStart" ... "ControlBarEnd"      4 spaces; each end line is followed by ""
//   "<Keyword> = <value>"                         8 spaces inside an item
#pragma once

#include <cstddef>
#include <string>

namespace cmdlayout {

// Consumes tokens from the front of a zero-terminated text. Nothing past the zero is read.
class TokenReader {
public:
    explicit TokenReader(const char* text) : pos_(text) {}

    // True when a read found nothing left (the text ended before the token it wanted).
    bool exhausted() const { return exhausted_; }
    std::string ReadText();
    // Hexadecimal the way "%x" scans: blanks, sign, optional 0x, digits to the first
    // non-digit; 0 without digits; kept modulo 2^32.
    int ReadInt();
    bool ReadBool();

private:
    // The next token as [begin, begin + length); sets exhausted_ when none is left.
    const char* next(size_t& length);

    const char* pos_;
    bool exhausted_ = false;
};

// Appends "%x" of the value taken as unsigned 32-bit, and the separator.
void appendHexToken(std::string& out, unsigned int value);
// Appends the text up to its first "~", and the separator.
void appendTextToken(std::string& out, const std::string& text);

}  // namespace cmdlayout
