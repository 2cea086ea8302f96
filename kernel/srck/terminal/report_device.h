// The session's report device: where the lines of a report function go. The record is chosen
// from the function definition (setrdv), from the report options of @RPTOPT (repSetup) or from a
// logical device name, then opened and closed by its device type (syspopn, syspcls):
//
//   | type     | device                               | handle            | line end        |
//   |----------|--------------------------------------|-------------------|-----------------|
//   | 1, 3     | the server printer                   | 999 (-1 for now)  | CR LF           |
//   | 2        | a spooled file, run through the      | a file descriptor | LF              |
//   |          | spooler program when it is closed    |                   |                 |
//   | 4        | the GUI client's printer (character  | terminal / 999    | CR LF           |
//   |          | session: the server printer)         |                   |                 |
//   | 5, 11    | the screen (12 opens as 5)           | terminal          | GUI LF, else    |
//   |          |                                      |                   | CR LF           |
//   | 6, 7     | the terminal's printer, the terminal | terminal          | CR LF           |
//   | 8        | a file below the print directory     | a file descriptor | LF              |
//   | 9        | a file by its name as given          | a file descriptor | LF              |
//   | 10       | the bus connection's report channel  | 1000              | CR LF           |
//   | 13       | an XSL output file below the print   | none (created and | LF              |
//   |          | directory                            | closed at once)   |                 |
//
// Any other type opens as 5. The print directory is "kalvo.virtualMachine.vm.public.printPath",
// else "kalvo.virtualMachine.vm.public.tempDir"; a name beginning with "/" takes no prefix. Files
// are created or truncated, mode 0600. The session's report handle is gs().terminal.reportHandle
// (-1 while no device is open).
//
// Report options of a bus peer (@RPTOPT that a request assigned, peerOptions): such a name may
// only pick a file below the print directory; an absolute name or one holding a ".." part does
// not open (error 140 through the report open), and a type 9 name is taken below the print
// directory too.
//
// Kept as they are: the spooler options are taken word by word from the device name (no quoting
// of blanks inside a word).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/layout.h"

// The XML writer's option flags and nesting (set from the letters after "OUTFMT=X").
struct XmlState {
    int32_t genericNames = 0;  // "a"
    int32_t explicitOnly = 0;  // "e"
    int32_t sourceAttr = 0;    // "s"
    int32_t indent = 1;        // "i" clears it
    int32_t noSeq = 0;         // "z"
    int32_t depth = 0;
    int32_t elementOpen = 0;
};

struct ReportDevice {
    ZMStrBuffer<40> crdvnam;   // device name; after splitDevName only its name part
    int32_t crdvtyp = 0;       // device type 1 to 13
    ZMStrBuffer<40> frmid;     // form given to the spooler
    int16_t copy = 0;          // copies; 0 when not given
    int16_t cndopt = 0;        // 1: every print column takes two cells
    ZMStrBuffer<40> spoolerProgram;
    ZMStrBuffer<30> copiesOption;
    ZMStrBuffer<30> formOption;
    ZMStrBuffer<20> spareOptions;
    ZMStrBuffer<40> SpoolOpts;     // options for the spooler, split from the device name
    ZMStrBuffer<40> nonSpoolOpts;  // other options ("OUTFMT="), split from the device name
    // The bus report channel's handle once opened (1000), -1 when it could not be opened.
    int32_t openStatus = -1;
    int16_t nLinesPPage = 0;   // 0: the report layout's page length
    int16_t nCharsPerLine = 0; // 0: the report layout's page width
    char autosize = 0;
    // The output format: 0 plain lines with line control, 1 delimited, 2 XML. A bus report's
    // header carries it as decimal text.
    int32_t outputMode = 0;
    uint8_t delimiter[5] = {','};  // 1 to 4 bytes and a NUL
    int32_t delimiterLength = 1;
    uint8_t lineTerminator[2] = {'\n'};
    int32_t lineTerminatorLength = 1;
    // The output buffer of delimited and XML output (64,000 bytes while allocated) and its bytes.
    std::unique_ptr<uint8_t[]> outputBuffer;
    int32_t bufferedBytes = 0;
    int32_t trimOnce = 0, keepNoChar = 0;
    XmlState xml;
    int32_t xmlCdata = 0, xmlCdataIfNeeded = 1;
    char xmlEncoding[33] = {};
    int32_t xmlAttrMode = 1;
    int32_t ownerLevel = -1;
    // The kind of function that opened it, noted with ownerLevel: 'R' a report function, 'U' an
    // update function (a call of a "GR" or "GD" function conflicts with it).
    int32_t ownerKind = 0;
    int32_t terminalTouched = 0;
    int32_t resumeFlag = 0;
    char xslStylesheet[253] = {};
    char xslOutputName[253] = {};
    // The errno of the last failed open (0 when none), and the path that was opened (never cut).
    int32_t sysError = 0;
    std::string openedPath;
    // The report options came from a bus peer: names stay below the print directory.
    bool peerOptions = false;
};

