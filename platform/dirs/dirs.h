// The two directories the system keeps its files in at run time.
//
// State directory (services, registry, event log):
//   KALVO_STATE_DIR; else /var/lib/kalvo for root; else $XDG_STATE_HOME/kalvo;
//   else $HOME/.local/state/kalvo.
// Runtime directory (sockets, presence locks, private temporary files):
//   KALVO_RUN_DIR; else /run/kalvo for root; else $XDG_RUNTIME_DIR/kalvo;
//   else /tmp/kalvo-<uid>.
//
// The variables are read on every call, so a test that sets them sees them at once. A relative
// value is made absolute against the current directory. A missing directory is created (with its
// parents) with mode 0700. The /tmp fallback is used only when it is a real directory (not a
// link) owned by the calling user with mode 0700; anything else there is refused, since another
// user could have planted it.
#pragma once

#include <string>

namespace platform::dirs {

// Returns the state directory, created if missing. On failure returns "" and, when `error` is
// not null, stores a one-line reason in it.
std::string stateDir(std::string* error = nullptr);

// Returns the runtime directory, created if missing. On failure returns "" and, when `error` is
// not null, stores a one-line reason in it.
std::string runDir(std::string* error = nullptr);

// Creates `path` and any missing parents with `mode` (existing directories are left as they
// are). Returns true when `path` is a directory afterwards; on failure sets `error` and leaves
// the cause in errno (ENOTDIR when something else is in the way). The directory calls above keep
// errno the same way.
bool makeDirs(const std::string& path, unsigned mode, std::string* error = nullptr);

// Returns the calling user's own state directory, created if missing: KALVO_STATE_DIR when set,
// else $XDG_STATE_HOME/kalvo, else $HOME/.local/state/kalvo -- for root as well (root's own
// files, not the machine's). On failure returns "" and sets `error`.
std::string userStateDir(std::string* error = nullptr);

// The one case change the system applies to file names it derives (Linux names are
// case-sensitive, so every such derivation goes through here): ASCII 'A' to 'Z' become 'a' to
// 'z'; every other byte, UTF-8 included, stays as it is.
std::string lowerFileName(const std::string& name);
// The same rule the other way, for names the system derives in upper case (the ISAM utilities'
// stored names): 'a' to 'z' become 'A' to 'Z'; every other byte stays as it is.
std::string upperFileName(const std::string& name);

// The directory of the ini files: the state directory. On failure "" and `error`.
std::string iniDir(std::string* error = nullptr);

// The path of the ini file `fileName` in iniDir(). The name is joined by lowerFileName, so
// "ZEMOV8.INI" and "zemov8.ini" are one file. On failure "" and `error`.
std::string iniPath(const std::string& fileName, std::string* error = nullptr);

}  // namespace platform::dirs
