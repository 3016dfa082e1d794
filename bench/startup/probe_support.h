#pragma once

// What the start-up probes measure about their own process, printed as
//   PROBE first_frame_ms <ms from process start to the first drawn frame>
//   PROBE rss_kb <resident memory once the probe's screen has settled>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <unistd.h>
#include <cstdio>
#include <ctime>

namespace hv::bench {

// Milliseconds since this process was started by the kernel (not since main()), so that
// loading the program and its libraries counts.
inline double msSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Field 22 (start time in clock ticks since boot) follows the command name in parentheses.
  const qsizetype close = text.lastIndexOf(')');
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 20) return -1;
  const double startTicks = fields[19].toDouble();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
  return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline long residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

inline void report(const char *name, double value) {
  std::printf("PROBE %s %.3f\n", name, value);
  std::fflush(stdout);
}

}  // namespace hv::bench