// What setrdv reads of the function definition.
struct ReportDefinition {
    char deviceType = 0;       // "1" to "9", ":" 10, ";" 11, "<" 12, "=" 13; 0 none
    std::string deviceName;
    std::string form;
    int copies = 0;
    int cndopt = 0;            // 2 sets the record's cndopt
    std::string autosize;
    int charsPerLine = 0, linesPerPage = 0;
    std::string xslStylesheet, xslOutputName, xmlEncoding;
    char xmlTextLetter = 0;    // "B", "C", "D", else
    char xmlAttrDigit = 0;     // "1", "3", else
};
// The report device settings of a function definition, two texts of 60 characters in fixed
// columns (counted from 1; a text shorter than its columns reads as blanks; text pieces are
// trimmed of trailing blanks, a blank number is 0):
//
//   | text | columns | setting                                                            |
//   |------|---------|--------------------------------------------------------------------|
//   | 1    | 1       | device type character ("1"-"9", ":", ";", "<", "="; blank none)    |
//   | 1    | 2-41    | device name, with ":" options as the device types take them        |
//   | 1    | 42-49   | form                                                               |
//   | 1    | 50-52   | copies                                                             |
//   | 1    | 53      | "2": every print column takes two cells                            |
//   | 1    | 54      | autosize letter                                                    |
//   | 1    | 55-57   | characters per line (0: the report layout's page width)            |
//   | 1    | 58-60   | lines per page (0: the report layout's page length)                |
//   | 2    | 1       | "Y": the function takes report options from @RPTOPT                |
//   | 2    | 2       | XML text letter ("B", "C", "D")                                    |
//   | 2    | 3       | XML attribute-mode digit ("1", "3")                                |
//   | 2    | 4-35    | XML encoding                                                       |
struct ReportDefinitionSettings {
    ReportDefinition definition;
    bool optionsFromRptopt = false;
};
// The device-related state of the session beside its record.
struct ReportDeviceSession {
    // The spooler settings the terminal set-up saved; repDevReset copies them into the record.
    ZMStrBuffer<40> savedSpooler;
    ZMStrBuffer<30> savedCopies;
    ZMStrBuffer<30> savedForm;
    bool outputStarted = false;  // 0 after syspopn, 1 after the first write
    // The logical printers LP0 to LP9 (device type and name each) and the default printer.
    struct Printer {
        int32_t type = 0;
        ZMStrBuffer<40> name;
    } printers[10];
    int32_t defaultPrinter = 0;
    bool optionsFromRptopt = false;   // the running function takes report options from @RPTOPT
    bool reportOptionsGiven = false;  // repSetup applied @RPTOPT
    int16_t repStatus = 0;            // the last device write's result or the spooler's status
    // The device settings of the function being loaded (repTakeDefinition).
    ReportDefinitionSettings definition;
    // @RPTOPT was assigned by a bus peer's request (its system-variable text): repSetup marks
    // the device's options as the peer's (peerOptions) and clears this.
    bool rptoptFromPeer = false;
};

// The calling thread's report device record and its session state.
ReportDevice& sessionReportDevice();
ReportDeviceSession& reportDeviceSession();

// SET_RPTOPT: the device name and device type (`option`) for the next report device open. Types
// 11 and 13 take `text3` as the stylesheet and `text4` (null: none) as the output name; the name
// is split into its parts; a type 5 device whose name begins with "CRT" keeps no output name,
// and a type 13 device without `text4` takes the device name as it.
void repSetDeviceFromLogic(const char* name, int nameLength, int option, const char* text3, const char* text4);

// Empties the record (capacities kept, ownerLevel -1). With clearSaved the saved spooler
// settings are emptied too; otherwise they are copied into the record.
void repDevReset(ReportDevice& device, bool clearSaved);

// Cuts a device name `name` (length `length`) of type `type` at its first ":": for types 1 to 3
// what follows goes to `spoolOpts`, or after "::" to `nonSpoolOpts`; for other types to
// `nonSpoolOpts` (type 4 keeps the whole name as its name part). Either output may be null.
// Answers the length of the name part.
int splitDevName(int type, const char* name, int length, ZMStr* spoolOpts, ZMStr* nonSpoolOpts);

// The logical device name `name` (case ignored): its code (0 to 9 a logical printer, 10 and up
// the device type + 10), or -1 when it is none.
int repLogicalDevice(const char* name, int length);

