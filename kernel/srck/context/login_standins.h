// Services of later layers that the command line and the login call, as small stand-ins behind
// the names and contracts of the layers that will own them. Each later layer replaces its own.
//
//   login values        GUI client protocol     guiSetLoginInfo, guiGetLoginInfo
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
