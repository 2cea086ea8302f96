// The calling thread's scheduling priority, as the session sets it around long work (the
// generator, batch work).
//
// Modes: SYS_PRIO_NORMAL gives the thread the process's nice value; SYS_PRIO_LOWEST the
// weakest (nice 19); SYS_PRIO_SESSION the session's configured setting (normal until a setting
// exists). On Linux a thread's nice value can be raised back only with CAP_SYS_NICE or enough
// RLIMIT_NICE: the lowest priority is taken only when normal can be restored afterwards, else a
// trace line says so and nothing changes, so that a session that lowered once never stays slow.
#pragma once

enum SysPriority : int { SYS_PRIO_NORMAL = 0, SYS_PRIO_LOWEST = 1, SYS_PRIO_SESSION = 2 };

// Sets the calling thread's priority. 0; -1 when the system refused (traced) or the lowest
// priority could not be restored later (traced, nothing changed).
int sysSetPriority(int mode);
// The calling thread's nice value.
int sysThreadNice();
