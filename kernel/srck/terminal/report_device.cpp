// The report device record, its choice from the definition and @RPTOPT, and the device names.
#include "kernel/srck/terminal/report_device.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Keeps a report device record and its session settings for each thread, and fills the record from
// a report definition, from option text or from a direct call. repTakeDefinition parses two
// column-based strings into the session, and repLoadDefinition then moves them into the record
// through setrdv. repSetup applies the option variable only while the session flag that
// repLoadDefinition copies is on. Device names pass through the logical name table, which leads
// either to a device type or to one of the session's printers, and splitDevName separates the
// options behind a colon.
constexpr int kTraceDevice = TR_AREA_REPORT * 16 + 4;

// The accessors return references to these, so a reference belongs to the thread that asked for
// it.
thread_local ReportDevice tDevice;
thread_local ReportDeviceSession tSession;

std::string textOf(const ZMStr* s) { return std::string(zmlayout::strText(s), zmlayout::strLength(s)); }

void assign(ZMStr* s, const std::string& text) { ZMStrAssignN(s, text.data(), int(text.size())); }

// The logical device names, sorted by name.
struct LogicalName {
    const char* name;
    // Codes 0 to 9 index the session's printers. From 10 up the code is a device type plus 10, so
    // CRT with 15 means type 5 and API with 20 means type 10.
    int code;
};
// repLogicalDevice scans this from the top and compares whole names, so its result does not depend
// on the order.
constexpr LogicalName kLogicalNames[] = {
    {"AP", 16},  {"API", 20}, {"CON", 15}, {"CRT", 15}, {"LP", 0},   {"LP0", 0},  {"LP1", 1},
    {"LP2", 2},  {"LP3", 3},  {"LP4", 4},  {"LP5", 5},  {"LP6", 6},  {"LP7", 7},  {"LP8", 8},
    {"LP9", 9},  {"PRN", 0},  {"PRT", 0},  {"TTY", 15},
};

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string trim(std::string s) {
    s = trimRight(std::move(s));
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// A whole decimal number above 0, else 0.
int positiveNumber(const std::string& field) {
    // Nine digits at most keep the value within an int, so atoi cannot overflow.
    if (field.empty() || field.size() > 9) return 0;
    for (char c : field)
        if (!isdigit(static_cast<unsigned char>(c))) return 0;
    return atoi(field.c_str());
}

// Y sets the bit and N clears it, in either case; another character leaves the bit as it was.
// Without a bit array nothing happens.
void applyFlag(uint8_t* bits, int bit, char c) {
    if (!bits) return;
    const int on = (c == 'Y' || c == 'y') ? 1 : (c == 'N' || c == 'n') ? 0 : -1;
    if (on < 0) return;
    // Bits count from the lowest of each byte: bit 232 is mask 0x01 of byte 29, and bit 239 is
    // mask 0x80 of the same byte.
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (on) bits[bit / 8] |= mask;
    else bits[bit / 8] &= static_cast<uint8_t>(~mask);
}

bool guiSession() {
    const ThreadContext& tc = threadContext();
    return tc.pGS && tc.pGS->terminal.guiSession;
}

// Resolves the device name of the record as a logical device name, when it is one.
void resolveLogical(ReportDevice& d) {
    const std::string name = textOf(d.crdvnam.get());
    const int code = repLogicalDevice(name.data(), int(name.size()));
    if (code < 0) return;
    // A device type code changes only the type and leaves the name; a printer code takes both type
    // and name from the session's printer.
    if (code >= 10) {
        d.crdvtyp = code - 10;
        return;
    }
    const ReportDeviceSession::Printer& p = tSession.printers[code];
    d.crdvtyp = p.type;
    ZMStrAssign(d.crdvnam.get(), p.name.get());
}

// Expects d.crdvtyp to be set already, because the split depends on it. Splitting precedes the
// lookup, so that "LP1:x" is found as LP1. Without `split` the option fields keep what they held.
void applyDeviceName(ReportDevice& d, const std::string& field, bool split) {
    assign(d.crdvnam.get(), field);
    if (split) {
        const std::string name = textOf(d.crdvnam.get());
        const int n = splitDevName(d.crdvtyp, name.data(), int(name.size()), d.SpoolOpts.get(), d.nonSpoolOpts.get());
        zmlayout::strSetLength(d.crdvnam.get(), n);
    }
    resolveLogical(d);
    const std::string name = textOf(d.crdvnam.get());
    // For type 5 a name not starting with CRT also becomes the output name, unless one is already
    // there.
    if (d.crdvtyp == 5 && !d.xslOutputName[0] && name.compare(0, 3, "CRT") != 0)
        snprintf(d.xslOutputName, sizeof d.xslOutputName, "%s", name.c_str());
}

}  // namespace

