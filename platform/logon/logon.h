// Checking a user name and password against the machine's accounts, through PAM.
//
// A check is one PAM transaction: pam_start with the service of the logon type, the client's
// address as PAM_RHOST, pam_authenticate, pam_acct_mgmt and pam_end. No session is opened and no
// credentials are established: the caller only learns whether the account may log on. The
// conversation answers every prompt that hides its input with the password and every prompt
// that shows it with the user name; messages are answered with nothing.
//
// PAM services, one per logon type (each an ordinary file in /etc/pam.d, usually including the
// system's common auth and account stacks):
//
//   logon type                 number  PAM service
//   kLogonInteractive          2       "kalvo-interactive"
//   kLogonNetwork              3       "kalvo-network"
//   kLogonBatch                4       "kalvo-batch"
//
// The numbers are the ones the kernel's configuration and traces have always used for the three
// types. Checking another user's password needs a stack that can (pam_unix checks only the
// caller's own password unless the process runs as root).
//
// A domain that is given (not empty and not "*NULL") makes the PAM user "user@domain", the form
// that domain-joined stacks (sssd, winbind) take; the bare name is then never tried.
//
// Thread safety: every call runs its own PAM transaction and may run on any thread.
#pragma once

#include <string>

namespace platform::logon {

inline constexpr int kLogonInteractive = 2;
inline constexpr int kLogonNetwork = 3;
inline constexpr int kLogonBatch = 4;

inline constexpr char kServiceInteractive[] = "kalvo-interactive";
inline constexpr char kServiceNetwork[] = "kalvo-network";
inline constexpr char kServiceBatch[] = "kalvo-batch";

// The PAM service of a logon type, or null for a number that is none of the three.
const char* serviceName(int logonType);

// The name PAM is asked about: `user`, or "user@domain" when a domain is given (see above).
std::string pamUserName(const char* user, const char* domain);

// Checks `user` (with `domain`, null or "" or "*NULL" for none) and `password` (null counts as
// empty) for `logonType`; `remoteHost` (null for none) becomes PAM_RHOST. Answers 0 when the
// account authenticates and may log on; otherwise a PAM error code, with pam_strerror's text in
// *errorText (when not null; "" on success). An empty user name or an unknown logon type is
// PAM_USER_UNKNOWN or PAM_SERVICE_ERR without asking PAM. Nothing of the password is kept.
int logonCheck(const char* user, const char* domain, const char* password, int logonType,
               const char* remoteHost, std::string* errorText);

}  // namespace platform::logon
