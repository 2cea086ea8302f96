// The table of GUI hint numbers: for every number its trace name, the lowest negotiated protocol
// revision at which it is sent, the gui trace level from which it is traced, and the family of
// its payload builder (the layout of its arguments, gui_hints.h). One constexpr table, so that a
// number computed at run time meets the same rules as a constant.
//
// Hint frame on the wire (all numbers big-endian):
//   | offset | size | field                                                                    |
//   |--------|------|--------------------------------------------------------------------------|
//   | 0      | 1    | 0x1B                                                                     |
//   | 1      | 1    | 0x7B "{", or the one character of ".vm.private.hintPrefix"              |
//   | 2      | 1    | 0x21 "!"                                                                 |
//   | 3      | 2    | length of the whole frame, offset 0 to the end of the payload (6..30,000)|
//   | 5      | 1    | hint number (92 leaves as 80)                                            |
//   | 6      | n    | payload, laid out by the hint's builder                                  |
#pragma once

#include <stdint.h>

#include "kernel/base/neighbours.h"

// Payload families: hints of one family take the same arguments (GuiHintArgs, gui_hints.h).
enum class HintFamily : uint8_t {
    Bad,           // no payload builder: refused as a bad hint number
    Empty,         // no payload
    Startup,       // GH_STARTUP
    Closedown,     // GH_CLOSEDOWN
    Message,       // GH_UMSG, GH_MSG, GH_HMSG, GH_EMSG
    Flush,         // GH_FLUSH
    Byte,          // byte n0
    Text1,         // text1
    Text2,         // text2 (69 also "not at revision 19")
    Number16,      // number16 n0
    ScreenEnd,     // GH_FLD_END, GH_LS_END (LS number, update mode)
    LsUpdate,      // GH_LS_UPDATE
    ClearLs,       // four number16
    LsUpdateGated, // no payload, not sent in LS-update mode (32, 33)
    ModeChange,    // GH_MODE_CHANGE
    StatusLine,    // GH_STATLINE_TEXT
    FunctionName,  // GH_FUNCT_NAME
    ReportScreen,  // GH_REP_SCREEN
    ReportPrinter, // GH_REP_PRINTER
    ReportState,   // GH_REP_END, _PAGE, _SUSPEND, _RESUME: only with a report on the client
    TraceText,     // GH_TRACE
    FieldData,     // GH_FLD_DATA
    QueryYesNo,    // GH_QUERY_Y_N_CAN
    Prompt,        // GH_PROMPT
    ResizeWindow,  // GH_RESIZE_WIN
    LockMessage,   // GH_LOCK_MESSAGE
    WidgetManip,   // GH_WIDGET_MANIP
    StreamOpen,    // GH_STREAM_OPEN
    StreamName,    // GH_DELETE_STREAM_FILE
    WriteStream,   // GH_WRITE_STREAM
    ModelImport,   // GH_TM_CLIENT_IMPORT, GH_TM_CLIENT_LARGE_IMPORT: number16 length, bytes
    Generic,       // GH_GENERIC_PROTOCOL
    SystemAttrs,   // GH_SYS_ATR
    FieldAttrs,    // GH_FIELD_ATTRS
    AboutInfo,     // GH_ABOUT_INFO
    WpxComplete,   // GH_WPX_TRANSACTION_COMPLETE
    ClearData,     // GH_CLEAR_DATA: never sent
    Dde,           // DDE hints, gated at 15 with the "discarded" trace
    ClientExecute, // GH_CLIENT_EXECUTE
    AboutEntries,  // GH_EXTENDED_ABOUT_BOX_INFO
    Builder,       // a payload built by another module (the builder's bytes, gui_hints.h)
};

struct HintInfo {
    const char* name;   // trace name, without "GH_"
    int16_t revision;   // lowest negotiated revision that sends it; 0 none; -1 never
    uint8_t traceLevel; // gui level from which it is traced
    HintFamily family;
};

inline constexpr int kHintCount = 95;  // numbers 0..94; 95 and above are bad

