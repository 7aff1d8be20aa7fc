/*
 * Asks the kernel about a process with signal 0, which delivers nothing.
 */
#include "platform/host_files/process_probe.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

namespace plat {

int SignalProbe(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : errno; }

}  // namespace plat
