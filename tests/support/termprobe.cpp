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
//   window TOP LEFT ROWS COLS  opens a called screen's window with all four borders, and flushes
//   pop                       closes it, and flushes
//   mode INDEX NUMBER         shows a mode text on the mode line, and flushes
//   message WAIT TEXT         shows TEXT on the message line with the wait (-1: until RET)
//   keys N                    reads N function keys; each as "ID NAME HEX-BYTES" to OUTDIR/keys.txt
//   wait MS
// and, inside a function level, over the repository's functions:
//   load NAME                 loads function NAME as a link reaches it (generated when needed);
//                             the result to OUTDIR/load.txt
//   ls N                      enters LS N on a new LS level record (its options, fields, files)
//   field N TEXT              puts TEXT (the rest of the line) into field N's text variable
//   dpyfrm F CLEARED          paints format F of the function
//   dpflds A B                shows fields A to B of the LS
//   bit N 0|1                 sets or clears switch bit N of the running level
//   crtin N                   enters field N of the LS as the field input does; what it gave
//                             ("text TEXT key ID bits HEX") to OUTDIR/crtin.txt (appended)
//   modeprompt                the mode prompt of the LS on the last row; its answer and the
//                             LS's mode to OUTDIR/mode.txt
//   clock YYYY MM DD          the session's clock stands at noon of that day
// and on a fixture field of a screen of the probe's own (field 1, its string variable of
// capacity 250 in the running level's data area):
//   fixture KIND WIDTH HEIGHT ROW COLUMN TEXT
//                             KIND "t" a text field WIDTH wide, "m" a text box of WIDTH columns
//                             and HEIGHT rows, "r" a choice of "&Yes" (1), "No" (2) and "Maybe"
//                             (3) under the title "Sure?"; the variable holds TEXT; the field is
//                             shown
//   edit                      the in-place editor; "RESULT EXITKEY XOFSET TEXT" to OUTDIR/edit.txt
//   textedit                  the text box; "RESULT EXITKEY VALUE" (CR LF as "|") to edit.txt
//   choice                    the choice; "RESULT EXITKEY TEXT" to edit.txt
// and the screen painter's (on the current window; a level without a function stack gets one of
// the probe's own):
//   lines ALLOCATE            initialises the line table (allocating it with a flag of 1)
//   line R1 C1 R2 C2 KIND A B C  adds a line (KIND 126: a box) in colours A, B, C and draws all
//   mark TOP LEFT BOTTOM RIGHT   the corner marks of a paging area
//   paint ROW COLUMN POSITION APPLY TEXT  the attribute row editor
// image.txt: "cursor ROW COLUMN", the rows' text (line codes as box-drawing characters, UTF-8),
// then per row the cells' colour and attribute as four hexadecimal digits each.
// Exit status 0 when the script ran to its end, 2 on a usage or set-up error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/isam/isam.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/choice_field.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/format_display.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/screen_seam_links.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/function/text_box.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_painter.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/load_session.h"

