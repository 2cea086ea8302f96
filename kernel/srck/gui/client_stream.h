// The C-Library driver's link to files on the GUI client (kernel/fsi/fs_clientlink.h) over the
// session's hints and reverse hints: the stream hints 56 to 61 through guiHints, the read reply
// "K" through guiHintReply, the status reply "T" after GH_STREAM_STATUS, and the encoded bytes
// read from the client input and decoded (0 as they are, 1 the 8-to-7 form, 2 base64).
#pragma once

#include <stddef.h>

struct FsClientLink;

// The link's four routines, bound by the GUI start (guiBindClientLink).
FsClientLink guiClientLink();
void guiBindClientLink();
// Sends GH_STREAM_STATUS and waits for the client's status reply "T": the status, or -1 when the
// hint cannot go to this client (no GUI output, or a revision without stream hints) or no status
// came back.
int guiStreamStatus();
