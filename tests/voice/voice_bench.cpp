// A voice call as members have it (the production capture processing: echo cancellation,
// noise suppression, gain control), against a Python participant through a local media server
// and a private PulseAudio session:
//  - mouth-to-ear latency on loopback, each way: 1 kHz clicks sent at known CLOCK_MONOTONIC
//    times, each paired with the first onset heard within a second after it. The peer's clicks
//    are heard in a recording of what the client plays; the client's are played into its
//    microphone sink (their send time read back from the monitor the client captures) and
//    heard by the peer. Median and 95th percentile per direction.
//  - the client process's CPU share and peak resident memory over 30 s of a two-party call,
//    both sides sending a tone.
//  - the same against the floor: LiveKit's own Python SDK joins as a third participant the way
//    the client does (the platform's devices, the same capture processing and publish
//    settings), so both capture the microphone, send one track and play two; their CPU over
//    the same 30 s, read the same way, gives the client's cost as a multiple of the SDK's.
//    Once with nothing reading the microphone's level (the voice screen out of sight), once
//    with a level meter shown.
// Prints one BENCH line per figure. Without a PulseAudio session it runs itself again inside a
// private one.

#include "voice_fixture.h"
#include "voice_peer.h"

#include "state/voice_controller.h"
#include "wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>
#include "child_process.h"

namespace hv::test {
namespace {

constexpr int kClicks = 20;
// Longer than the pairing window: a lost click can never pass for a late one.
constexpr int kClickIntervalMs = 1100;
constexpr int kClickLeadMs = 200;
constexpr qint64 kPairWindowNs = 1'000'000'000;
// The recording starts this long before the first click is sent, and ends this long after the
// last one could arrive.
constexpr int kLeadInMs = 1000;
constexpr int kTailMs = 2000;
constexpr int kCpuWindowMs = 30000;
// What the client costs beside LiveKit's own SDK doing the same work.
constexpr double kSdkRatioTarget = 1.10;
// The production settings: capture processing on, DTX and RED.
constexpr livekit::RoomSettings kSettings{};

QString script(const QString &name) { return QStringLiteral(HV_VOICE_SCRIPTS "/") + name; }

// Lets the UI loop run (the call keeps going) without spinning.
void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A program that runs while the bench goes on; its printed JSON is read at the end.
class Background {
 public:
  Background(const QString &program, const QStringList &arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithTestProgram(process_);
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000))
      throw std::runtime_error("did not start: " + program.toStdString());
  }
  ~Background() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  Json finish(int timeoutMs) {
    if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs))
      throw std::runtime_error("did not finish: " + process_.program().toStdString());
    const QByteArray out = process_.readAllStandardOutput();
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0)
      throw std::runtime_error("failed: " + process_.arguments().join(' ').toStdString());
    const Json parsed = Json::parse(out.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json::object() : parsed;
  }

 private:
  QProcess process_;
};

// `seconds` of a PulseAudio source recorded in the background; ends in the onsets heard in it.
class Recording {
 public:
  Recording(const QString &device, double seconds, const QString &file)
      : file_(file),
        seconds_(seconds),
        process_(voicePython(),
                 {script(QStringLiteral("audio_analysis.py")), QStringLiteral("record"),
                  QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--out"),
                  file, QStringLiteral("--device"), device}) {}

  std::vector<qint64> onsets() {
    const Json recorded = process_.finish(int(seconds_ * 1000) + 30000);
    if (!recorded.contains("start_ns") || !recorded["start_ns"].is_number())
      throw std::runtime_error("the recording tells no start time");
    const Json found = runVoiceScript({script(QStringLiteral("audio_analysis.py")),
                                       QStringLiteral("clicks"), file_, QStringLiteral("--t0-ns"),
                                       QString::number(recorded["start_ns"].get<qint64>())});
    return found.value("clicks_ns", std::vector<qint64>{});
  }

 private:
  QString file_;
  double seconds_;
  Background process_;
};

struct Latency {
  std::vector<double> ms;  // one per paired click, sorted
  std::size_t sent = 0;
};