namespace hint_table_detail {
using F = HintFamily;
inline constexpr HintInfo kBadEntry{">>>bad hint #<<<", 0, 0, F::Bad};
inline constexpr HintInfo kHints[kHintCount] = {
    /* 0*/ {">>>bad hint #<<<", 0, 0, F::Bad},
    /* 1*/ {"STARTUP", 0, 1, F::Startup},
    /* 2*/ {"CLOSEDOWN", 0, 1, F::Closedown},
    /* 3*/ {"UMSG", 0, 4, F::Message},
    /* 4*/ {"MSG", 0, 4, F::Message},
    /* 5*/ {"HMSG", 0, 4, F::Message},
    /* 6*/ {"EMSG", 0, 4, F::Message},
    /* 7*/ {"FNKEY_DEFINE", 0, 9, F::Builder},
    /* 8*/ {"FLD_DEFINE", 0, 3, F::Builder},
    /* 9*/ {"FLD_END", 0, 3, F::ScreenEnd},
    /*10*/ {"FORMAT", 0, 8, F::Builder},
    /*11*/ {">>>DIS_FLD<<<", 0, 0, F::Bad},
    /*12*/ {">>>ENA_FLD<<<", 0, 0, F::Bad},
    /*13*/ {"DIS_BTAB", 0, 0, F::Byte},
    /*14*/ {"ENA_BTAB", 0, 0, F::Byte},
    /*15*/ {"GRAPHICS", 0, 8, F::Builder},
    /*16*/ {"INPUT", 0, 3, F::Empty},
    /*17*/ {"SYS_ATR", 0, 9, F::SystemAttrs},
    /*18*/ {"FLDMOVE_FAIL", 0, 4, F::Text1},
    /*19*/ {"PROMPT", 0, 4, F::Prompt},
    /*20*/ {"FLUSH", 0, 5, F::Flush},
    /*21*/ {"REP_SCREEN", 0, 4, F::ReportScreen},
    /*22*/ {"REP_PRINTER", 0, 4, F::ReportPrinter},
    /*23*/ {"REP_END", 0, 4, F::ReportState},
    /*24*/ {"REP_PAGE", 0, 5, F::ReportState},
    /*25*/ {"REP_SUSPEND", 0, 5, F::ReportState},
    /*26*/ {"REP_RESUME", 0, 5, F::ReportState},
    /*27*/ {"LS_START", 0, 3, F::Builder},
    /*28*/ {"LS_END", 0, 3, F::ScreenEnd},
    /*29*/ {"FUNCT_NAME", 0, 1, F::FunctionName},
    /*30*/ {"MODE_CHANGE", 0, 9, F::ModeChange},
    /*31*/ {"CLEAR_SCREEN", 0, 8, F::Empty},
    /*32*/ {"EXPAND_MODE", 0, 9, F::LsUpdateGated},
    /*33*/ {"CONTRACT_MODE", 0, 9, F::LsUpdateGated},
    /*34*/ {"STATLINE_TEXT", 0, 8, F::StatusLine},
    /*35*/ {"LS_UPDATE", 0, 3, F::LsUpdate},
    /*36*/ {"FLD_VISIT", 0, 7, F::Builder},
    /*37*/ {"CLEAR_DATA", -1, 10, F::ClearData},
    /*38*/ {"START_SYSTEM", 0, 3, F::Empty},
    /*39*/ {"END_SYSTEM", 0, 3, F::Empty},
    /*40*/ {"HIDE_WINDOW", 0, 0, F::Bad},
    /*41*/ {"SHOW_WINDOW", 0, 0, F::Bad},
    /*42*/ {"HELP_FILENAME", 0, 8, F::Text1},
    /*43*/ {"FIELD_ATTRS", 0, 9, F::FieldAttrs},
    /*44*/ {"BITMAP_NAME", 0, 8, F::Builder},
    /*45*/ {"BITMAP_LABEL", 0, 8, F::Builder},
    /*46*/ {">>bad<<", 0, 0, F::Bad},
    /*47*/ {">>bad<<", 0, 0, F::Bad},
    /*48*/ {"ABOUT_INFO", 0, 9, F::AboutInfo},
    /*49*/ {"SYSTEM_LOCAL", 0, 8, F::Text2},
    /*50*/ {"QUERY_Y_N_CAN", 0, 8, F::QueryYesNo},
    /*51*/ {"FLD_DEFINE2", 8, 8, F::Bad},
    /*52*/ {"FLD_DATA", 8, 8, F::FieldData},
    /*53*/ {"LIST_SEL_FLD_DEF", 11, 8, F::Bad},
    /*54*/ {"LIST_SEL_DATA", 11, 9, F::Builder},
    /*55*/ {"RADIOGROUP_DATA", 12, 9, F::Builder},
    /*56*/ {"STREAM_OPEN", 14, 4, F::StreamOpen},
    /*57*/ {"STREAM_CLOSE", 14, 4, F::Empty},
    /*58*/ {"WRITE_STREAM", 14, 9, F::WriteStream},
    /*59*/ {"READ_STREAM", 14, 9, F::Number16},
    /*60*/ {"DELETE_STREAM_FILE", 14, 4, F::StreamName},
    /*61*/ {"STREAM_STATUS", 14, 8, F::Empty},
    /*62*/ {"WIDGET_MANIP", 14, 4, F::WidgetManip},
    /*63*/ {"DDE_DEFINE_SRV_TOPIC", 15, 4, F::Dde},
    /*64*/ {"DDE_SET_SRV_TOPIC_DATA", 15, 8, F::Dde},
    /*65*/ {"DDE_REQ_ITEM_DATA", 15, 8, F::Dde},
    /*66*/ {"DDE_POKE_ITEM_DATA", 15, 8, F::Dde},
    /*67*/ {"DDE_EXEC_COMMAND", 15, 7, F::Dde},
    /*68*/ {"DDE_GET_LAST_ERROR", 0, 9, F::Empty},
    /*69*/ {"REQUEST_LOGIN_INFO", 17, 8, F::Text2},
    /*70*/ {"EXECUTE_DLL", 0, 8, F::Builder},
    /*71*/ {"INVOKE_DLL", 0, 8, F::Builder},
    /*72*/ {"RESIZE_WIN", 25, 5, F::ResizeWindow},
    /*73*/ {"LOCK MESSAGE", 25, 8, F::LockMessage},
    /*74*/ {"CLEAR LS", 25, 3, F::ClearLs},
    /*75*/ {"CHANGE LOCALE", 0, 0, F::Bad},
    /*76*/ {"CLIENT EXECUTE", 28, 8, F::ClientExecute},
    /*77*/ {"EXTENDED ABOUT BOX INFO", 28, 8, F::AboutEntries},
    /*78*/ {">>bad<<", 0, 0, F::Bad},
    /*79*/ {"PROPERTY_HINT", 40, 5, F::Builder},
    /*80*/ {"INVOKE_METHOD", 53, 8, F::Builder},
    /*81*/ {"EVENT_DEFINITION", 53, 8, F::Builder},
    /*82*/ {"EVENT_RESPONSE", 0, 8, F::Builder},
    /*83*/ {"STILL_BUSY", 68, 8, F::Empty},
    /*84*/ {"TRACE", 0, 8, F::TraceText},
    /*85*/ {"TM_CLIENT_END_EXPORT", 0, 8, F::Empty},
    /*86*/ {"TM_CLIENT_IMPORT", 0, 8, F::ModelImport},
    /*87*/ {"TM_CLIENT_LARGE_IMPORT", 0, 8, F::ModelImport},
    /*88*/ {"TM_CLIENT_LARGE_IMPORT_END", 0, 8, F::Empty},
    /*89*/ {"NEXT_PACKET", 0, 8, F::Empty},
    /*90*/ {"GENERIC_PROTOCOL", 0, 8, F::Generic},
    /*91*/ {"REQUEST_COLUMN_SORT_INFO", 0, 8, F::Empty},
    /*92*/ {"GH_INVOKE_SUBSCRIBE_METHOD", 0, 8, F::Builder},
    /*93*/ {"WPX_TRANSACTION_COMPLETE", 0, 8, F::WpxComplete},
    /*94*/ {"MFC_WPX_TRANSACTION_COMPLETE", 0, 8, F::Empty},
};
}  // namespace hint_table_detail