// Applies a report-options text (@RPTOPT) to the record and the function option bits 232 to
// 239 of `bits` (null: none): comma-separated fields when a comma stands among the first four
// characters, else fixed columns. Sets reportOptionsGiven.
void repApplyOptions(ReportDevice& device, const char* text, int length, uint8_t* bits);
// repSetup: applies @RPTOPT when the running function takes report options from it and it is
// not empty, then empties it.
void repSetup();

// Sets the device from the function definition (options from @RPTOPT win when given).
void setrdv(ReportDevice& device, const ReportDefinition& definition);

// Reads the two texts into *out. Answers 0, or -1 (*out untouched) when a text is longer than
// 60 characters, the type character is none of the above, or a number column holds other than
// digits and blanks.
int repParseDefinition(const std::string& settings1, const std::string& settings2, ReportDefinitionSettings* out);
// The settings of the function being loaded (the function loader's device settings): parsed
// into the session, which keeps them for repLoadDefinition. 0, or -1 as repParseDefinition.
int repTakeDefinition(const std::string& settings1, const std::string& settings2);
// The function loader's report definition step: the session takes the function's option for
// report options from @RPTOPT, and the device is set from the kept definition (setrdv).
void repLoadDefinition();

// Reads the XSL and XML settings of the definition (keepGiven: values already set stay).
void repReadXslSettings(ReportDevice& device, const ReportDefinition& definition, bool keepGiven);

// Opens the device by its type; answers the handle (also the session's report handle), or a
// negative value: then the record's sizes, output mode and options are cleared, its name emptied
// and sysError holds the errno. Nothing is reported here (the report open reports error 140).
int syspopn(ReportDevice& device);
// The path a file device of types 2, 8, 9 and 13 opens: below the print directory for 2, 8 and 13
// (and 9 for a peer's options) unless the name begins with "/". Empty, with the errno in *error,
// when a peer's name is absolute or holds a ".." part.
std::string repFilePath(const ReportDevice& device, int* error);
// The device side of the report open: parses nonSpoolOpts (parseOpt2) and opens the device. On
// failure @SYSERR holds the errno in four digits ("0002" for ENOENT) and error 140 is reported
// once, with the name the device had, " - " and @SYSERR. 0 opened, 1 failed.
int repDeviceOpen(ReportDevice& device);
// Closes the device; a spooled file then runs the spooler, whose status becomes repStatus. A file's
// writes are gathered 64 KiB at a time: a write that fails shows at the write that sends them, or
// here (repStatus -1, and no spooler runs on a file whose end is missing).
void syspcls(ReportDevice& device);
// 1 when the session's report handle is not negative.
int repIsOpen();

// The spooler command for `file` as its argument vector: the spooler program's words, the copies
// argument, the form argument, the words of SpoolOpts and the file.
std::vector<std::string> spcmnd(const ReportDevice& device, const std::string& file);
// Runs an argument vector (no shell); the program's exit code, or -1 when it cannot start or
// does not exit normally.
int repRunProgram(const std::vector<std::string>& argv);

// Parses nonSpoolOpts' "OUTFMT=": "D" delimited output with its delimiter, "X"/"x" XML output
// with its option letters, anything else plain output.
void parseOpt2(ReportDevice& device);
// The XML option letters (case ignored): "a", "e", "s", "z" set, "i" clears indentation.
void xmlOpts(XmlState& state, const char* text, int length);
// 0 when `text` can be written unchanged in XML, 1 when it holds "&", "<", ">", '"' or "'" that
// does not start one of the five predefined entity references.
int xmlNeedsEscape(const char* text, int length);

// Writes bytes to a handle: 999 the server printer (none yet: -1), else the terminal and report
// write. -1 when no device is open.
int repDevWrite(int handle, const uint8_t* data, int length);

// The page engine's device writes to the session's report handle: the bus channel gets one record
// (line control 0, the blank-line count); other devices `blankLines` line terminators (plain
// output), then the data. Answers the device's result, -1 when no device is open. A test may
// install a sink on its thread that takes the writes instead of the device.
struct ReportSink {
    virtual ~ReportSink() = default;
    virtual int write(const ReportDevice& device, const uint8_t* text, int length, int blankLines) = 0;
    virtual int formFeed(const ReportDevice& device) = 0;
};
void setReportSink(ReportSink* sink);
int repWrite(const ReportDevice& device, const uint8_t* text, int length, int blankLines);
// Ends a page: the bus channel gets an empty record with line control 255; a screen report of a
// GUI session skips the eject before anything was written; plain output writes a form feed.
int repFormFeed(const ReportDevice& device);
// The same on the open device, past any sink (a sink that records and forwards calls these).
int repWriteDevice(const ReportDevice& device, const uint8_t* text, int length, int blankLines);
int repFormFeedDevice(const ReportDevice& device);
