// The telnet state machine, negotiation and the rings of a client connection.
#include "kernel/srck/terminal/telnet.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace telnet;

namespace {

// Decodes a client's bytes one at a time through a function pointer in TelnetState: the current
// routine handles its byte and, where needed, names the routine for the next one. TelnetRead fills
// the raw ring from the socket and drives that pointer. Data lands in the decoded ring, from which
// TelnetReadQue hands it out, while commands are answered on the spot through doSend. The local
// and remote tables record answers given, which keeps two sides from acknowledging each other for
// ever. TelnetInit must come first, since a fresh TelnetState has a null routine; TelnetNegotiate
// then reads until the terminal types are known or refused.
constexpr int io(int level) { return TR_AREA_IO * 16 + level; }
constexpr int kNegotiationMs = 5000;
constexpr int kStatusPiece = 41;

bool ioLevel(int level) { return TrLevels()[TR_AREA_IO] >= level; }

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* verbName(uint8_t verb) {
    switch (verb) {
        case WILL: return "WILL";
        case WONT: return "WONT";
        case DO: return "DO  ";
        case DONT: return "DONT";
        default: return "????";
    }
}

const char* optionName(uint8_t option) {
    switch (option) {
        case OPT_BINARY: return "BINARY";
        case OPT_ECHO: return "ECHO";
        case OPT_SGA: return "SUPPRESS-GO-AHEAD";
        case OPT_STATUS: return "STATUS";
        case OPT_TTYPE: return "TERMINAL-TYPE";
        case 31: return "NAWS";
        case 32: return "TERMINAL-SPEED";
        case 33: return "TOGGLE-FLOW-CONTROL";
        case 34: return "LINEMODE";
        case 35: return "X-DISPLAY-LOCATION";
        case OPT_ENVIRON: return "ENVIRON";
        case OPT_NEW_ENVIRON: return "NEW-ENVIRON";
        default: return "unknown";
    }
}

// Adding the ring size before the modulo keeps the result right once the writer has wrapped: write
// 10 and read 1000 give (10 - 1000 + 1024) % 1024 = 34.
int waiting(int write, int read) { return (write - read + kTelnetRing) % kTelnetRing; }

// Does not look for room. TelnetRead makes sure of one free slot before it passes on a byte, and
// no state routine stores more than one byte per call; a routine that stored two could make a full
// ring look empty.
void store(TelnetState* ts, uint8_t byte) {
    ts->decoded[ts->decodedWrite] = byte;
    ts->decodedWrite = (ts->decodedWrite + 1) % kTelnetRing;
}

void sendRequest(TelnetState* ts, uint8_t option) {
    const uint8_t bytes[] = {IAC, SB, option, SB_SEND, IAC, SE};
    doSend(ts, bytes, int(sizeof bytes));
}

// The routines of the state machine (the data state, BaseState, is public).
void TN_CRState(TelnetState* ts, uint8_t byte);
void TN_IACState(TelnetState* ts, uint8_t byte);
void TN_DoState(TelnetState* ts, uint8_t byte);
void TN_DontState(TelnetState* ts, uint8_t byte);
void TN_WillState(TelnetState* ts, uint8_t byte);
void TN_WontState(TelnetState* ts, uint8_t byte);
void TN_SBOptionState(TelnetState* ts, uint8_t byte);
void TN_SBCommandState(TelnetState* ts, uint8_t byte);
void TN_SBDataState(TelnetState* ts, uint8_t byte);
void TN_EnvVarState(TelnetState* ts, uint8_t byte);
void TN_SBIACState(TelnetState* ts, uint8_t byte);
void TN_SkipState(TelnetState* ts, uint8_t byte);
void TN_SkipIACState(TelnetState* ts, uint8_t byte);
void TN_StatusWillState(TelnetState* ts, uint8_t byte);
void TN_StatusDoState(TelnetState* ts, uint8_t byte);
void TN_StatusSBState(TelnetState* ts, uint8_t byte);
void TN_StatusSBSEState(TelnetState* ts, uint8_t byte);

void TN_CRState(TelnetState* ts, uint8_t byte) {
    // The state is set before the byte is passed on because BaseState may choose another: in CR CR
    // the second CR selects TN_CRState again, and a later assignment here would undo that. A NUL
    // after CR is padding and is dropped, while CR LF yields both 13 and 10.
    ts->state = BaseState;
    if (byte != 0) BaseState(ts, byte);
}

void TN_IACState(TelnetState* ts, uint8_t byte) {
    ts->state = BaseState;
    switch (byte) {
        case BRK:
        case IP:
            trace(io(1), "TN_IACState: BreakOccurred TRUE (IAC %s received)\n",
                  byte == BRK ? "BRK" : "IP");
            // A break command carries no data, so a 0 byte marks its place in the decoded ring.
            // Unlike a typed ^C it leaves breakTyped alone.
            ts->breakFlag = 1;
            store(ts, 0);
            break;
        case SB: ts->state = TN_SBOptionState; break;
        case WILL: ts->state = TN_WillState; break;
        case WONT: ts->state = TN_WontState; break;
        case DO: ts->state = TN_DoState; break;
        case DONT: ts->state = TN_DontState; break;
        // A doubled IAC is the escape for one data byte of 255.
        case IAC: store(ts, IAC); break;
        default: break;  // SE, NOP, DM, AO, AYT, EC, EL, GA
    }
}

// Sends `verb` for `option` unless `table` already holds it, and records it.
void answer(TelnetState* ts, uint8_t* table, uint8_t verb, uint8_t option) {
    // Staying silent when the verb is unchanged ends the exchange. A first DO ECHO finds 0 in the
    // table and gets WILL; a second one finds WILL and gets nothing. Replying to both could make
    // the two sides confirm each other without end.
    if (table[option] == verb) {
        trace(io(2), "Telnet Negotiation: %s %s (%d): No Reply sent\n", verbName(verb),
              optionName(option), option);
        return;
    }
    table[option] = verb;
    TelnetSendNeg(ts, verb, option, optionName(option));
}

void TN_DoState(TelnetState* ts, uint8_t option) {
    TelnetTraceNeg("RCVD", DO, option);
    const bool willing = option == OPT_BINARY || option == OPT_ECHO || option == OPT_SGA ||
                         option == OPT_STATUS;
    answer(ts, ts->local, willing ? WILL : WONT, option);
    ts->state = BaseState;
}

void TN_DontState(TelnetState* ts, uint8_t option) {
    TelnetTraceNeg("RCVD", DONT, option);
    // The entry of an option not yet answered is 0, not WONT, so a first DONT is still confirmed
    // with one WONT.
    answer(ts, ts->local, WONT, option);
    ts->state = BaseState;
}

// DO for an option whose subnegotiation this side starts: unless DO (or DO and SEND) is already
// recorded; true when the SEND is still to be made.
bool agreeToSubnegotiate(TelnetState* ts, uint8_t option) {
    uint8_t& entry = ts->remote[option];
    // TelnetNegotiate records DO for TERMINAL-TYPE and NEW-ENVIRON in advance, so the client's
    // WILL skips this block and goes straight to the SEND. A repeated WILL then finds
    // kRemoteDoAndSend and does nothing, until a WONT puts DONT in the entry and lets the exchange
    // start afresh.
    if (entry != DO && entry != kRemoteDoAndSend) {
        entry = DO;
        TelnetSendNeg(ts, DO, option, optionName(option));
    }
    if (entry == kRemoteDoAndSend) return false;
    entry = kRemoteDoAndSend;
    return true;
}

void sendEnvironRequest(TelnetState* ts, uint8_t option) {
    sendRequest(ts, option);
    uint8_t bytes[64];
    int n = 0;
    auto put = [&](const char* text) {
        for (const char* p = text; *p; ++p) bytes[n++] = uint8_t(*p);
    };
    // The second request names the variables wanted. The last two type codes stand without a name,
    // which asks for the client's default variables of those kinds. With 4 bytes of header, 29 of
    // list and 2 of trailer it takes 35 of the 64 bytes; put() does not check the space, so longer
    // names need a larger buffer.
    bytes[n++] = IAC;
    bytes[n++] = SB;
    bytes[n++] = option;
    bytes[n++] = SB_SEND;
    bytes[n++] = ENV_VAR;
    put("SYSTEMTYPE");
    bytes[n++] = ENV_USERVAR;
    put("ZANPATH");
    bytes[n++] = ENV_USERVAR;
    put("ZANDATA");
    bytes[n++] = ts->reversedEnv ? 1 : 0;
    bytes[n++] = ENV_USERVAR;
    bytes[n++] = IAC;
    bytes[n++] = SE;
    doSend(ts, bytes, n);
}

void TN_WillState(TelnetState* ts, uint8_t option) {
    TelnetTraceNeg("RCVD", WILL, option);
    ts->state = BaseState;
    switch (option) {
        case OPT_BINARY: answer(ts, ts->remote, ts->binaryMode ? DO : DONT, option); break;
        case OPT_ECHO: answer(ts, ts->remote, DO, option); break;
        case OPT_STATUS: {
            // STATUS stays at plain DO and has no mark for a request already made, so a repeated
            // WILL STATUS brings another SEND.
            if (ts->remote[option] != DO) answer(ts, ts->remote, DO, option);
            sendRequest(ts, option);
            break;
        }
        case OPT_TTYPE:
            if (agreeToSubnegotiate(ts, option)) sendRequest(ts, option);
            break;
        case OPT_ENVIRON:
        case OPT_NEW_ENVIRON:
            if (agreeToSubnegotiate(ts, option)) sendEnvironRequest(ts, option);
            break;
        default: answer(ts, ts->remote, DONT, option); break;
    }
}

void TN_WontState(TelnetState* ts, uint8_t option) {
    TelnetTraceNeg("RCVD", WONT, option);
    ts->state = BaseState;
    if (option == OPT_BINARY) ts->binaryMode = 0;
    // A client that refuses NEW-ENVIRON is offered the older ENVIRON, provided neither table has
    // an entry for it yet.
    if (option == OPT_NEW_ENVIRON && ts->local[OPT_ENVIRON] == 0 && ts->remote[OPT_ENVIRON] == 0)
        TelnetSendNeg(ts, DO, OPT_ENVIRON, optionName(OPT_ENVIRON));
    // For TERMINAL-TYPE the DONT recorded here is also what negotiationDone looks for, so a
    // refusal ends the wait in TelnetNegotiate.
    answer(ts, ts->remote, DONT, option);
}

void TN_SBOptionState(TelnetState* ts, uint8_t option) {
    ts->sbOption = option;
    // returnState is where TN_SkipIACState resumes when the IAC it follows was not the start of
    // IAC SE. It begins as the skip state, so the rest of an unhandled option is passed over up to
    // its end.
    ts->returnState = TN_SkipState;
    switch (option) {
        case OPT_TTYPE:
            // TN_SBDataState appends to this string, so the previous type has to be emptied first.
            ts->currentType[0] = '\0';
            ts->state = TN_SBCommandState;
            break;
        case OPT_STATUS:
        case OPT_ENVIRON:
        case OPT_NEW_ENVIRON: ts->state = TN_SBCommandState; break;
        default: ts->state = TN_SkipState; break;
    }
}

bool environOption(uint8_t option) { return option == OPT_ENVIRON || option == OPT_NEW_ENVIRON; }

void TN_SBCommandState(TelnetState* ts, uint8_t command) {
    switch (command) {
        case SB_IS:
            // IS brings a complete list and starts the buffer again; INFO leaves envLength alone,
            // so its items are added behind those already held.
            if (environOption(ts->sbOption)) ts->envLength = 0;
            ts->state = ts->returnState = TN_SBDataState;
            break;
        case SB_SEND:
            // The reply goes out as soon as the SEND code is read. What follows up to IAC SE is
            // skipped, including any list of names.
            TelnetSendReply(ts);
            ts->state = ts->returnState = TN_SkipState;
            break;
        case SB_INFO: ts->state = ts->returnState = TN_SBDataState; break;
        default: ts->state = TN_SkipState; break;
    }
}

void TN_SBDataState(TelnetState* ts, uint8_t byte) {
    switch (ts->sbOption) {
        case OPT_TTYPE: {
            if (byte == IAC) {
                trace(io(2), "Telnet Negotiation: terminal type '%s' received\n", ts->currentType);
                ts->state = TN_SBIACState;
                return;
            }
            const size_t n = strlen(ts->currentType);
            // Characters past the 40th are dropped, which leaves the 41st place for the NUL. The
            // string is ended again after each character because strlen finds the next position.
            if (n < size_t(kTelnetTypeLength)) {
                ts->currentType[n] = char(byte);
                ts->currentType[n + 1] = '\0';
            }
            ts->state = TN_SBDataState;
            return;
        }
        case OPT_ENVIRON:
        case OPT_NEW_ENVIRON:
            // A list opens with a variable, not with a value. A VALUE code in first place
            // therefore shows that the client has the two codes swapped, and the flag makes
            // TN_EnvVarState swap them back from here on.
            if (byte == ENV_VALUE) ts->reversedEnv = 1;
            if (byte == ENV_VAR || byte == ENV_VALUE || byte == ENV_USERVAR) {
                // Selects the item state only: the list's first item has begun.
                ts->envItemType = byte == ENV_USERVAR ? ENV_USERVAR : ENV_VAR;
                ts->state = TN_EnvVarState;
            } else {
                ts->state = byte == IAC ? TN_SBIACState : TN_SkipState;
            }
            return;
        case OPT_STATUS:
            trace(io(3), "Telnet Negotiation: STATUS data %d\n", byte);
            switch (byte) {
                case SB: ts->state = TN_StatusSBState; return;
                case WILL: ts->state = TN_StatusWillState; return;
                case DO: ts->state = TN_StatusDoState; return;
                case IAC: ts->state = TN_SBIACState; return;
                default: ts->state = TN_SkipState; return;
            }
        default: ts->state = TN_SkipState; return;
    }
}

void envAppend(TelnetState* ts, uint8_t byte) {
    if (ts->envLength < kTelnetEnvSize) ts->env[ts->envLength++] = char(byte);
}

// Ends the item being read (its NUL) and traces it.
void envEndItem(TelnetState* ts) {
    // Items are kept as NAME=VALUE with a NUL between them. VAR "A" VALUE "1" USERVAR "B" VALUE
    // "2" leaves "A=1", NUL, "B=2" and envLength 7. The last item gets its NUL from TN_SBIACState,
    // which does not count it.
    const bool afterValue = (ts->envItemType & 0x7F) == ENV_VALUE;
    const bool withNul = afterValue ? ts->envLength < kTelnetEnvSize
                                    : ts->envLength >= 1 && ts->envLength <= kTelnetEnvSize - 2;
    // The item begins after the previous NUL, so walking back to it finds the text to trace
    // without a separate start index.
    int start = ts->envLength;
    while (start > 0 && ts->env[start - 1] != '\0') --start;
    if (ts->envLength > start) {
        trace(io(2), "Telnet Negotiation: Env %sVariable: '%.*s'\n",
              ts->envItemType == ENV_USERVAR ? "User " : "", ts->envLength - start, ts->env + start);
    }
    if (withNul) envAppend(ts, 0);
}

void TN_EnvVarState(TelnetState* ts, uint8_t byte) {
    const bool escaped = (ts->envItemType & 0x80) != 0;
    // The swap comes before the switch so that the cases below can use the standard codes. An
    // escaped byte is literal text and must not be swapped. For a swapped client, 1 "A" 0 "1"
    // becomes "A=1".
    if (ts->reversedEnv && !escaped) {
        if (byte == ENV_VAR) byte = ENV_VALUE;
        else if (byte == ENV_VALUE) byte = ENV_VAR;
    }
    if (escaped) {
        // Clearing bit 7 restores the item type that was in force before the ESC, so a value stays
        // a value after an escaped character.
        ts->envItemType &= 0x7F;
        envAppend(ts, byte);
        return;
    }
    switch (byte) {
        case ENV_ESC: ts->envItemType |= 0x80; break;
        case ENV_VALUE:
            envAppend(ts, '=');
            ts->envItemType = ENV_VALUE;
            break;
        case ENV_VAR:
        case ENV_USERVAR:
            envEndItem(ts);
            ts->envItemType = byte;
            break;
        case IAC: ts->state = TN_SBIACState; break;
        default: envAppend(ts, byte); break;
    }
}

void endTerminalType(TelnetState* ts) {
    // A client marks the end of its list by sending the last type twice, so comparing with the
    // latest entry is enough. The count is tested first because an empty list has no entry to
    // compare with.
    const bool repeated =
        ts->typeCount > 0 && strcmp(ts->currentType, ts->types[ts->typeCount - 1]) == 0;
    if (repeated) {
        // Keeps the old value because the flag is set on the next line. It limits the extra
        // request, which brings the client back to its first type, to the moment the list becomes
        // complete; a list of one type is already there and needs none.
        const bool wasComplete = ts->typesComplete != 0;
        ts->typesComplete = 1;
        trace(io(2), "Telnet Negotiation: terminal type list complete (%d)\n", ts->typeCount);
        // A client that cycles through its list comes back to its first type.
        if (!wasComplete && strcmp(ts->currentType, ts->types[0]) != 0) sendRequest(ts, OPT_TTYPE);
        return;
    }
    // From the seventh type on, the last slot is overwritten and typeCount stays at 6.
    // types[typeCount - 1] thus still holds the latest type, and the repeat that ends the list is
    // still noticed.
    const int slot = ts->typeCount < kTelnetTypes ? ts->typeCount++ : kTelnetTypes - 1;
    memcpy(ts->types[slot], ts->currentType, sizeof ts->types[slot]);
    if (!ts->typesComplete) sendRequest(ts, OPT_TTYPE);
}

void TN_SBIACState(TelnetState* ts, uint8_t byte) {
    if (byte != SE) {
        // IAC followed by something other than SE does not end the subnegotiation; the byte is
        // handled as its data.
        TN_SBDataState(ts, byte);
        return;
    }
    ts->state = BaseState;
    if (ts->sbOption == OPT_TTYPE) {
        endTerminalType(ts);
    } else if (environOption(ts->sbOption)) {
        // Ends the text for readers that expect a C string. With all 1000 bytes in use the NUL
        // replaces the last one, since there is no place behind it.
        ts->env[ts->envLength < kTelnetEnvSize ? ts->envLength : kTelnetEnvSize - 1] = '\0';
        if (ioLevel(3)) {
            trace(io(3), "Telnet Negotiation: environment (%d bytes):\n", ts->envLength);
            TrDump(ts->env, ts->envLength, 1);
        }
    }
}

void TN_SkipState(TelnetState* ts, uint8_t byte) {
    if (byte == IAC) ts->state = TN_SkipIACState;
}

void TN_SkipIACState(TelnetState* ts, uint8_t byte) {
    // Until IAC SE has been seen the bytes still belong to the subnegotiation and must not reach
    // the decoded ring as typed data.
    ts->state = byte == SE ? BaseState : ts->returnState;
}

void TN_StatusWillState(TelnetState* ts, uint8_t option) {
    trace(io(3), "Telnet Negotiation: STATUS WILL %s (%d)\n", optionName(option), option);
    ts->state = TN_SBDataState;
}

void TN_StatusDoState(TelnetState* ts, uint8_t option) {
    trace(io(3), "Telnet Negotiation: STATUS DO %s (%d)\n", optionName(option), option);
    ts->state = TN_SBDataState;
}

void TN_StatusSBState(TelnetState* ts, uint8_t byte) {
    if (byte == SE) {
        ts->state = TN_StatusSBSEState;
        return;
    }
    trace(io(3), "Telnet Negotiation: STATUS SB %d\n", byte);
    ts->state = TN_SBDataState;
}

// Inside a STATUS list an SE that is data is doubled, so one SE decides nothing until the next
// byte is known. A second SE is traced as data; another byte belongs to the list again and goes to
// TN_SBDataState.
void TN_StatusSBSEState(TelnetState* ts, uint8_t byte) {
    if (byte == SE) {
        trace(io(3), "Telnet Negotiation: STATUS SB SE\n");
        ts->state = TN_StatusSBState;
        return;
    }
    TN_SBDataState(ts, byte);
}

// The environment is not waited for. Its reply may come later and is then decoded by ordinary
// reads.
bool negotiationDone(const TelnetState* ts) {
    return ts->typesComplete || ts->remote[OPT_TTYPE] == DONT;
}

}  // namespace

