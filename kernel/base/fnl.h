// The function-level record `fnl` and the level's non-local exits (`LevelJump`).
//
// Every running function has one level: a memory block with its data area, work area and stack,
// an FCB table, its logic registers and its switch bits. The running level's record heads the
// session's global structure; a function call copies the caller's record into the head of the
// new block (whole-record copies, so the record stays trivially copyable) and copies it back when
// the call ends. The header sits below kernel/srck so that kernel/base and kernel/fsi can read
// the running level through currentFnl() without knowing the session.
//
// Members are in the order of the level record's groups; the groups the cycle runtime owns
// (their LS, paging and report state) come with it. The six jump points of a level are not
// members: a jump is a `LevelJump` exception, and `jumpsArmed` only records which kinds have a
// catch site on the way up (JumpPoint).
//
// Switch bits: bit n is bit n % 8 of bits[n / 8]. 752 bits: the visited-LS bits run to 751.
#pragma once

#include <stdint.h>

#include <type_traits>

struct ZMStr;
struct ZMWStr;
struct FCB;

inline constexpr int kFnlSwitchBits = 752;
inline constexpr int kFnlInputBytes = 256;  // the longest input and edit texts of a field

struct fnl {
    // 1. switch bits
    uint8_t bits[kFnlSwitchBits / 8];
    // 2. the variable last fetched: its slot header and value address
    uint16_t curtype;
    unsigned char* curopnd;
    // 3. the saved caller record at the head of this level's block (also the block's base), the
    //    caller's savedfnl, and a scratch pointer used while the block is laid out
    fnl* savedfnl;
    fnl* prevblock;
    char* layoutp;
    // 4. base of the level's data area
    char* datap;
    // 5. start of the level's work area
    char* workbase;
    // 6. the system-variable offset table opening the data area: word n - 1 is the 16-bit word
    //    offset of system variable n's slot from datap
    uint32_t* sysvartab;
    // 7. end of the memory block; the stack pointer, which grows down from blkend
    char* blkend;
    char* sp;
    // 8. the current LS level record
    void* lsl;
    // 9. the level's DIO record buffer
    unsigned char* diobuf;
    // 10. cached system-variable values (funp: @FUNCT, the next function; cfunp: @CURFUNCT, the
    //     current one), the function name, and the current LS spec, field spec and FCB
    ZMStr* funp;
    ZMStr* cfunp;
    ZMStr* fnname;
    void* lsspec;
    void* fldspec;
    FCB* fcbp;
    // 11. the spec size in 2-byte words; two counters cleared for each new level
    int32_t spcsiz;
    int32_t lvlcount1;
    int32_t lvlcount2;
    // 12. files of the function; the LS spec table; the level's FCB table (behind its FCBLNK);
    //     two heap blocks the level owns and its exit frees
    uint8_t nfiles;
    void* lstab;
    char* fcbtp;
    void* ownheap1;
    void* ownheap2;
    // 13. the parameter list and the call table of the function
    void* parmlist;
    void* calltab;
    // 14. the next allocation pointer (also the top of the logic argument stack) and the FCB
    //     allocation pointer inside the FCB table
    char* nextap;
    char* fcbalcp;
    // 15. the function's logic blocks
    int16_t initlogic;
    int16_t entrylogic;
    int16_t exitlogic;
    // 16. three values every call sets to 5000, -1 and 0 and restores afterwards
    int32_t callvals[3];
    // 17. the current file index (1-based, 0 none) and field number
    uint8_t curfil;
    int16_t curfld;
    // 18. the interpreter registers of the level
    int16_t lgcblk;
    unsigned char* lgccode;
    int16_t lgcpc;
    int16_t lgcop;
    int16_t lgcsubop;
    int16_t lgccond;
    unsigned char* lgcopnd1;
    unsigned char* lgcopnd2;
    int32_t lgcprec;
    unsigned char* lgcargs;
    unsigned char* lgcframe;
    int32_t lgcpoint;
    uint32_t* refptr;  // the next operand-reference word of the running instruction
    // the loaded logic (kernel/srck/logic/lgcformat.h): the logic area, the offset table (entry
    // n - 1 for block n) and the count of blocks; the object table of opcode 103 (entries of a
    // 16-bit word and a 6-byte reference) and its count; object references 103 pushed and not
    // popped
    unsigned char* lgcbeg;
    uint32_t* lgcoffs;
    int32_t nlgc;
    unsigned char* lgcobjtab;
    int32_t lgcobjcnt;
    int32_t lgcobjrefs;
    // the level's exit code (FNEXIT 1, CALLEXIT's value)
    int32_t exitcode;
    // the cells of SYSF options 5 and 6: three bytes (0 and 1 set by operator logon, 2 also
    // stops screen resizing) and four 32-bit words
    uint8_t sysfbytes[3];
    int32_t sysfwords[4];
    // 19. the jump kinds that have a catch site armed (bit 1 << LevelJump::Kind)
    uint32_t jumpsArmed;
    // 20. the level's error code (a soft error stores the negated number)
    int32_t errcode;
    // 21. SSO parameters, OpenAjax events, and the slot allocation of the level
    int32_t ssocount;
    int32_t ssocount2;
    void* ssotab;
    int32_t oaecount;
    void* oaelist;
    char* varalcp;   // the data area's free pointer: where the next variable slot goes
    int32_t* voffp;  // where the next slot's offset (16-bit words from datap) is recorded
    int32_t nvars;   // the first free variable number
    // 22. value formatting (kernel/srck/values/editmask.h): the edit-mask scan's digit positions
    //     before and after the point, the point's position (+p ".", -p "V", 0 none) and the sign
    //     count; the current variable and its slot header, the format result and the double-byte
    //     one, the 22-digit work number, the currency symbol, and two bits: a value too large
    //     for its mask is formatted anyway (overflow), literal masks show blanks for an empty
    //     value (showEmptyMasks)
    int32_t maskint;
    int32_t maskdec;
    int16_t maskpoint;
    int16_t masksign;
    unsigned char* fmtvar;
    uint16_t fmtvartype;
    ZMStr* fmtres;
    ZMWStr* fmtwres;
    unsigned char worknum[16];
    char currency;
    uint8_t overflow;
    uint8_t showEmptyMasks;
    // 23. the screen: per field number the widest value shown so far (fldwid[n]), the number of
    //     the format on the screen, and the field at which input resumes (0 none)
    uint16_t fldwid[256];
    uint8_t curfmt;
    int16_t resfld;
    // 24. field input: the current field's input text and its edit text (bytes and length), the
    //     input position in the text and the input-state word
    uint8_t inptxt[kFnlInputBytes];
    uint16_t inplen;
    uint8_t edttxt[kFnlInputBytes];
    uint16_t edtlen;
    uint8_t inppos;
    uint16_t inpstate;
    // 25. the field input's outcome: the entered number (22 digits), the key that ended the input,
    //     the columns offered, the input position (column low byte, row high byte, in the
    //     current window) and the cancel-add indicator (CANCEL_ADD sets 1)
    unsigned char inpnum[16];
    uint8_t exitkey;
    uint16_t fldwidth;
    uint16_t fldcol;
    uint8_t canceladd;
    // 26. the positioning pass: the field a key chose (0 none), the LS the pass started in and the
    //     LS whose field is being read (0 none)
    uint8_t postarget;
    int16_t posls;
    int16_t posinput;
    // 27. the field input's double-byte value (a ZMWStr of 125 units) and the start record a
    //     paging command aims at (the paging input takes it as pagrec)
    unsigned char inpwtxt[2 + 2 * 125];
    int32_t startrec;
};
static_assert(std::is_trivially_copyable_v<fnl>, "levels are saved and restored by copies");

