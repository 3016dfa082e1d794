/*
 * Runs the Python helpers that stand at the far end of a test call, and the audio tools that feed
 * and measure its sound. One-shot scripts run to their end and give back one JSON value, while a
 * PythonPeer keeps its child alive and talks to it in JSON lines. The child's output arrives
 * through the event loop: readLines sorts it into events_ and answers_, and the waiting methods
 * search those lists until a match or a time limit. Waiting must therefore keep the event loop
 * running, which is the part waitUntil plays here.
 */
#include "voice_peer.h"

#include "wait.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <stdexcept>
#include "child_process.h"

namespace hv::test {
namespace {

QString script(const QString &name) { return QStringLiteral(HV_VOICE_SCRIPTS "/") + name; }

// Lets the process end on its own for a moment, then ends it.
void stop(QProcess &process, int graceMs) {
  if (process.state() == QProcess::NotRunning) return;
  if (!process.waitForFinished(graceMs)) {
    // kill cannot be ignored by the child; the wait after it lets QProcess see the end before its
    // owner destroys it.
    process.kill();
    process.waitForFinished(5000);
  }
}

}  // namespace

QString voicePython() {
  return QProcessEnvironment::systemEnvironment().value(QStringLiteral("HV_VOICE_PYTHON"));
}

Json runVoiceScript(const QStringList &arguments, int timeoutMs) {
  QProcess process;
  // Standard error goes to the test's own error stream, so the captured output holds nothing but
  // what the script prints as its result.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(voicePython(), arguments);
  // The event loop runs meanwhile: the client keeps playing and answering.
  if (!process.waitForStarted(10000) ||
      !waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
    stop(process, 0);
    throw std::runtime_error("voice script did not finish: " + arguments.join(' ').toStdString());
  }
  const QByteArray out = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw std::runtime_error("voice script failed: " + arguments.join(' ').toStdString() + ": " +
                             out.toStdString());
  // The false turns parse exceptions off, so bad output comes back as a discarded value and the
  // error below can quote it.
  const Json parsed = Json::parse(out.toStdString(), nullptr, false);
  if (parsed.is_discarded())
    throw std::runtime_error("voice script printed no JSON: " + out.toStdString());
  return parsed;
}

Json recordSpeakerTone(double seconds) {
  // The folder must outlive both runs, since the second one reads what the first recorded; it is
  // removed on return.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("speaker.raw"));
  // The limit is the recording time plus 20 seconds for the rest: 2.5 seconds of sound give 22500
  // ms.
  runVoiceScript(
      {script(QStringLiteral("audio_analysis.py")), QStringLiteral("record"),
       QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--out"), file},
      int(seconds * 1000) + 20000);
  return runVoiceScript(
      {script(QStringLiteral("audio_analysis.py")), QStringLiteral("tone"), file});
}

MicrophoneTone::MicrophoneTone(double hz) {
  QProcess pactl;
  pactl.start(
      QStringLiteral("pactl"),
      {QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=hv_mic"),
       QStringLiteral("rate=48000"), QStringLiteral("frequency=%1").arg(hz)});
  // waitForFinished is also false when pactl could not be started, so this covers a missing
  // program.
  if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
    throw std::runtime_error("no tone into the microphone source");
  // pactl prints the index of the module it loaded, followed by a newline; the destructor needs
  // the bare index to unload it.
  module_ = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

MicrophoneTone::~MicrophoneTone() {
  QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
}

PythonPeer::PythonPeer(const Json &token, std::optional<QString> e2eeKey)
    : PythonPeer(QStringLiteral("peer.py"), token,
                 e2eeKey ? QStringList{QStringLiteral("--e2ee-key"), *e2eeKey} : QStringList{}) {}

PythonPeer::PythonPeer(const QString &name, const Json &token, const QStringList &extra)
    : process_(std::make_unique<QProcess>()) {
  const QStringList arguments =
      QStringList{script(name), QStringLiteral("--url"),
                  QString::fromStdString(token.at("url").get<std::string>()),
                  QStringLiteral("--token"),
                  QString::fromStdString(token.at("token").get<std::string>())} +
      extra;
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Connected before the start, so that no early line is missed.
  QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
  endWithTestProgram(*process_);
  process_->start(voicePython(), arguments);
  if (!process_->waitForStarted(10000)) throw std::runtime_error("voice peer did not start");
  // An error event or the child's end stops the wait early; the loop below then tells which of
  // them it was.
  if (!waitUntil(
          [&] {
            for (const Json &e : events_)
              if (e.value("event", "") == "connected" || e.value("event", "") == "error")
                return true;
            return process_->state() == QProcess::NotRunning;
          },
          30000))
    throw std::runtime_error("voice peer did not connect");
  // Stays as it is when the child ended without sending an error event.
  std::string error = "no reason given";
  for (const Json &e : events_) {
    if (e.value("event", "") == "connected") {
      identity_ = QString::fromStdString(e.value("identity", ""));
      return;
    }
    if (e.value("event", "") == "error") error = e.value("error", error);
  }
  throw std::runtime_error("voice peer could not connect: " + error);
}

PythonPeer::~PythonPeer() {
  if (process_->state() == QProcess::Running) {
    process_->write("{\"cmd\":\"quit\"}\n");
    // Closing the input after the quit line also gives the script an end of file; one that heeds
    // neither within ten seconds is killed below.
    process_->closeWriteChannel();
    waitUntil([&] { return process_->state() == QProcess::NotRunning; }, 10000);
  }
  stop(*process_, 0);
}

void PythonPeer::readLines() {
  // Output comes in arbitrary pieces: after {"event": and then "x"} with its newline, the first
  // call stores nothing and the second parses the whole line.
  buffer_ += process_->readAllStandardOutput();
  qsizetype end;
  while ((end = buffer_.indexOf('\n')) >= 0) {
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    Json parsed = Json::parse(line.toStdString(), nullptr, false);
    if (!parsed.is_object()) continue;
    if (parsed.contains("event"))
      events_.push_back(std::move(parsed));
    else
      answers_.push_back(std::move(parsed));
  }
}

Json PythonPeer::command(const QString &name, Json arguments, int timeoutMs) {
  // An id is used once, so a late answer to a command that timed out is never taken for the answer
  // to a later one.
  const int id = nextId_++;
  arguments["cmd"] = name.toStdString();
  arguments["id"] = id;
  process_->write(QByteArray::fromStdString(arguments.dump() + "\n"));
  std::optional<Json> answer;
  waitUntil(
      [&] {
        for (const Json &a : answers_)
          if (a.value("id", -1) == id) answer = a;
        return answer.has_value() || process_->state() == QProcess::NotRunning;
      },
      timeoutMs);
  if (!answer) throw std::runtime_error("voice peer did not answer " + name.toStdString());
  if (!answer->value("ok", false))
    throw std::runtime_error("voice peer failed " + name.toStdString() + ": " + answer->dump());
  return *answer;
}

bool PythonPeer::sawEvent(const QString &name, const Json &where, int timeoutMs) {
  return waitUntil(
      [&] {
        for (const Json &e : events_) {
          if (e.value("event", "") != name.toStdString()) continue;
          // An empty `where` matches on the name alone, and fields it does not list are ignored.
          // Events stay in the list, so one event can satisfy several calls.
          bool all = true;
          for (auto it = where.begin(); it != where.end(); ++it)
            all = all && e.contains(it.key()) && e[it.key()] == it.value();
          if (all) return true;
        }
        return false;
      },
      timeoutMs);
}

}  // namespace hv::test