void BaseState(TelnetState* ts, uint8_t byte) {
    switch (byte) {
        // The ^C raises the break and also stays in the data, so the reader sees where it was
        // typed. TelnetRead's run copy stops at the byte values of this switch; a new case here
        // has to be added there too, or the copy would carry that byte past it.
        case 3:
            trace(io(1), "BaseState: BreakOccurred TRUE (^C received)\n");
            ts->breakFlag = 1;
            ts->breakTyped = 1;
            store(ts, 3);
            break;
        case 13:
            store(ts, 13);
            ts->state = TN_CRState;  // binary mode is never on for the client's side
            break;
        case IAC: ts->state = TN_IACState; break;
        default: store(ts, byte); break;
    }
}

void TelnetProcessByte(TelnetState* ts, uint8_t byte) { ts->state(ts, byte); }

void TelnetInit(TelnetState* ts, int socket, int readTimeout) {
    *ts = TelnetState{};
    ts->socket = socket;
    ts->readTimeout = readTimeout;
    ts->state = BaseState;
    ts->returnState = TN_SkipState;
}

void TelnetTraceNeg(const char* direction, uint8_t verb, uint8_t option) {
    trace(io(2), "Telnet Negotiation: %s %s %s (%d)\n", direction, verbName(verb),
          optionName(option), option);
}

int doSend(TelnetState* ts, const uint8_t* bytes, int length) {
    if (ioLevel(2)) {
        if (length == 3 && bytes[0] == IAC) {
            trace(io(2), "doSend: IAC %s %s (%d)\n", verbName(bytes[1]), optionName(bytes[2]),
                  bytes[2]);
        } else if (length >= 3 && bytes[0] == IAC && bytes[1] == SB) {
            trace(io(2), "doSend: IAC SB %s (%d), %d bytes\n", optionName(bytes[2]), bytes[2],
                  length);
        }
        TrDump(bytes, length, 0);
    }
    // A partial send counts as a failure, since half a command would leave the client's decoder
    // out of step.
    if (sockSend(ts->socket, bytes, length) != length) {
        char text[200];
        sockErrText(text, sizeof text);
        trace(io(1), "doSend: sockSend() error: %s\n", text);
        return -1;
    }
    return 0;
}

// Records nothing in the tables; callers that rely on an entry, such as answer() and
// TelnetNegotiate, set it themselves.
int TelnetSendNeg(TelnetState* ts, uint8_t verb, uint8_t option, const char* name) {
    trace(io(2), "TelnetSendNeg: %s %s (%d)\n", verbName(verb), name ? name : "", option);
    const uint8_t bytes[3] = {IAC, verb, option};
    return doSend(ts, bytes, 3);
}

void TelnetSendReply(TelnetState* ts) {
    uint8_t buffer[64];
    int n = 0;
    const uint8_t option = ts->sbOption;
    buffer[n++] = IAC;
    buffer[n++] = SB;
    buffer[n++] = option;
    buffer[n++] = SB_IS;
    if (option == OPT_STATUS) {
        // Sends a piece once it passes kStatusPiece. The first starts with 4 header bytes and goes
        // out at 42 with 19 pairs, later ones at 42 with 21. What is left is at most 40 bytes, so
        // IAC SE fits. The pieces form one subnegotiation because the connection is a byte stream,
        // so only the first has the header.
        auto pair = [&](uint8_t verb, int opt) {
            buffer[n++] = verb;
            buffer[n++] = uint8_t(opt);
            if (n > kStatusPiece) {
                doSend(ts, buffer, n);
                n = 0;
            }
        };
        for (int opt = 0; opt < 256; ++opt)
            if (ts->local[opt] == WILL) pair(WILL, opt);
        for (int opt = 0; opt < 256; ++opt)
            if (ts->remote[opt] == DO || ts->remote[opt] == kRemoteDoAndSend) pair(DO, opt);
    } else if (option == OPT_TTYPE) {
        for (const char* p = "VT220"; *p; ++p) buffer[n++] = uint8_t(*p);
    }
    buffer[n++] = IAC;
    buffer[n++] = SE;
    doSend(ts, buffer, n);
}