namespace {

std::string gOut;
time_t gClock = 0;
std::string gCrtin;  // the crtin step's lines so far

// The fixture field's screen, radio group and button blocks.
struct Fixture {
    kalvo::test::ScreenSpec spec{1, 1};
    std::vector<unsigned char> blocks = std::vector<unsigned char>(3 * kRadioBlockBytes, 0);
    RadioGroup group{};
    ControlBlocks kept = controlBlocks();
    bool choices = false;
    ~Fixture() {
        if (!choices) return;
        controlBlocks() = kept;
        fnSetLiteralTable(nullptr);
    }
};
std::unique_ptr<Fixture> gFixture;

void makeFixture(char kind, int width, int height, int row, int column, const std::string& text) {
    gFixture.reset();
    gFixture = std::make_unique<Fixture>();
    fnl& f = *currentFnl();
    auto* slot = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(f.sp) - 400) & ~uintptr_t(7));
    memset(slot, 0, 300);
    ZMStr* var = zmlayout::strInitShort(slot + 2, 250);
    ZMStrAssignN(var, text.data(), int(text.size()));
    gFixture->spec.fields(1, 1, 1);
    FldSpec& fs = gFixture->spec.field(1);
    fs.line = uint8_t(row);
    fs.column = uint8_t(column);
    fs.value1 = uint16_t(width);
    fs.height = uint8_t(height);
    fs.pos[0] = uint32_t((slot - reinterpret_cast<unsigned char*>(f.datap)) / 2);
    fs.objType = uint8_t(kind == 'm' ? 't' : kind);
    if (kind == 'm') fs.flags[4] |= 0x80;  // word 3 bit 7: a text box
    if (kind == 'r') {
        gFixture->choices = true;
        strTabCreate();
        gFixture->group.caption = strTabAddSz("Sure?");
        ControlBlocks& m = controlBlocks();
        m.radio = gFixture->blocks.data();
        m.radioBytes = int32_t(gFixture->blocks.size());
        m.radioUsed = 3;
        const char* texts[] = {"&Yes", "No", "Maybe"};
        for (int k = 0; k < 3; ++k) {
            RadioButtonCB* b = radioBlock(k);
            b->objectKind = 'X';
            b->value = int16_t(k + 1);
            b->label.kind = 'F';
            b->label.value = strTabAddSz(texts[k]);
        }
        gFixture->group.count = 3;
        m.groups = &gFixture->group;
        m.groupCount = 1;
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        fs.radioGroup = 1;
    }
    fldSelect(1);
    f.fldcol = uint16_t(fldPosition());
    f.fldwidth = uint16_t(width);
    f.inplen = 0;
    fnlSetBit(f, EB_INPUT_PASS, true);
    dpfld();
    crtFlush();
}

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
    } else if (op == "window") {
        ScreenLevelDefaults& d = screenLevelDefaults();
        d.haveScreen = true;
        in >> d.geometry.top >> d.geometry.left >> d.geometry.rows >> d.geometry.columns;
        d.geometry.borderTop = d.geometry.borderBottom = d.geometry.borderLeft = d.geometry.borderRight = true;
        winOpenLs();
        crtFlush();
    } else if (op == "pop") {
        winPop();
        crtFlush();
    } else if (op == "mode") {
        int index = 0, number = 0;
        in >> index >> number;
        dspmode(index, number);
        winRefresh(winMessageLine());
        crtFlush();
    } else if (op == "message") {
        int wait = 0;
        in >> wait;
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        ZMStrBuffer<250> message;
        ZMStrAssignN(message.get(), text.data(), int(text.size()));
        msgShow(message.get(), wait);
        writeWhole("message.txt", "done\n");
    } else if (op == "keys") {
        // Each key: its bytes as the client sent them (the first, then what follows within
        // 200 ms), pushed back and decoded as the field input would.
        int count = 0;
        in >> count;
        std::string out;
        for (int k = 0; k < count; ++k) {
            const int first = getNextByte();
            if (first < 0) break;
            std::string raw(1, char(first));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            while (ClientPendingChars() > 0 || pushbackCount() > 0) {
                const int b = getNextByte();
                if (b < 0) break;
                raw += char(b);
            }
            std::string hex;
            for (unsigned char c : raw) {
                char two[4];
                snprintf(two, sizeof two, "%02X", c);
                hex += two;
            }
            char line[160];
            const uint8_t lead = uint8_t(raw[0]);
            if (lead == 0x1B || lead < 0x20) {
                if (raw.size() > 1) pushCharString(raw.data() + 1, int(raw.size() - 1));
                uint8_t buffer[1 + 64] = {1, lead};
                FnKeyInput& key = fnkeyInput();
                key = FnKeyInput{};
                key.buffer = buffer;
                key.capacity = 64;
                key.length = -1;
                const int result = fnkey();
                snprintf(line, sizeof line, "key %d %s %s\n", result == 1 ? key.keyId : -1,
                         result == 1 ? fnkeyName(key.keyId) : "none", hex.c_str());
            } else {
                pushCharString(raw.data(), int(raw.size()));
                const uint8_t* c = termReadChar();
                snprintf(line, sizeof line, "text %d %s\n", c[0], hex.c_str());
            }
            pushbackClear();
            out += line;
            writeWhole("keys.txt", out);
        }
    } else if (op == "load") {
        std::string name;
        in >> name;
        int result = kalvo::test::openLoadLevels();
        if (result == 0) result = kalvo::test::loadAsLink(name);
        writeWhole("load.txt", std::to_string(result) + "\n");
    } else if (op == "ls") {
        int ls = 0;
        in >> ls;
        if (alclcl() == 0) {
            static_cast<LSL*>(currentFnl()->lsl)->curls = int16_t(ls);
            setls();
        }
    } else if (op == "field") {
        int field = 0;
        in >> field;
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        const FldSpec* fs = fieldSpec(field);
        unsigned char* slot = fs && fs->pos[0] ? varslot(fs->pos[0]) : nullptr;
        if (slot && (currentFnl()->curtype & kSlotTypeMask) == kSlotTypeString)
            ZMStrAssignN(reinterpret_cast<ZMStr*>(slot), text.data(), int(text.size()));
    } else if (op == "dpyfrm") {
        int format = 0, cleared = 0;
        in >> format >> cleared;
        dpyfrm(format, cleared);
    } else if (op == "dpflds") {
        int first = 0, last = 0;
        in >> first >> last;
        dpflds(first, last, 0);
    } else if (op == "crtin") {
        int field = 0;
        in >> field;
        linkFieldReadSeams();
        fldSelect(field);
        CrtField f;
        FieldReadSeams seams = setFieldReadSeams(FieldReadSeams{});
        setFieldReadSeams(seams);
        if (seams.field && seams.field(field, &f)) {
            ScreenOutput& o = screenOutput();
            o.cursorRow = f.row, o.cursorColumn = f.column;
        }
        crtin(1);
        const fnl& level = *currentFnl();
        char line[400];
        snprintf(line, sizeof line, "text %.*s key %d bits %02X\n", int(level.inplen),
                 reinterpret_cast<const char*>(level.inptxt), level.exitkey, level.bits[SB_CANCEL / 8]);
        gCrtin += line;
        writeWhole("crtin.txt", gCrtin);
    } else if (op == "modeprompt") {
        linkFieldReadSeams();
        // The screen's message row is the last, as the screen cycle sets it.
        int rows = 24, columns = 80;
        screenSize(&rows, &columns);
        screenOutput().messageRow = rows - 1;
        const int r = modePrompt(1);
        if (TextWindow* line = winMessageLine()) winRefresh(line);
        crtFlush();
        const LSL* l = static_cast<const LSL*>(currentFnl()->lsl);
        writeWhole("mode.txt", std::to_string(r) + " " + std::to_string(l ? l->mode : -1) + "\n");
    } else if (op == "bit") {
        int n = 0, on = 0;
        in >> n >> on;
        fnlSetBit(*currentFnl(), n, on != 0);
    } else if (op == "clock") {
        struct tm t = {};
        in >> t.tm_year >> t.tm_mon >> t.tm_mday;
        t.tm_year -= 1900, t.tm_mon -= 1, t.tm_hour = 12;
        gClock = mktime(&t);
        sessionSeams().now = [] { return gClock; };
    } else if (op == "fixture") {
        std::string kind;
        int width = 0, height = 0, row = 0, column = 0;
        in >> kind >> width >> height >> row >> column;
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        makeFixture(kind.empty() ? 't' : kind[0], width, height, row, column, text);
    } else if (op == "edit" || op == "textedit" || op == "choice") {
        fnl& f = *currentFnl();
        const int r = op == "edit" ? editField() : op == "textedit" ? textEdit() : choiceInput();
        std::string text;
        if (op == "textedit") {
            int n = 0;
            const uint8_t* v = textValue(&n);
            text.assign(reinterpret_cast<const char*>(v), size_t(n));
            for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.replace(at, 2, "|");
        } else {
            text.assign(reinterpret_cast<const char*>(f.inptxt), f.inplen);
        }
        std::string line = std::to_string(r) + " " + std::to_string(f.exitkey) + " ";
        if (op == "edit") line += std::to_string(Ntoi(sysVarNum(SV_XOFSET))) + " ";
        writeWhole("edit.txt", line + text + "\n");
        crtFlush();
    } else if (op == "lines") {
        int allocate = 0;
        in >> allocate;
        fnl& f = *currentFnl();
        if (!f.sp) {
            static char stack[64 * 1024];
            f.nextap = stack;
            f.sp = stack + sizeof stack;
        }
        lineTableInit(allocate);
    } else if (op == "line") {
        int r1 = 0, c1 = 0, r2 = 0, c2 = 0, kind = 0, a = 0, b = 0, c = 0;
        in >> r1 >> c1 >> r2 >> c2 >> kind >> a >> b >> c;
        if (lineTableAdd(r1, c1, r2, c2, kind, a + 16 * b + 256 * c - 17, 48) == 0) lineTableDraw();
    } else if (op == "mark") {
        int top = 0, left = 0, bottom = 0, right = 0;
        in >> top >> left >> bottom >> right;
        markPagingArea(top, left, bottom, right, 0x07);
    } else if (op == "paint") {
        int row = 0, column = 0, position = 0, apply = 0;
        in >> row >> column >> position >> apply;
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        displayAttribute(row, column, position, text.data(), int(text.size()), apply);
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
    gFixture.reset();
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
