// termprobe: one terminal session without a session main, for the end-to-end screen tests.
//
//   termprobe CONFIG OUTDIR SCRIPT
//
// Loads CONFIG (its ZANPATH holds the repository files of the terminal), starts the ISAM engine,
// listens on 127.0.0.1 (a port of the system's choosing, written to OUTDIR/port), accepts one
// connection and starts a session on it as a session thread does (OpenClient,
// initGlobalStructure, the session's data areas with the terminal set-up). Then it runs SCRIPT,
// one step a line, and after each step writes the new screen image to OUTDIR/image.txt and the
// number of steps done to OUTDIR/steps (each file replaced whole):
//   clear                     clears the screen (the base window)
//   attr COLOUR ATTRIBUTE     the base window's current attribute (hexadecimal pair)
//   put ROW COLUMN TEXT       writes TEXT (the rest of the line) at ROW, COLUMN
//   box LEFT TOP RIGHT BOTTOM a box of line codes
//   cursor ROW COLUMN
//   flush                     the base window into the new image, then the screen update
//   input MAX                 a line input with echo; its result and text to OUTDIR/input.txt
//   wait MS
// image.txt: "cursor ROW COLUMN", the rows' text (line codes as box-drawing characters, UTF-8),
// then per row the cells' colour and attribute as four hexadecimal digits each.
// Exit status 0 when the script ran to its end, 2 on a usage or set-up error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kernel/config/config.h"
#include "kernel/isam/isam.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

std::string gOut;

void writeWhole(const std::string& name, const std::string& content) {
    const std::string path = gOut + "/" + name, temporary = path + ".tmp";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        f << content;
    }
    rename(temporary.c_str(), path.c_str());
}

const char* lineCharacter(uint8_t code) {
    static const char* const kLines[] = {"│", "─", "┌", "┬", "┐", "├", "┼", "┤", "└", "┴", "┘"};
    return kLines[code - 16];
}

std::string image() {
    const TextWindow* n = winNewImage();
    if (!n) return "";
    std::ostringstream out;
    out << "cursor " << int(n->cursorRow) << " " << int(n->cursorColumn) << "\n";
    for (int r = 0; r < n->rows; ++r) {
        for (int c = 0; c < n->columns; ++c) {
            const uint8_t ch = n->chars[r * n->columns + c];
            out << (isLineCode(ch) ? lineCharacter(ch) : std::string(1, char(ch)));
        }
        out << "\n";
    }
    for (int r = 0; r < n->rows; ++r) {
        for (int c = 0; c < n->columns; ++c) {
            int colour = 0, attribute = 0;
            getAttrPair(cellAttr(n->cells[r * n->columns + c]), &colour, &attribute);
            char hex[8];
            snprintf(hex, sizeof hex, "%02x%02x", colour, attribute);
            out << hex;
        }
        out << "\n";
    }
    return out.str();
}

void step(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    TextWindow* w = winBase();
    if (op == "clear") {
        clrcrt();
    } else if (op == "attr") {
        std::string colour, attribute;
        in >> colour >> attribute;
        w->currentAttr = uint8_t(systcnv(int(strtol(colour.c_str(), nullptr, 16)),
                                         int(strtol(attribute.c_str(), nullptr, 16))));
    } else if (op == "put") {
        int row = 0, column = 0;
        in >> row >> column;
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        winSetCursor(w, row, column);
        winPutString(w, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
    } else if (op == "box") {
        int left = 0, top = 0, right = 0, bottom = 0;
        in >> left >> top >> right >> bottom;
        winBox(w, left, top, right, bottom);
    } else if (op == "cursor") {
        int row = 0, column = 0;
        in >> row >> column;
        winSetCursor(w, row, column);
    } else if (op == "flush") {
        winRefresh(w);
        screenUpdate();
    } else if (op == "input") {
        int max = 0;
        in >> max;
        uint8_t buffer[256] = {};
        if (max > 200) max = 200;
        const int r = sysfinp(max, buffer, 0, IM_ECHO, 0, 0, max);
        const int n = r >= 0 ? r : 0;
        writeWhole("input.txt", std::to_string(r) + " " + std::string(reinterpret_cast<char*>(buffer), size_t(n)) + "\n");
    } else if (op == "wait") {
        int ms = 0;
        in >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

int runSessionOn(int socket, const std::string& script) {
    ThreadContext& tc = threadContext();
    tc.isSessionThread = 1;
    tc.clientSocket = socket;
    initGlobalStructure();
    TrConfig(0);
    if (OpenClient() != 0) {
        fprintf(stderr, "termprobe: the connection did not open\n");
        return 2;
    }
    prepareSessionData(0, "PROBE", "P01", true);
    std::ifstream in(script);
    std::string line;
    int steps = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        step(line);
        writeWhole("image.txt", image());
        writeWhole("steps", std::to_string(++steps) + "\n");
    }
    CloseClient();
    ZANMemFree();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: termprobe CONFIG OUTDIR SCRIPT\n");
        return 2;
    }
    gOut = argv[2];
    if (loadConfig(argv[1]) != 1) return 2;
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    if (ziinit(1) != 0) {
        fprintf(stderr, "termprobe: the ISAM engine did not start\n");
        return 2;
    }
    sockInit();
    int port = 0;
    if (sockListen(nullptr, nullptr, &port) < 0) return 2;
    writeWhole("port", std::to_string(port) + "\n");
    const int socket = typedSockOpen(nullptr, port, 0, 1);
    int status = 2;
    if (socket != -1) {
        try {
            status = runSessionOn(socket, argv[3]);
        } catch (const ThreadEndException& end) {
            fprintf(stderr, "termprobe: the session ended (%d)\n", end.exitCode);
            status = 2;
        }
    }
    sockTerm();
    ziShutdown();
    return status;
}