int TelnetQueueCount(const TelnetState* ts) { return waiting(ts->decodedWrite, ts->decodedRead); }

int TelnetReadQue(TelnetState* ts, void* buffer, int length, int* count) {
    int n = TelnetQueueCount(ts);
    if (length < n) n = length;
    if (n < 0) n = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // The waiting bytes may run over the end of the ring. With decodedRead 1000 and n 40, 24 come
    // from the end and 16 from the start, and decodedRead becomes 16.
    const int first = n < kTelnetRing - ts->decodedRead ? n : kTelnetRing - ts->decodedRead;
    memcpy(out, ts->decoded + ts->decodedRead, size_t(first));
    if (n > first) memcpy(out + first, ts->decoded, size_t(n - first));
    ts->decodedRead = (ts->decodedRead + n) % kTelnetRing;
    if (count) *count = n;
    return 0;
}

int TelnetRead(TelnetState* ts) {
    // Bytes held back by a full decoded ring are decoded first, without touching the socket, so a
    // caller is not kept waiting for input that is already here.
    if (waiting(ts->rawWrite, ts->rawRead) == 0) {
        // The setters return the former time-outs, which are put back straight after the receive
        // so that other users of the socket layer keep theirs.
        const int previousFirst = sockSetFirstTimeout(ts->readTimeout);
        const int previousChunk = sockSetChunkTimeout(-1);
        // One receive fills one unbroken stretch up to the end of the ring. The cap matters when
        // rawWrite is 0: 1024 bytes would wrap it back to 0, equal to rawRead, and the full ring
        // would count as empty.
        int room = kTelnetRing - ts->rawWrite;
        if (room > kTelnetRing - 1) room = kTelnetRing - 1;
        const int n = sockRecv(ts->socket, ts->raw + ts->rawWrite, room);
        sockSetFirstTimeout(previousFirst);
        sockSetChunkTimeout(previousChunk);
        trace(io(9), "TelnetRead: sockRecv %d of %d\n", n, room);
        if (n == 0) return -2;
        if (n < 0) return -1;
        if (ioLevel(10) && sockGetNoDump()) trace(io(10), "TelnetRead: (%d bytes not shown)\n", n);
        ts->rawWrite = (ts->rawWrite + n) % kTelnetRing;
    }
    const bool byteLines = ioLevel(10) && !sockGetNoDump();
    // Each byte goes to the state routine; a run of plain data in the data state is copied whole.
    while (ts->rawRead != ts->rawWrite && (ts->decodedWrite + 1) % kTelnetRing != ts->decodedRead) {
        // The run copy is left out while bytes are being traced, because it would bypass the trace
        // line for each byte.
        if (ts->state == BaseState && !byteLines) {
            const int rawRun = ts->rawWrite > ts->rawRead ? ts->rawWrite - ts->rawRead : kTelnetRing - ts->rawRead;
            const int free = kTelnetRing - 1 - TelnetQueueCount(ts);
            const int room = free < kTelnetRing - ts->decodedWrite ? free : kTelnetRing - ts->decodedWrite;
            // At least 1, as the loop condition guarantees a raw byte and a free slot. Neither
            // ring is crossed at its end within one copy; the next turn takes the remainder.
            const int limit = rawRun < room ? rawRun : room;
            const uint8_t* from = ts->raw + ts->rawRead;
            int n = 0;
            while (n < limit && from[n] != 3 && from[n] != 13 && from[n] != IAC) ++n;
            // A count of 0 means that the next byte is ^C, CR or IAC, which falls through to the
            // single step below. For "ab" CR, two bytes are copied and the CR then goes to
            // BaseState.
            if (n > 0) {
                memcpy(ts->decoded + ts->decodedWrite, from, size_t(n));
                ts->decodedWrite = (ts->decodedWrite + n) % kTelnetRing;
                ts->rawRead = (ts->rawRead + n) % kTelnetRing;
                continue;
            }
        }
        const uint8_t byte = ts->raw[ts->rawRead];
        ts->rawRead = (ts->rawRead + 1) % kTelnetRing;
        if (byteLines) trace(io(10), "TelnetRead: byte 0x%02x\n", byte);
        ts->state(ts, byte);
    }
    // The loop leaves bytes behind only when the decoded ring is full, so these lines show what
    // waits for the session to read.
    if (ioLevel(4) && !sockGetNoDump()) {
        for (int i = 0, n = waiting(ts->rawWrite, ts->rawRead); i < n; ++i)
            trace(io(4), "TelnetRead: pending 0x%02x\n", ts->raw[(ts->rawRead + i) % kTelnetRing]);
    }
    return 0;
}