// The entry of `number`; numbers outside 0..94 get the bad entry.
constexpr const HintInfo& hintInfo(int number) {
    return number >= 0 && number < kHintCount ? hint_table_detail::kHints[number]
                                              : hint_table_detail::kBadEntry;
}

// Hint numbers. The ones of kernel/base/neighbours.h are checked against the table below.
enum : int {
    GH_STARTUP = 1, GH_CLOSEDOWN = 2, GH_FNKEY_DEFINE = 7, GH_FLD_DEFINE = 8, GH_FLD_END = 9,
    GH_FORMAT = 10, GH_DIS_BTAB = 13, GH_ENA_BTAB = 14, GH_GRAPHICS = 15, GH_INPUT = 16,
    GH_FLDMOVE_FAIL = 18, GH_PROMPT = 19, GH_REP_SCREEN = 21,
    GH_REP_PRINTER = 22, GH_REP_END = 23, GH_REP_PAGE = 24, GH_LS_START = 27, GH_LS_END = 28,
    GH_FUNCT_NAME = 29, GH_EXPAND_MODE = 32,
    GH_CONTRACT_MODE = 33, GH_LS_UPDATE = 35, GH_FLD_VISIT = 36,
    GH_CLEAR_DATA = 37, GH_START_SYSTEM = 38, GH_END_SYSTEM = 39, GH_HELP_FILENAME = 42,
    GH_FIELD_ATTRS = 43, GH_BITMAP_NAME = 44, GH_BITMAP_LABEL = 45, GH_ABOUT_INFO = 48,
    GH_SYSTEM_LOCAL = 49, GH_QUERY_Y_N_CAN = 50, GH_FLD_DEFINE2 = 51, GH_FLD_DATA = 52,
    GH_LIST_SEL_FLD_DEF = 53, GH_LIST_SEL_DATA = 54, GH_RADIOGROUP_DATA = 55,
    GH_STREAM_OPEN = 56, GH_STREAM_CLOSE = 57, GH_WRITE_STREAM = 58, GH_READ_STREAM = 59,
    GH_DELETE_STREAM_FILE = 60, GH_STREAM_STATUS = 61, GH_WIDGET_MANIP = 62,
    GH_DDE_DEFINE_SRV_TOPIC = 63, GH_DDE_SET_SRV_TOPIC_DATA = 64, GH_DDE_REQ_ITEM_DATA = 65,
    GH_DDE_POKE_ITEM_DATA = 66, GH_DDE_EXEC_COMMAND = 67, GH_DDE_GET_LAST_ERROR = 68,
    GH_REQUEST_LOGIN_INFO = 69, GH_EXECUTE_DLL = 70, GH_INVOKE_DLL = 71, GH_RESIZE_WIN = 72,
    GH_LOCK_MESSAGE = 73, GH_CLEAR_LS = 74, GH_CLIENT_EXECUTE = 76,
    GH_EXTENDED_ABOUT_BOX_INFO = 77, GH_PROPERTY_HINT = 79, GH_INVOKE_METHOD = 80,
    GH_EVENT_DEFINITION = 81, GH_EVENT_RESPONSE = 82, GH_TM_CLIENT_END_EXPORT = 85,
    GH_TM_CLIENT_IMPORT = 86, GH_TM_CLIENT_LARGE_IMPORT = 87, GH_TM_CLIENT_LARGE_IMPORT_END = 88,
    GH_NEXT_PACKET = 89, GH_GENERIC_PROTOCOL = 90, GH_REQUEST_COLUMN_SORT_INFO = 91,
    GH_INVOKE_SUBSCRIBE_METHOD = 92, GH_WPX_TRANSACTION_COMPLETE = 93,
    GH_MFC_WPX_TRANSACTION_COMPLETE = 94,
};

static_assert(hintInfo(GH_TRACE).family == HintFamily::TraceText);
static_assert(hintInfo(GH_UMSG).family == HintFamily::Message &&
              hintInfo(GH_EMSG).family == HintFamily::Message);
static_assert(hintInfo(GH_FLUSH).family == HintFamily::Flush);
static_assert(hintInfo(GH_SYS_ATR).family == HintFamily::SystemAttrs);
static_assert(hintInfo(GH_REP_SUSPEND).family == HintFamily::ReportState &&
              hintInfo(GH_REP_RESUME).family == HintFamily::ReportState);
static_assert(hintInfo(GH_STILL_BUSY).revision == 68);
static_assert(hintInfo(GH_INVOKE_SUBSCRIBE_METHOD).family == HintFamily::Builder);
