// The session's system variables: their numbers and names, and the slots of the running level.
//
// A session has 106 system variables. Their slots open the data area of every level, behind the
// offset table `sysvartab` (fnl.h): the slot of variable n is datap + 2 * sysvartab[n - 1]. The
// session host lays them out and sets the count; until then, and outside a session, every
// accessor answers null (or 0). Slots are data-area slots (layout.h): a 16-bit header whose low
// two bits give the value kind (0 a ZMStr, 2 a ZMWStr, 3 a ZMNum), then the value.
#pragma once

#include <stdint.h>

struct ZMStr;
struct ZMWStr;
struct ZMNum;
struct fnl;

enum SysVarNumber : int {
    SV_DATE = 1,
    SV_TIME = 2,  // @TIME
    SV_OPR = 3,  // @OPR
    SV_TERM = 4,  // @TERM
    SV_COMP = 5,  // @COMP
    SV_FUNCT = 6,  // @FUNCT
    SV_LFUNCT = 7,  // @LFUNCT
    SV_EFUNCT = 8,  // @EFUNCT
    SV_PFUNCT = 9,  // @PFUNCT
    SV_INPUT_STR = 10,  // $INPUT
    SV_SCOM1 = 11,  // @$COM1
    SV_SCOM2 = 12,  // @$COM2
    SV_SCOM3 = 13,  // @$COM3
    SV_SCOM4 = 14,  // @$COM4
    SV_SCOM5 = 15,  // @$COM5
    SV_SCOM6 = 16,  // @$COM6
    SV_SCOM7 = 17,  // @$COM7
    SV_SCOM8 = 18,  // @$COM8
    SV_SCOM9 = 19,  // @$COM9
    SV_SCOM10 = 20,  // @$COM10
    SV_INPUT_NUM = 21,  // #INPUT
    SV_PAGE = 22,  // @PAGE#
    SV_NCOM1 = 23,  // @#COM1
    SV_NCOM2 = 24,  // @#COM2
    SV_NCOM3 = 25,  // @#COM3
    SV_NCOM4 = 26,  // @#COM4
    SV_NCOM5 = 27,  // @#COM5
    SV_NCOM6 = 28,  // @#COM6
    SV_NCOM7 = 29,  // @#COM7
    SV_NCOM8 = 30,  // @#COM8
    SV_NCOM9 = 31,  // @#COM9
    SV_NCOM10 = 32,  // @#COM10
    SV_MODE = 33,  // @MODE
    SV_COUNT = 34,  // @COUNT
    SV_PSEQ = 35,  // @PSEQ
    SV_SELECT = 36,  // @SELECT
    SV_FLD = 37,  // @FLD
    SV_LINE = 38,  // @LINE
    SV_PFKEY = 39,  // @PFKEY
    SV_XMODE = 40,  // @XMODE
    SV_RPTOPT = 41,  // @RPTOPT
    SV_RETCD = 42,  // @RETCD
    SV_SYSERR = 43,  // @SYSERR
    SV_MENUNAME = 44,  // @MENUNAME
    SV_SPSEQ = 45,  // @SPSEQ
    SV_MSGARGS = 46,  // @MSGARGS
    SV_FNKEY = 47,  // @FNKEY
    SV_CFLD = 48,  // @CFLD
    SV_CPSEQ = 49,  // @CPSEQ
    SV_SYSID = 50,  // @SYSID
    SV_SACC = 51,  // @SACC
    SV_IACC = 52,  // @IACC
    SV_WACC = 53,  // @WACC
    SV_NACC = 54,  // @NACC
    SV_OFFSET = 55,  // @OFFSET
    SV_XOFSET = 56,  // @XOFSET
    SV_DTFMT = 57,  // @DTFMT
    SV_INPUT_WIDE = 58,  // !INPUT
    SV_WCOM1 = 59,  // @!COM1
    SV_WCOM2 = 60,  // @!COM2
    SV_WCOM3 = 61,  // @!COM3
    SV_WCOM4 = 62,  // @!COM4
    SV_WCOM5 = 63,  // @!COM5
    SV_WCOM6 = 64,  // @!COM6
    SV_WCOM7 = 65,  // @!COM7
    SV_WCOM8 = 66,  // @!COM8
    SV_WCOM9 = 67,  // @!COM9
    SV_WCOM10 = 68,  // @!COM10
    SV_MSG = 69,  // @MSG
    SV_MSGTEXT = 70,  // @MSGTEXT
    SV_ERR = 71,  // @ERR
    SV_ERRTEXT = 72,  // @ERRTEXT
    SV_ERRARGS = 73,  // @ERRARGS
    SV_SYSERRTEXT = 74,  // @SYSERRTEXT
    SV_SYSPASS = 75,  // @SYSPASS
    SV_DFUNCT = 76,  // @DFUNCT
    SV_TFUNCT = 77,  // @TFUNCT
    SV_TIMEOUT = 78,  // @TIMEOUT
    SV_RFUNCT = 79,  // @RFUNCT
    SV_CRTLEN = 80,  // @CRTLEN
    SV_SL_CUR_FUN = 81,  // @SL_CUR_FUN
    SV_SL_LAST_FUN = 82,  // @SL_LAST_FUN
    SV_SL_CUR_FILE = 83,  // @SL_CUR_FILE
    SV_SL_CUR_MENU = 84,  // @SL_CUR_MENU
    SV_SL_RESERVE = 85,  // @SL_RESERVE
    SV_CURFUNCT = 86,  // @CURFUNCT
    SV_CUR_LS = 87,  // @CUR_LS
    SV_CUR_FL = 88,  // @CUR_FL
    SV_VMODES = 89,  // @VMODES
    SV_RETRYCOUNT = 90,  // @RETRYCOUNT
    SV_MODE_EXTENDED = 91,  // @MODE_EXTENDED
    SV_ZANDEF = 92,  // @ZANDEF
    SV_TASKID = 93,  // @TASKID
    SV_CLIENTINFO = 94,  // @CLIENTINFO
    SV_LS_TITLE = 95,  // @LS_TITLE
    SV_TASK = 96,  // @TASK
    SV_XFUNCT = 97,  // @XFUNCT
    SV_CURFLDNAME = 98,  // @CURFLDNAME
    SV_CURLSNAME = 99,  // @CURLSNAME
    SV_EODEXIT = 100,  // @EODEXIT
    SV_EVENTNAME = 101,  // @EVENTNAME
    SV_CUREVENTTAG = 102,  // @CUREVENTTAG
    SV_SQL_TIMEOUT = 103,  // @SQL_TIMEOUT
    SV_SERVERID = 104,  // @SERVERID
    SV_CLIENTID = 105,  // @CLIENTID
    SV_LAST = 106,
};

// The 4GL name of variable `number` ("@TIME" for 2 ... "@CLIENTID" for 105); null for 1 (the
// date), 106 and numbers outside.
const char* sysVarName(int number);

// The number of system variables of the calling thread's session (0 before they are laid out).
int sysVarCount();
void setSysVarCount(int count);

// The slot of variable `number` in the running level (its 16-bit header); null without a level,
// without a system-variable table or for a number outside 1..sysVarCount().
unsigned char* sysVarSlot(int number);
// Calls visit(slot, context) with the slot of every variable 1..sysVarCount() of `level`, in
// number order (none without a level, a data area or a table): one pass that finds the table
// once.
void sysVarEachSlot(const fnl* level, void (*visit)(unsigned char* slot, void* context),
                    void* context);
// The value of a variable of the matching kind, or null (no slot, or a slot of another kind).
ZMStr* sysVarStr(int number);
ZMWStr* sysVarWStr(int number);
ZMNum* sysVarNum(int number);
// Makes variable `number` the running level's current variable (curopnd: its value, curtype:
// its slot header) and answers the header; 0 (nothing changed) without such a variable.
uint16_t sysVarSelect(int number);
