#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <csignal>
#endif

namespace hv::test {

// A helper process of a test ends with the test program, also when a sanitizer or a crash
// ends it abruptly: a survivor would keep the test's output pipe open until CTest's timeout.
inline void endWithTestProgram(QProcess &process) {
#ifdef Q_OS_LINUX
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#else
  Q_UNUSED(process);
#endif
}

}  // namespace hv::test
