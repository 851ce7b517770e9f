#include "app/cli/stop_signals.h"

#include <csignal>

#include <signal.h>

#include <gtest/gtest.h>

namespace {

struct SignalCase {
  int signal;
  const char* name;
  bool stops;  // false: ignored, so the write it would have ended fails instead
};

const SignalCase SignalCases[] = {
    {SIGINT, "SIGINT", true},       {SIGTERM, "SIGTERM", true},   {SIGHUP, "SIGHUP", true},
    {SIGQUIT, "SIGQUIT", true},     {SIGUSR1, "SIGUSR1", true},   {SIGUSR2, "SIGUSR2", true},
    {SIGALRM, "SIGALRM", true},     {SIGVTALRM, "SIGVTALRM", true}, {SIGPROF, "SIGPROF", true},
    {SIGXCPU, "SIGXCPU", true},     {SIGPIPE, "SIGPIPE", false},  {SIGXFSZ, "SIGXFSZ", false},
};

void (*HandlerOf(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// Each signal that would end a command-line pass with its file half done only asks for a
// stop, or is ignored; the old disposition comes back with the guard.
TEST(StopSignalGuard, EverySignalThatWouldEndAPassAsksForAStopOrIsIgnored) {
  for (const SignalCase& c : SignalCases) {
    std::signal(c.signal, SIG_DFL);  // whatever the test runner left
    {
      app::StopSignalGuard guard;
      EXPECT_FALSE(app::StopSignalled()) << c.name;
      std::raise(c.signal);  // the test process lives on: neither default action ran
      EXPECT_EQ(app::StopSignalled(), c.stops) << c.name;
    }
    EXPECT_EQ(HandlerOf(c.signal), SIG_DFL) << c.name;
  }
}

}  // namespace
