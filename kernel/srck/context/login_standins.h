// Services of later layers that the command line and the login call, as small stand-ins behind
// the names and contracts of the layers that will own them. Each later layer replaces its own;
// the switches here exist for the tests.
//
//   login values        GUI client protocol     guiSetLoginInfo, guiGetLoginInfo
//   bus connection      bus request service     ZMBsetSessionName, ZMBinit, isBusMode
//   code sets           code-set layer          csRelease
//
// Everything here is per session thread.
#pragma once

// Login values of the session, by keyword compared without case: "USERNAME", "USERENV",
// "PASSWORD", "CMDLINE", "ENVIRON", "STATION". Each is a copy owned by the session (a replaced
// or cleared password is wiped first). guiSetLoginInfo stores `text` (null clears the value) and
// answers the stored copy, or null for an unknown keyword or a cleared value. A "USERNAME" with
// a comma keeps at most 255 characters before the comma as the user name and sets "USERENV" to
// the part after the first comma; a "USERNAME" without a comma (or null) clears "USERENV".
const char* guiSetLoginInfo(const char* keyword, const char* text);
// The stored value, or null (absent, or an unknown keyword).
const char* guiGetLoginInfo(const char* keyword);

// The bus state's session name (at most 11 characters are kept) and the connection to the bus
// daemon. ZMBinit records the port and makes the session a bus session: 0, or -1 (the session
// is then none) for port 0 or while the test switch is on.
void ZMBsetSessionName(const char* name);
int ZMBinit(int port);
bool isBusMode();
// What ZMBinit recorded on this thread ("" and 0 before).
const char* ZMBsessionName();
int ZMBport();
void setZMBinitFails(bool fail);

// Frees the session's code-set tables (none are loaded yet).
void csRelease();
