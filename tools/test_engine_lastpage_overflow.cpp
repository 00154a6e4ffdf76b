// Console test program: runs the sample job and prints its findings; when it
// fails, one line on standard error says why.
//   test_engine_lastpage_overflow [records] [progress] [changes]
// SIGTERM and SIGINT stop it within half a second wherever it is, from its
// first instruction on: its spool is erased and the exit code is 128 + the
// signal (see StopGuard). Started with SIGINT ignored (a script's background
// job), it keeps ignoring it.
#include <kxengine/Platform.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LastPageOverflow.h"
#include "StopGuard.h"

namespace {

// The stop handlers are the program's first code: the system runs the
// functions of this section before any initialiser of the program or of its
// libraries, so no stage of the program, static initialisers included, can
// meet a stop signal without them. A signal sent
// still earlier, while the system loads the program, ends it by the default
// action, as it would any program, unless its launcher blocked the signal:
// then it waits, and is noted here.
void InstallStopHandlersFirst(int, char**, char**) {
  kx::platform::InstallStopSignalHandlers();
}
[[gnu::used, gnu::section(".preinit_array")]] void (*gInstallStopHandlersFirst)(
    int, char**, char**) = InstallStopHandlersFirst;

}  // namespace

int main(int argc, char** argv) {
  // The allocator is left as the system sets it: growing the heap ahead, and
  // asking for large pages for it, saved nothing measurable on the sample
  // job, and large pages cost system time after other processes have used
  // much memory (bench/after_memory_pressure.py measures that).
  kx::StopGuard guard;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  std::string err;
  kx::LastPageOverflowHooks hooks;
  hooks.stopSignal = kx::platform::StopSignal;
  // A stopped run ends the process as soon as its spool is erased.
  hooks.stopped = [&](int code) { std::_Exit(guard.Finish(code, out, err)); };
  int code = kx::MAIN(args, out, err, hooks);
  return guard.Finish(code, out, err);
}