ReportDevice& sessionReportDevice() { return tDevice; }

void repSetDeviceFromLogic(const char* name, int nameLength, int option, const char* text3, const char* text4) {
    ReportDevice& d = tDevice;
    // The type is stored before the name is applied, since applyDeviceName splits the name by it.
    d.crdvtyp = option;
    if ((option == 11 || option == 13) && text3)
        snprintf(d.xslStylesheet, sizeof d.xslStylesheet, "%s", text3);
    if ((option == 11 || option == 13) && text4)
        snprintf(d.xslOutputName, sizeof d.xslOutputName, "%s", text4);
    const std::string device(name, size_t(nameLength > 0 ? nameLength : 0));
    applyDeviceName(d, device, true);
    const std::string kept = textOf(d.crdvnam.get());
    // applyDeviceName leaves an existing output name alone, so one from an earlier call is dropped
    // here for a CRT device.
    if (option == 5 && kept.compare(0, 3, "CRT") == 0) d.xslOutputName[0] = 0;
    // Uses the name as passed in, with any text behind its colon, rather than the shortened one in
    // the record.
    if (option == 13 && !text4) snprintf(d.xslOutputName, sizeof d.xslOutputName, "%s", device.c_str());
}

ReportDeviceSession& reportDeviceSession() { return tSession; }

// The record starts afresh either way. The three saved settings are then either emptied in the
// session or copied back into the new record.
void repDevReset(ReportDevice& device, bool clearSaved) {
    device = ReportDevice{};
    if (clearSaved) {
        tSession.savedSpooler = {};
        tSession.savedCopies = {};
        tSession.savedForm = {};
    } else {
        ZMStrAssign(device.spoolerProgram.get(), tSession.savedSpooler.get());
        ZMStrAssign(device.copiesOption.get(), tSession.savedCopies.get());
        ZMStrAssign(device.formOption.get(), tSession.savedForm.get());
    }
}

// Returns the length of the name part and leaves cutting the name to the caller. For types 1 to 3,
// "LP1:abc" gives 3 with spool options "abc", and "LP1::abc" gives 3 with non-spool options "abc".
// Other types put everything behind the first colon into the non-spool options. Either output may
// be null.
int splitDevName(int type, const char* name, int length, ZMStr* spoolOpts, ZMStr* nonSpoolOpts) {
    trace(kTraceDevice, "splitDevName: DevType %d%s, DevName '%.*s'\n", type, type == 0 ? " (Unknown)" : "",
          length, name);
    // Both are emptied first, so a name without a colon leaves no options from an earlier split.
    if (spoolOpts) zmlayout::strSetLength(spoolOpts, 0);
    if (nonSpoolOpts) zmlayout::strSetLength(nonSpoolOpts, 0);
    if (length < 0) length = 0;
    const char* colon = static_cast<const char*>(memchr(name, ':', length));
    int nameLength = length;
    if (colon) {
        nameLength = int(colon - name);
        const char* rest = colon + 1;
        int restLength = length - nameLength - 1;
        if (type >= 1 && type <= 3) {
            if (restLength > 0 && rest[0] == ':') {
                if (nonSpoolOpts) ZMStrAssignN(nonSpoolOpts, rest + 1, restLength - 1);
            } else if (spoolOpts) {
                ZMStrAssignN(spoolOpts, rest, restLength);
            }
        } else {
            if (nonSpoolOpts) ZMStrAssignN(nonSpoolOpts, rest, restLength);
            // Type 4 keeps the colon and what follows as part of the name, although that text has
            // also been copied to the options.
            if (type == 4) nameLength = length;
        }
    }
    trace(kTraceDevice, "              NameLen %d, SpoolOpts '%.*s', nonSpoolOpts '%.*s'\n", nameLength,
          spoolOpts ? zmlayout::strLength(spoolOpts) : 0, spoolOpts ? zmlayout::strText(spoolOpts) : "",
          nonSpoolOpts ? zmlayout::strLength(nonSpoolOpts) : 0, nonSpoolOpts ? zmlayout::strText(nonSpoolOpts) : "");
    return nameLength;
}