// Waits for no answer: the client's replies are handled by the TelnetRead calls that follow.
void TelnetModeNegotiate(TelnetState* ts) {
    TelnetSendNeg(ts, WILL, OPT_BINARY, optionName(OPT_BINARY));
    TelnetSendNeg(ts, DO, OPT_BINARY, optionName(OPT_BINARY));
    TelnetSendNeg(ts, WILL, OPT_ECHO, optionName(OPT_ECHO));
    TelnetSendNeg(ts, DONT, OPT_ECHO, optionName(OPT_ECHO));
}

int TelnetNegotiate(TelnetState* ts) {
    const int64_t start = monotonicMs();
    if (TelnetSendNeg(ts, DO, OPT_SGA, optionName(OPT_SGA)) != 0) return -1;
    TelnetSendNeg(ts, WILL, OPT_SGA, optionName(OPT_SGA));
    // Recorded before the client can reply, so its WILL leads directly to the SEND instead of a
    // second DO.
    ts->remote[OPT_NEW_ENVIRON] = DO;
    TelnetSendNeg(ts, DO, OPT_NEW_ENVIRON, optionName(OPT_NEW_ENVIRON));
    ts->remote[OPT_TTYPE] = DO;
    TelnetSendNeg(ts, DO, OPT_TTYPE, optionName(OPT_TTYPE));
    while (!negotiationDone(ts)) {
        // The time left from a monotonic clock: a wait of 0 would mean no limit at all.
        const int64_t left = kNegotiationMs - (monotonicMs() - start);
        if (left <= 0) {
            trace(io(1), "TelnetNegotiate: no reply within %d ms\n", kNegotiationMs);
            return -1;
        }
        const int socket = ts->socket;
        const int ready = sockWait(1, &socket, nullptr, int(left));
        if (ready == 0) {
            trace(io(1), "TelnetNegotiate: no reply within %d ms\n", kNegotiationMs);
            return -1;
        }
        if (ready < 0) {
            sockReportError("TelnetNegotiate: sockWait() failed");
            return -1;
        }
        // A receive time-out (-2) is not a lost connection; the loop goes round and the 5 second
        // limit decides. Data that arrives meanwhile stays in the decoded ring for the session.
        if (TelnetRead(ts) == -1) {
            trace(io(1), "TelnetNegotiate: connection lost\n");
            return -1;
        }
    }
    TelnetModeNegotiate(ts);
    trace(io(2), "TelnetNegotiate: negotiated in %ld ms\n", long(monotonicMs() - start));
    return 0;
}
