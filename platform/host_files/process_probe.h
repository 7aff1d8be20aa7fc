// Whether the program that left a temporary file still runs: the host
// drive and the restore folder sweep away only what a dead program left.
#pragma once

namespace plat {

// What kill(pid, 0) answers about a process: 0 when it may be signalled,
// else the errno (ESRCH: there is none; EPERM: it runs under another user).
using ProcessProbe = int (*)(long pid);
int SignalProbe(long pid);

}  // namespace plat