// ---- switch bits -----------------------------------------------------------------------------
inline bool fnlBit(const fnl& level, int n) {
    return n >= 0 && n < kFnlSwitchBits && (level.bits[n / 8] >> (n % 8) & 1) != 0;
}
inline void fnlSetBit(fnl& level, int n, bool on) {
    if (n < 0 || n >= kFnlSwitchBits) return;
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    if (on) level.bits[n / 8] |= mask;
    else level.bits[n / 8] &= static_cast<uint8_t>(~mask);
}

// ---- the running level -----------------------------------------------------------------------
// The calling thread's running level; null outside a session. Set by the session host when the
// global structure is made and cleared when it goes.
fnl* currentFnl();
void setCurrentFnl(fnl* level);

// ---- non-local exits -------------------------------------------------------------------------
// A jump to one of a level's jump points. Derived from nothing, so that no handler of
// std::exception swallows it on the way to its catch site.
struct LevelJump {
    enum Kind : uint8_t {
        kFunctionExit = 0,  // FNEXIT
        kLevelExit = 1,     // a level in its own block ended through FNEXIT
        kAbort = 2,         // interrupts, stack exhaustion, fatal run-time errors
        kLsLevel = 3,       // an LS level (values 1, 2, 9)
        kGenerator = 4,     // the generator's error points
        kInterrupt = 5,
        kLoadRestart = 6,   // the FCB table had to grow while a function loaded
    };
    Kind kind;
    int32_t value;
};

// Arms `kind` in the running level while it lives (the catch site for that kind holds one);
// the kind's former state comes back when it goes. Without a running level it records nothing.
class JumpPoint {
public:
    explicit JumpPoint(LevelJump::Kind kind);
    ~JumpPoint();
    JumpPoint(const JumpPoint&) = delete;
    JumpPoint& operator=(const JumpPoint&) = delete;

private:
    LevelJump::Kind kind_;
    bool wasArmed_;
};

// Whether a catch site for `kind` is armed in the running level.
bool jumpArmed(LevelJump::Kind kind);
// Throws LevelJump{kind, value}.
[[noreturn]] void levelJump(LevelJump::Kind kind, int32_t value);
