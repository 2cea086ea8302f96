// Logging a session's user on: the check of a user name and password with the user's profile
// (doValidateLoginInfo), the terminal prompt (userid, readClientLine) and the operator id and
// co/div that the configuration gives the user (applyUserProfile).
//
// Settings read once per session, at the first check and before any profile is loaded (so a
// profile can never switch its own check off):
//
//   key (kalvo.virtualMachine.vm.public.)   use
//   usernameValidate                        the password check runs only when true (default
//                                           false: any name and password are accepted, and only
//                                           the application's LOGON function checks)
//   mandatoryProfile                        a profile must be named and must load
//   userDomain                              the domain ("" or "*NULL": none)
//   logonType                               "INTERACTIVE" (also when empty; any case), "BATCH"
//                                           or "NETWORK" (exactly)
//
// A profile is the USERENV login value ("fred,sales" gives the user fred the profile sales): the
// file <home>/config/<profile>.properties, which replaces the session's configuration once the
// password has been accepted. A profile name must be a plain name (letters, digits, "_", "-" and
// ".", not first); any other counts as a file that does not exist.
//
// Reasons given back to the caller (cut to its buffer):
//   "\r\nProfile setting is required.\r\n"
//   "\r\nProfile setting is invalid.\r\n"
//   "\r\nValid Username and Password required.\r\n"
//   "\r\nConfiguration error: invalid value for 'LOGONTYPE='\r\n"
//   "\r\n\nIncorrect username or password:\r\n<the system's text>\r\n"
//
// No password is ever traced; the terminal login hides the bytes of the whole exchange from the
// socket layer's dumps and wipes its copy of the password after each check.
#pragma once

#include <stddef.h>

// Checks the login values USERNAME and USERENV (profile) and, with usernameValidate on,
// `userName` and `password` against the machine's accounts (platform/logon). Answers 1 when the
// login is valid (the buffer then holds ""), 0 when it is refused (the reason in the buffer,
// cut to `bufferSize` - 1 characters). `checkFlag` is traced only; `buffer` may be null.
int doValidateLoginInfo(int checkFlag, const char* userName, const char* password, char* buffer,
                        size_t bufferSize);

// The terminal login of a session with a client connection: the server and version lines, then
// up to three prompts for user name and password, each answer within the user-name time-out
// ("greenScreen.usernameTimeout", seconds; 30 when it does not begin with a digit; 0 none).
// Answers 1 when logged on, 0 when refused three times or when a read failed or timed out (both
// after a 5-second pause, cut short when the session is killed). With
// "greenScreen.noUsernamePrompt" it writes and reads nothing and answers 1.
int userid();

// Reads one line from the client, a byte at a time: a carriage return ends it (and is not part
// of it); a line feed or NUL is dropped; a backspace (0x08 or 0x7F) removes the previous
// character (with `echo`, "\b \b" is written). With `echo`, every other byte that is kept is
// written back. At most min(255, size - 1) characters are kept; the rest of the line is read and
// dropped. Answers the line's length, or the negative result of a failed read (the buffer then
// holds what was read).
int readClientLine(char* buffer, size_t size, int echo);

// The operator id and co/div of the user (login value USERNAME) from the configuration's user
// entries: the user's own entry, what it lacks from the entry "DEFAULT", and without any
// operator id the user name itself (cut to 32). `coDiv` needs 4 bytes, `operatorId` 33; both
// are "" when nothing applies.
void applyUserProfile(char* coDiv, char* operatorId);