Latency pair(const std::vector<qint64> &sent, std::vector<qint64> heard) {
  std::sort(heard.begin(), heard.end());
  Latency out;
  out.sent = sent.size();
  for (const qint64 s : sent) {
    const auto h = std::lower_bound(heard.begin(), heard.end(), s);
    if (h != heard.end() && *h - s <= kPairWindowNs) out.ms.push_back(double(*h - s) / 1e6);
  }
  std::sort(out.ms.begin(), out.ms.end());
  return out;
}

double median(const std::vector<double> &sorted) {
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// Nearest rank.
double percentile(const std::vector<double> &sorted, double p) {
  const auto rank = std::size_t(std::ceil(p * double(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool report(const char *direction, const Latency &latency) {
  std::printf("%s: %zu of %zu clicks heard", direction, latency.ms.size(), latency.sent);
  if (!latency.ms.empty()) std::printf(", %.1f..%.1f ms", latency.ms.front(), latency.ms.back());
  std::printf("\n");
  // Half the clicks lost means the figures describe the detector, not the call.
  if (latency.ms.size() * 2 < latency.sent) return false;
  // ITU-T G.114: up to 150 ms one way leaves conversation unimpaired; 400 ms is the planning limit.
  std::printf("BENCH voice_latency_%s_median %.1f ms target <= 150\n", direction,
              median(latency.ms));
  std::printf("BENCH voice_latency_%s_p95 %.1f ms target <= 400\n", direction,
              percentile(latency.ms, 0.95));
  return true;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
  return 0;
}

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// CPU time (user and system, every thread) process `pid` has used so far, as the kernel counts
// it in /proc: the same reading for the client and for the SDK's process.
double processCpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) throw std::runtime_error("no /proc stat of a process");
  const QByteArray line = stat.readAll();
  // The command name may hold spaces and parentheses: count the fields after its last ')',
  // where the state (field 3) comes first; utime and stime are fields 14 and 15.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) throw std::runtime_error("an unreadable /proc stat");
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The machine's load average over 1, 5 and 15 minutes: the cores are shared.
QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  const QList<QByteArray> fields = file.readAll().split(' ');
  return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

QStringList sdkArguments(const livekit::RoomSettings &s) {
  QStringList out;
  const std::pair<bool, const char *> switches[] = {{s.echoCancellation, "--no-echo-cancellation"},
                                                    {s.noiseSuppression, "--no-noise-suppression"},
                                                    {s.autoGainControl, "--no-auto-gain-control"},
                                                    {s.dtx, "--no-dtx"},
                                                    {s.red, "--no-red"},
                                                    {s.dynacast, "--no-dynacast"}};
  for (const auto &[on, off] : switches)
    if (!on) out << QString::fromLatin1(off);
  return out;
}

// The client's and the SDK's CPU share of one core over the same window of the call, printed
// with the ratio.
void besideTheSdk(const char *name, const char *what, qint64 sdkPid) {
  const qint64 self = QCoreApplication::applicationPid();
  const QString loadBefore = loadAverage();
  const std::uint64_t readingsBefore = livekit::Core::instance().statsRequests();
  QElapsedTimer wall;
  const double clientBefore = processCpuSeconds(self);
  const double sdkBefore = processCpuSeconds(sdkPid);
  wall.start();
  idle(kCpuWindowMs);
  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  const double client = 100.0 * (processCpuSeconds(self) - clientBefore) / seconds;
  const double sdk = 100.0 * (processCpuSeconds(sdkPid) - sdkBefore) / seconds;
  std::printf(
      "beside the SDK, %s, %.0f s: the client %.2f %% of a core, the SDK %.2f %% (%llu "
      "statistics reports; load %s, then %s)\n",
      what, seconds, client, sdk,
      static_cast<unsigned long long>(livekit::Core::instance().statsRequests() - readingsBefore),
      qPrintable(loadBefore), qPrintable(loadAverage()));
  if (sdk > 0) std::printf("BENCH %s %.2f x target <= %.2f\n", name, client / sdk, kSdkRatioTarget);
}

VoiceController &loaded(Providers &providers, const QString &room) {
  VoiceController &voice = *providers.voiceController(room);
  if (!waitUntil([&] { return voice.value() && !voice.isLoading(); }, 20000))
    throw std::runtime_error("voice room did not load");
  return voice;
}

std::vector<qint64> peerClicks(const Json &answer, const QString &identity) {
  for (const Json &track : answer.value("per_track", Json::array()))
    if (track.value("identity", "") == identity.toStdString())
      return track.value("clicks", std::vector<qint64>{});
  return {};
}

int run() {
  if (const std::optional<QString> why = voiceTestsUnavailable()) {
    std::fprintf(stderr, "voice bench cannot run: %s\n", qPrintable(*why));
    return 1;
  }
  if (voicePython().isEmpty()) {
    std::fprintf(stderr, "voice bench cannot run: no voice python (HV_VOICE_PYTHON)\n");
    return 1;
  }
  QTemporaryDir files;
  const double clickTrainS = (kClickLeadMs + kClicks * kClickIntervalMs) / 1000.0;
  const double recordS = (kLeadInMs + kTailMs) / 1000.0 + clickTrainS;

  VoiceFixture f(/*e2e=*/false, kSettings);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  PythonPeer peer(f.tokenFor(boris));
  peer.command(QStringLiteral("silence"));
  VoiceController &voice = loaded(*f.providers, f.roomId);
  const double restingMb = residentMb();
  wait(voice.join(QString()));
  if (!voice.connected()) throw std::runtime_error("the client did not join the call");
  if (!waitUntil([&] { return voice.participantCount() == 2 && !voice.audioTracks().isEmpty(); },
                 20000))
    throw std::runtime_error("the client does not receive the peer");
  peer.command(QStringLiteral("wait_tracks"), Json{{"count", 1}, {"seconds", 15}}, 20000);
  // Jitter buffers and the echo canceller settle in the first seconds of a call.
  idle(3000);
  bool ok = true;

  {
    // A second participant on the same SDK hears the same clicks with no device in its way:
    // the floor that the media server, the codec and a jitter buffer set on this machine now.
    PythonPeer listener(f.tokenFor(f.addMember(QStringLiteral("Глеб"))));
    listener.command(QStringLiteral("wait_tracks"), Json{{"count", 2}, {"seconds", 15}}, 20000);
    Recording speaker(QStringLiteral("hv_speaker.monitor"), recordS,
                      files.filePath(QStringLiteral("speaker.raw")));
    idle(kLeadInMs);
    Json sent;
    QTimer send;
    send.setSingleShot(true);
    QObject::connect(&send, &QTimer::timeout, [&] {
      try {
        sent = peer.command(
            QStringLiteral("clicks"),
            Json{{"interval_ms", kClickIntervalMs}, {"count", kClicks}, {"lead_ms", kClickLeadMs}},
            int(clickTrainS * 1000) + 30000);
      } catch (const std::exception &e) {
        sent = Json{{"error", e.what()}};
      }
    });
    send.start(0);
    // The clicks go out from the loop while the listener's window is open.
    const Json floor = listener.command(QStringLiteral("detect_clicks"),
                                        Json{{"seconds", recordS - kLeadInMs / 1000.0}},
                                        int(recordS * 1000) + 30000);
    if (!waitUntil([&] { return !sent.is_null(); }, 30000) || !sent.contains("sent"))
      throw std::runtime_error("the peer sent no clicks: " + sent.dump());
    const std::vector<qint64> times = sent["sent"].get<std::vector<qint64>>();
    ok = report("peer_to_client", pair(times, speaker.onsets())) && ok;
    const Latency sdk = pair(times, peerClicks(floor, peer.identity()));
    if (!sdk.ms.empty())
      std::printf("peer_to_peer (the SDK on both ends, no devices): median %.1f ms, p95 %.1f ms\n",
                  median(sdk.ms), percentile(sdk.ms, 0.95));
  }

  {
    const QString train = files.filePath(QStringLiteral("clicks.raw"));
    runVoiceScript({script(QStringLiteral("audio_analysis.py")), QStringLiteral("click-file"),
                    train, QStringLiteral("--interval-ms"), QString::number(kClickIntervalMs),
                    QStringLiteral("--count"), QString::number(kClicks)});
    // The monitor of the microphone sink is what the client captures: when a click passes
    // there, it has been spoken.
    Recording mic(QStringLiteral("hv_mic.monitor"), recordS,
                  files.filePath(QStringLiteral("mic.raw")));
    std::unique_ptr<Background> player;
    QString playError;
    QTimer play;
    play.setSingleShot(true);
    QObject::connect(&play, &QTimer::timeout, [&] {
      try {
        player = std::make_unique<Background>(script(QStringLiteral("pulse-session")),
                                              QStringList{QStringLiteral("play-raw"), train});
      } catch (const std::exception &e) {
        playError = QString::fromUtf8(e.what());
      }
    });
    play.start(kLeadInMs);
    // Answers when its window ends, the loop running (and the player starting) meanwhile.
    const Json heard = peer.command(QStringLiteral("detect_clicks"),
                                    Json{{"seconds", recordS - 0.5}}, int(recordS * 1000) + 30000);
    const std::vector<qint64> sent = mic.onsets();
    if (!player)
      throw std::runtime_error("no clicks played into the microphone: " + playError.toStdString());
    player->finish(10000);
    ok = report("client_to_peer", pair(sent, peerClicks(heard, QString::number(f.owner.id)))) && ok;
  }

  {
    peer.command(QStringLiteral("tone"), Json{{"freq", 440}});
    MicrophoneTone mic(660);
    idle(3000);
    const Json speaker = recordSpeakerTone(1.5);
    const Json heard = peer.command(QStringLiteral("listen"), Json{{"seconds", 1.5}}, 30000);
    std::printf("call: the client plays %s Hz at rms %.4f; the peer hears rms %.4f\n",
                speaker.value("freq", Json()).dump().c_str(), speaker.value("rms", 0.0),
                heard.value("rms", 0.0));

    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    idle(kCpuWindowMs);
    const double cpu = cpuSeconds() - cpuBefore;
    // Of one core: every thread of the process, the media library's included.
    const double share = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
    std::printf("BENCH voice_call_cpu %.2f %% target <= 10\n", share);
    // A call may cost what the whole client costs over a bare Qt Quick window (the start-up
    // budget).
    std::printf("resident before joining: %.1f MB\n", restingMb);
    std::printf("BENCH voice_call_peak_rss %.1f MB target <= %.1f\n", peakRssMb(), restingMb + 40);

    PythonPeer sdk(QStringLiteral("sdk_call.py"), f.tokenFor(f.addMember(QStringLiteral("Дана"))),
                   sdkArguments(kSettings));
    if (!sdk.sawEvent(QStringLiteral("published")))
      throw std::runtime_error("the SDK did not publish its microphone");
    sdk.command(QStringLiteral("wait_tracks"), Json{{"count", 2}, {"seconds", 15}}, 20000);
    if (!waitUntil([&] { return voice.audioTracks().size() == 2; }, 20000))
      throw std::runtime_error("the client does not receive the SDK");
    idle(3000);
    // As while the voice screen is not in view: nothing reads the microphone's level.
    besideTheSdk("voice_call_cpu_vs_sdk", "three in the call", sdk.processId());
    // A level meter in view: the level is read a few times a second.
    voice.addInputLevelWatcher();
    idle(1000);
    besideTheSdk("voice_call_cpu_vs_sdk_meter_shown", "three in the call, a level meter shown",
                 sdk.processId());
    voice.removeInputLevelWatcher();
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// Runs this program again inside a private PulseAudio session; returns only when that fails.
int inAudioSession(int argc, char **argv) {
  if (std::getenv("HV_BENCH_VOICE_WRAPPED")) {
    std::fprintf(stderr, "voice bench: the audio session did not set PULSE_SERVER\n");
    return 1;
  }
  setenv("HV_BENCH_VOICE_WRAPPED", "1", 1);
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<char *> arguments{const_cast<char *>(HV_WITH_AUDIO), n > 0 ? self : argv[0]};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  execv(HV_WITH_AUDIO, arguments.data());
  std::perror("voice bench: " HV_WITH_AUDIO);
  return 1;
}

}  // namespace
}  // namespace hv::test

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return hv::test::inAudioSession(argc, argv);
  // Progress shows as it comes when the output goes through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  try {
    return hv::test::run();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "voice bench failed: %s\n", e.what());
    return 1;
  }
}
