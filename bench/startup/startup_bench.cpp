// Start-up against the engine's floor on this machine: the time from process start to the
// first drawn frame, and the resident memory with the main shell showing the demo club,
// each the median of several runs, measured in the same run against a bare Qt Quick window
// of the same style.
#include "devserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kRuns = 5;

std::map<QString, double> runProbe(const QString &program, const QStringList &arguments,
                                   const QProcessEnvironment &environment) {
  QProcess probe;
  probe.setProcessEnvironment(environment);
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Through the keyring wrapper, as the client stores its sign-in in the Secret Service.
  probe.start(QStringLiteral(HV_KEYRING_WRAPPER), QStringList{program} + arguments);
  if (!probe.waitForFinished(90000) || probe.exitCode() != 0) {
    throw std::runtime_error("probe failed: " + program.toStdString());
  }
  std::map<QString, double> figures;
  static const QRegularExpression line(QStringLiteral("^PROBE (\\S+) (\\S+)$"),
                                       QRegularExpression::MultilineOption);
  auto matches = line.globalMatch(QString::fromUtf8(probe.readAllStandardOutput()));
  while (matches.hasNext()) {
    const auto m = matches.next();
    figures[m.captured(1)] = m.captured(2).toDouble();
  }
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  hv::test::DevServer server(hv::test::DevServer::Options{.extraArguments = {"--seed", "demo"}});
  // A member of the demo club, as the run command prints it.
  const QString email = QStringLiteral("vera@demo.halvarn");
  const QString password = QStringLiteral("vera-demo-2024");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                     environment.value(QStringLiteral("QT_QPA_PLATFORM"), "offscreen"));
  environment.insert(QStringLiteral("HV_PROBE_EMAIL"), email);
  environment.insert(QStringLiteral("HV_PROBE_PASSWORD"), password);
  const QString appArgument = QStringLiteral("--api-base-url=") + server.apiBaseUrl();

  std::vector<double> floorFrame, appFrame, floorRss, appRss, floorStart, appStart, floorUi, appUi;
  try {
    for (int run = 0; run < kRuns; ++run) {
      // Alternated, so that a slower period of the machine weighs on both alike.
      const auto floor = runProbe(QStringLiteral(HV_FLOOR_PROBE), {}, environment);
      const auto client = runProbe(QStringLiteral(HV_APP_PROBE), {appArgument}, environment);
      floorFrame.push_back(floor.at("first_frame_ms"));
      floorRss.push_back(floor.at("rss_kb") / 1024.0);
      appFrame.push_back(client.at("first_frame_ms"));
      appRss.push_back(client.at("rss_kb") / 1024.0);
      floorStart.push_back(floor.at("main_start_ms"));
      appStart.push_back(client.at("main_start_ms"));
      floorUi.push_back(floor.at("ui_made_ms"));
      appUi.push_back(client.at("ui_made_ms"));
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double frameFloor = median(floorFrame), frameApp = median(appFrame);
  const double rssFloor = median(floorRss), rssApp = median(appRss);
  std::printf("first frame: client %.1f ms, floor %.1f ms (medians of %d)\n", frameApp, frameFloor,
              kRuns);
  std::printf(
      "  reached main: client %.1f ms, floor %.1f ms; UI made: client %.1f ms, floor %.1f ms\n",
      median(appStart), median(floorStart), median(appUi), median(floorUi));
  std::printf("resident memory: client %.1f MB, floor %.1f MB\n", rssApp, rssFloor);
  std::printf("BENCH first_frame_vs_floor %.2f ratio target <= 1.25\n", frameApp / frameFloor);
  std::printf("BENCH first_frame_ms %.1f ms target <= %.1f\n", frameApp, frameFloor * 1.25);
  std::printf("BENCH rss_over_floor %.1f MB target <= 40\n", rssApp - rssFloor);
  return 0;
}
