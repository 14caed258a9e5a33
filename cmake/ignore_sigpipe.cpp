// Linked into every test program and the benchmarks: SIGPIPE is ignored
// before main, as each of our programs ignores it first thing, so a write to
// a peer that has gone fails with EPIPE instead of ending the program. A test
// of a library's own guard puts the default back for itself.
#include <signal.h>

namespace {

[[maybe_unused]] const bool kIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace
