// The accessors of the repository files, one per row of the layout table.
#include "kernel/srck/context/repo_files.h"

// Forwards one row number of repoFileTable to the shared opening code and hands back its answer, a
// stack position or null. Two forms exist: accessors with a parameter go through alcfiOpen under
// the number the caller picked, and those without one go through alcfiOpenNext, which first raises
// the level's file count and uses the result as the number. Nothing is kept here; the FCB, the
// field variables and the count belong to the running level. A file must be opened this way before
// FILGetpFCB can find it or a record can be read into its fields.
char* alcfiFILEDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_FILEDEF); }
char* alcfiFILEHDR(int fileNumber) { return alcfiOpen(fileNumber, RF_FILEHDR); }
char* alcfiFILESPEC(int fileNumber) { return alcfiOpen(fileNumber, RF_FILESPEC); }
char* alcfiFVARDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_FVARDEF); }
char* alcfiGLFPARMS(int fileNumber) { return alcfiOpen(fileNumber, RF_GLFPARMS); }
char* alcfiFLDSPEC(int fileNumber) { return alcfiOpen(fileNumber, RF_FLDSPEC); }
char* alcfiGLFINTFS(int fileNumber) { return alcfiOpen(fileNumber, RF_GLFINTFS); }
char* alcfiLOGIC(int fileNumber) { return alcfiOpen(fileNumber, RF_LOGIC); }
char* alcfiLSFUN2(int fileNumber) { return alcfiOpen(fileNumber, RF_LSFUN2); }
char* alcfiRBHDR2(int fileNumber) { return alcfiOpen(fileNumber, RF_RBHDR2); }
char* alcfiLSDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_LSDEF); }
char* alcfiLSFUN1(int fileNumber) { return alcfiOpen(fileNumber, RF_LSFUN1); }
char* alcfiRBSPEC2(int fileNumber) { return alcfiOpen(fileNumber, RF_RBSPEC2); }
char* alcfiCBSPEC(int fileNumber) { return alcfiOpen(fileNumber, RF_CBSPEC); }
// FUNCTDEF's row has makeCurrent set, so alcfiOpen also selects the file and sets ROPTS_KEEPOPEN;
// the other accessors that take a number leave that bit alone.
char* alcfiFUNCTDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_FUNCTDEF); }
char* alcfiHDRDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_HDRDEF); }
char* alcfiOBJPROP(int fileNumber) { return alcfiOpen(fileNumber, RF_OBJPROP); }
char* alcfiHDR(int fileNumber) { return alcfiOpen(fileNumber, RF_HDR); }
// The choice between the two forms is made here, not from the row: neither alcfiOpen nor
// alcfiOpenNext looks at the row's next flag, so a change to one has to be matched in the other.
// SECURITY also becomes the current file.
char* alcfiSECURITY() { return alcfiOpenNext(RF_SECURITY); }
char* alcfiVARDEF() { return alcfiOpenNext(RF_VARDEF); }
char* alcfiSYSDEF2() { return alcfiOpenNext(RF_SYSDEF2); }
char* alcfiCRTCTL() { return alcfiOpenNext(RF_CRTCTL); }
char* alcfiTERMMAST() { return alcfiOpenNext(RF_TERMMAST); }
char* alcfiDEVID() { return alcfiOpenNext(RF_DEVID); }
char* alcfiFRMID() { return alcfiOpenNext(RF_FRMID); }
char* alcfiMENUDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_MENUDEF); }
char* alcfiDBSLREF(int fileNumber) { return alcfiOpen(fileNumber, RF_DBSLREF); }
char* alcfiLITERAL(int fileNumber) { return alcfiOpen(fileNumber, RF_LITERAL); }
char* alcfiLOGONF() { return alcfiOpenNext(RF_LOGONF); }
char* alcfiTSKDEF(int fileNumber) { return alcfiOpen(fileNumber, RF_TSKDEF); }
char* alcfiXMLATTR(int fileNumber) { return alcfiOpen(fileNumber, RF_XMLATTR); }
char* alcfiPARMS(int fileNumber) { return alcfiOpen(fileNumber, RF_PARMS); }
char* alcfiTSKMEMBR(int fileNumber) { return alcfiOpen(fileNumber, RF_TSKMEMBR); }
char* alcfiAXCTL(int fileNumber) { return alcfiOpen(fileNumber, RF_AXCTL); }
char* alcfiAXPME(int fileNumber) { return alcfiOpen(fileNumber, RF_AXPME); }
char* alcfiAXPARM(int fileNumber) { return alcfiOpen(fileNumber, RF_AXPARM); }
char* alcfiAXEVTBL(int fileNumber) { return alcfiOpen(fileNumber, RF_AXEVTBL); }
// Calls of this form number files in call order: with three files counted, CBHDR becomes file 4
// and a following alcfiACTRLS file 5.
char* alcfiCBHDR() { return alcfiOpenNext(RF_CBHDR); }
char* alcfiACTRLS() { return alcfiOpenNext(RF_ACTRLS); }
char* alcfiCBACOBJ() { return alcfiOpenNext(RF_CBACOBJ); }
char* alcfiCBITEMS() { return alcfiOpenNext(RF_CBITEMS); }
char* alcfiFNACTS(int fileNumber) { return alcfiOpen(fileNumber, RF_FNACTS); }
char* alcfiFNACOBJ(int fileNumber) { return alcfiOpen(fileNumber, RF_FNACOBJ); }
char* alcfiFNCBITM(int fileNumber) { return alcfiOpen(fileNumber, RF_FNCBITM); }
char* alcfiFNCB(int fileNumber) { return alcfiOpen(fileNumber, RF_FNCB); }
char* alcfiSSOHDR(int fileNumber) { return alcfiOpen(fileNumber, RF_SSOHDR); }
char* alcfiSSOPM(int fileNumber) { return alcfiOpen(fileNumber, RF_SSOPM); }
char* alcfiSSOPARMS(int fileNumber) { return alcfiOpen(fileNumber, RF_SSOPARMS); }
char* alcfiSSOFUN(int fileNumber) { return alcfiOpen(fileNumber, RF_SSOFUN); }
char* alcfiOBJINTFS(int fileNumber) { return alcfiOpen(fileNumber, RF_OBJINTFS); }
char* alcfiOBJPARM(int fileNumber) { return alcfiOpen(fileNumber, RF_OBJPARM); }
char* alcfiOAESFUN(int fileNumber) { return alcfiOpen(fileNumber, RF_OAESFUN); }
char* alcfiOAESMAP(int fileNumber) { return alcfiOpen(fileNumber, RF_OAESMAP); }
char* alcfiSOFTPROP(int fileNumber) { return alcfiOpen(fileNumber, RF_SOFTPROP); }