// The length must match as well as the letters, so "AP" does not find API and "lp2" finds LP2. The
// name needs no terminator.
int repLogicalDevice(const char* name, int length) {
    for (const LogicalName& l : kLogicalNames)
        if (int(strlen(l.name)) == length && strncasecmp(l.name, name, length) == 0) return l.code;
    return -1;
}

void repApplyOptions(ReportDevice& d, const char* text, int length, uint8_t* bits) {
    // setrdv reads this mark: together with a device name in the record it keeps the definition
    // from replacing the device.
    tSession.reportOptionsGiven = true;
    const std::string all(text, std::max(length, 0));
    // A comma among the first four characters selects the comma form; otherwise the text is read
    // by fixed columns.
    if (all.substr(0, 4).find(',') != std::string::npos) {
        size_t start = 0;
        // Empty fields still count but change nothing. "1,LP2::x,,3" sets type 1, splits off "x"
        // as non-spool options, takes type and name from printer 2, leaves the form alone and sets
        // 3 copies.
        for (int field = 1; start <= all.size(); ++field) {
            const size_t comma = all.find(',', start);
            const std::string value = trimRight(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!value.empty()) {
                if (field == 1) {
                    const int type = positiveNumber(value);
                    // Types outside 1 to 10 are ignored and the record keeps its own.
                    if (type >= 1 && type <= 10) d.crdvtyp = type;
                } else if (field == 2) {
                    applyDeviceName(d, value, true);
                } else if (field == 3) {
                    assign(d.frmid.get(), value);
                } else if (field == 4) {
                    // The record holds 16 bits, so larger numbers are capped at 32767.
                    if (const int n = positiveNumber(value)) d.copy = int16_t(std::min(n, 32767));
                } else if (field >= 5 && field <= 12) {
                    // Field 5 is bit 232 and field 12 is bit 239, the same bits that columns 22 to
                    // 29 set in the fixed form.
                    applyFlag(bits, 232 + field - 5, value[0]);
                } else if (field == 13) {
                    if (value[0] != ' ') d.autosize = value[0];
                } else if (field == 14) {
                    if (const int n = positiveNumber(value)) d.nLinesPPage = int16_t(std::min(n, 32767));
                } else if (field == 15) {
                    if (const int n = positiveNumber(value)) d.nCharsPerLine = int16_t(std::min(n, 32767));
                } else if (field == 16) {
                    // Replaces the non-spool options that field 2 may have split from the device
                    // name.
                    assign(d.nonSpoolOpts.get(), value);
                }
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return;
    }
    auto piece = [&](size_t from, size_t to) {  // positions from 1, inclusive
        // substr throws when it starts beyond the end, so a short text yields an empty piece here.
        if (from > all.size()) return std::string();
        return trim(all.substr(from - 1, to - from + 1));
    };
    if (const int n = positiveNumber(piece(19, 21))) d.copy = int16_t(n);
    // The name is not split here, so a colon stays part of it and is included in the logical name
    // lookup.
    if (const std::string name = piece(3, 10); !name.empty()) applyDeviceName(d, name, false);
    if (const std::string form = piece(11, 18); !form.empty()) assign(d.frmid.get(), form);
    // Follows the name on purpose of order: a type given in columns 1 and 2 overrides the one a
    // logical name has just set.
    if (const int type = positiveNumber(piece(1, 2)); type >= 1 && type <= 10) d.crdvtyp = type;
    // Column 22 is index 21 and bit 232; a text ending early leaves the remaining bits untouched.
    for (int i = 0; i < 8 && 22 + i <= int(all.size()); ++i) applyFlag(bits, 232 + i, all[21 + i]);
}

void repSetup() {
    fnl* level = currentFnl();
    ZMStr* options = sysVarStr(SV_RPTOPT);
    if (!level || !options || zmlayout::strLength(options) == 0) {
        tSession.rptoptFromPeer = false;
        return;
    }
    // Here the variable and the peer mark both stay as they are, unlike the return above, which
    // drops the mark.
    if (!tSession.optionsFromRptopt) return;
    // The mark moves to the record before it is cleared, so it describes only the options applied
    // now.
    tDevice.peerOptions = tSession.rptoptFromPeer;
    tSession.rptoptFromPeer = false;
    repApplyOptions(tDevice, zmlayout::strText(options), zmlayout::strLength(options), level->bits);
    // Emptying the variable keeps the next call from applying the same options again.
    zmlayout::strSetLength(options, 0);
}

// `keepGiven` protects only a stylesheet or output name that is already filled; the XML settings
// below come from the definition in both cases.
void repReadXslSettings(ReportDevice& d, const ReportDefinition& def, bool keepGiven) {
    if (!keepGiven || !d.xslStylesheet[0])
        snprintf(d.xslStylesheet, sizeof d.xslStylesheet, "%s", def.xslStylesheet.c_str());
    if (!(keepGiven && d.xslOutputName[0]))
        snprintf(d.xslOutputName, sizeof d.xslOutputName, "%s", def.xslOutputName.c_str());
    // Digit 1 gives 0, digit 3 gives 2, and anything else, including no digit, gives 1.
    d.xmlAttrMode = def.xmlAttrDigit == '1' ? 0 : def.xmlAttrDigit == '3' ? 2 : 1;
    switch (def.xmlTextLetter) {
    case 'B': d.xmlCdata = 0; d.xmlCdataIfNeeded = 0; break;
    case 'C': d.xmlCdata = 1; d.xmlCdataIfNeeded = 0; break;
    case 'D': d.xmlCdata = 1; d.xmlCdataIfNeeded = 1; break;
    // An absent or unknown letter ends here, the only case with the second flag on and the first
    // off.
    default: d.xmlCdata = 0; d.xmlCdataIfNeeded = 1; break;
    }
    memset(d.xmlEncoding, 0, sizeof d.xmlEncoding);
    snprintf(d.xmlEncoding, sizeof d.xmlEncoding, "%s", def.xmlEncoding.c_str());
}

void setrdv(ReportDevice& d, const ReportDefinition& def) {
    // A device chosen through options wins over the definition, which then supplies only the XSL
    // and XML settings.
    if (zmlayout::strLength(d.crdvnam.get()) > 0 && tSession.reportOptionsGiven) {
        repReadXslSettings(d, def, true);
        return;
    }
    // Characters beyond 9 continue in ASCII order, so '=' gives 13.
    d.crdvtyp = def.deviceType ? def.deviceType - '0' : 0;
    // Only the part before a colon is looked up: "LP2:x" is searched as LP2.
    std::string lookup = def.deviceName.substr(0, def.deviceName.find(':'));
    // Without a name the session's default printer is used, held to 0 to 9 so that it forms a
    // table name such as LP3.
    if (def.deviceName.empty()) lookup = "LP" + std::to_string(std::clamp(tSession.defaultPrinter, 0, 9));
    const int code = repLogicalDevice(lookup.data(), int(lookup.size()));
    if (code < 0 || d.crdvtyp == 4) {
        assign(d.crdvnam.get(), def.deviceName);
    } else {
        trace(kTraceDevice, "setrdv: crdvtyp %x, name '%s'\n", d.crdvtyp, lookup.c_str());
        if (code >= 10) {
            d.crdvtyp = code - 10;
            // The full name goes in, so the split below still finds options behind its colon.
            assign(d.crdvnam.get(), def.deviceName);
        } else {
            // The printer's own name replaces the definition's, so the split below works on
            // options in the printer's name.
            const ReportDeviceSession::Printer& p = tSession.printers[code];
            d.crdvtyp = p.type;
            // In a GUI session a printer without a name keeps its logical name, such as LP3,
            // instead of an empty one.
            if (zmlayout::strLength(p.name.get()) == 0 && guiSession()) assign(d.crdvnam.get(), lookup);
            else ZMStrAssign(d.crdvnam.get(), p.name.get());
        }
    }
    // The split waits until the type is final, because the lookup may have changed it and the type
    // decides where the options go.
    const std::string name = textOf(d.crdvnam.get());
    zmlayout::strSetLength(d.crdvnam.get(),
                           splitDevName(d.crdvtyp, name.data(), int(name.size()), d.SpoolOpts.get(), d.nonSpoolOpts.get()));
    assign(d.frmid.get(), def.form);
    d.copy = int16_t(std::clamp(def.copies, 0, 32767));
    // Only the value 2 switches this on; the other digits the parser accepts give 0.
    d.cndopt = def.cndopt == 2 ? 1 : 0;
    d.autosize = def.autosize.empty() ? 0 : char(tolower(static_cast<unsigned char>(def.autosize[0])));
    d.nCharsPerLine = int16_t(std::clamp(def.charsPerLine, 0, 32767));
    d.nLinesPPage = int16_t(std::clamp(def.linesPerPage, 0, 32767));
    repReadXslSettings(d, def, false);
    trace(kTraceDevice, "setrdv: exit, crdvtyp %x, nam '%.*s', frmid '%.*s', copy %d, cndopt %d\n", d.crdvtyp,
          zmlayout::strLength(d.crdvnam.get()), zmlayout::strText(d.crdvnam.get()), zmlayout::strLength(d.frmid.get()),
          zmlayout::strText(d.frmid.get()), d.copy, d.cndopt);
    trace(kTraceDevice, "              autosize %c, nCharsPerLine %d, nLinesPPage %d\n",
          d.autosize ? d.autosize : '~', d.nCharsPerLine, d.nLinesPPage);
}

// ---- the function definition's device settings ---------------------------------------------------

namespace {

constexpr size_t kSettingsLength = 60;

// Columns `from` to `to` (from 1) of `text`, blank beyond its end.
std::string columns(const std::string& text, size_t from, size_t to) {
    std::string piece = from <= text.size() ? text.substr(from - 1, to - from + 1) : std::string();
    // The exact width lets callers read character 0 of a one-column piece even when the text is
    // shorter.
    piece.resize(to - from + 1, ' ');
    return piece;
}

// A number column: digits between blanks (all blank is 0); -1 for anything else.
int numberColumn(const std::string& piece) {
    // Outer blanks are dropped but inner ones are refused: " 12" is 12 and "1 2" is -1. The
    // callers pass three columns, so the sum below stays under 1000.
    const std::string digits = trim(piece);
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// Returns 0, or -1 for overlong text, a bad type or a bad number. `out` is written only on
// success, so a failed parse leaves it as it was.
int repParseDefinition(const std::string& settings1, const std::string& settings2, ReportDefinitionSettings* out) {
    if (settings1.size() > kSettingsLength || settings2.size() > kSettingsLength) return -1;
    ReportDefinitionSettings r;
    ReportDefinition& d = r.definition;
    const char type = columns(settings1, 1, 1)[0];
    if (type != ' ') {
        // '1' to '=' are adjacent ASCII characters, which setrdv turns into 1 to 13; a blank
        // leaves the type unset.
        if (type < '1' || type > '=') return -1;
        d.deviceType = type;
    }
    d.deviceName = trimRight(columns(settings1, 2, 41));
    d.form = trimRight(columns(settings1, 42, 49));
    const int copies = numberColumn(columns(settings1, 50, 52));
    const char cells = columns(settings1, 53, 53)[0];
    const int width = numberColumn(columns(settings1, 55, 57));
    const int length = numberColumn(columns(settings1, 58, 60));
    if (copies < 0 || width < 0 || length < 0 || (cells != ' ' && (cells < '0' || cells > '9'))) return -1;
    d.copies = copies;
    d.cndopt = cells == ' ' ? 0 : cells - '0';
    d.autosize = trimRight(columns(settings1, 54, 54));
    d.charsPerLine = width;
    d.linesPerPage = length;
    const char rptopt = columns(settings2, 1, 1)[0];
    r.optionsFromRptopt = rptopt == 'Y' || rptopt == 'y';
    const char letter = columns(settings2, 2, 2)[0], digit = columns(settings2, 3, 3)[0];
    // A blank becomes 0, which repReadXslSettings treats as its default case.
    d.xmlTextLetter = letter == ' ' ? 0 : letter;
    d.xmlAttrDigit = digit == ' ' ? 0 : digit;
    d.xmlEncoding = trimRight(columns(settings2, 4, 35));
    *out = std::move(r);
    return 0;
}

int repTakeDefinition(const std::string& settings1, const std::string& settings2) {
    ReportDefinitionSettings parsed;
    if (repParseDefinition(settings1, settings2, &parsed) != 0) {
        trace(kTraceDevice, "repTakeDefinition: bad device settings '%s' '%s'\n", settings1.c_str(), settings2.c_str());
        return -1;
    }
    // Reached only after a good parse, so bad settings leave the previous definition in force.
    tSession.definition = std::move(parsed);
    return 0;
}

void repLoadDefinition() {
    // The flag takes effect here and not when the definition is taken, so repSetup follows the
    // earlier flag until this has run.
    tSession.optionsFromRptopt = tSession.definition.optionsFromRptopt;
    setrdv(tDevice, tSession.definition.definition);
}
