// The scripted GUI client's files: the stream hints of a kernel session served from real files
// under one directory, as the client program serves them on the user's machine.
//
//   hint                    what the store does
//   56 STREAM_OPEN          mode byte, name length byte, name: opens the file (below)
//   57 STREAM_CLOSE         a file opened for writing takes its new contents now, whole
//   58 WRITE_STREAM         number16 length, the bytes: added to the open file's new contents
//   59 READ_STREAM          number16 size: answers "K" with the next chunk of the file, at most
//                           `size` bytes (an empty "K" at the end); in large mode it answers "c"
//   89 NEXT_PACKET          large mode: the next chunk of the encoded file as "d", or "e" at
//                           the end
//   60 DELETE_STREAM_FILE   name length byte, name: removes the file
//   61 STREAM_STATUS        answers "T" with the status of the last exchange (0, or the client
//                           runtime's error number: 2 no such file, 13 a refused name, 9 no
//                           open file, 22 an unknown mode)
//
// The mode byte is the low byte of the client runtime's open flags: 0x00 read, 0x01 write
// (create, truncate), 0x09 write at the end, 0x0A read and write at the end; streams are always
// binary. A name is refused when it is empty, absolute, holds a "\", a NUL or a ".." part: the
// kernel reaches nothing outside the store's directory. Writes gather in memory and replace the
// file at the close by a rename, so a stream that never closes leaves the file as it was.
#pragma once

#include <stddef.h>

#include <string>
#include <utility>

#include "tests/support/guiclient.h"

namespace kalvo::test {

class GuiClientFiles {
public:
    // `encoding` of the data sent (0 or 2); `chunk` the most bytes sent in one "K" or "d".
    explicit GuiClientFiles(std::string root, int encoding = 2, size_t chunk = 1000, bool large = false)
        : root_(std::move(root)), encoding_(encoding), chunk_(chunk), large_(large) {}

    // Answers `frame` when it is a stream hint: true, else false (nothing sent).
    bool answer(GuiClient& client, const GuiFrame& frame);
    // Answers the stream hints of every frame until GH_CLOSEDOWN, the close, or `timeoutMs`
    // without a frame.
    void serve(GuiClient& client, int timeoutMs = 5000);
    // The names refused so far, one a line.
    const std::string& refused() const { return refused_; }

    static bool safeName(const std::string& name);
    // Packets of a large transfer: "c"; "d" with a chunk of the encoded file (the file is encoded
    // whole, then cut into chunks); "e".
    static std::string largeStart();
    static std::string largeData(int encoding, const std::string& encodedChunk);
    static std::string largeEnd();

private:
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    std::string nextChunk(size_t most);

    std::string root_;
    int encoding_;
    size_t chunk_;
    bool large_;
    int status_ = 0;
    bool open_ = false;
    bool writing_ = false;
    std::string name_;
    std::string contents_;   // read: the file; write: its new contents
    std::string encoded_;    // large mode: the file encoded whole
    size_t at_ = 0;
    std::string refused_;
};

}  // namespace kalvo::test
