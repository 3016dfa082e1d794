#pragma once

#include "core/json.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace hv::test {

// The python of the voice environment (HV_VOICE_PYTHON); empty when there is none.
QString voicePython();

// Runs one of the voice test scripts (audio_analysis.py, ...) to its end and returns the JSON it
// prints; throws when it fails.
Json runVoiceScript(const QStringList &arguments, int timeoutMs = 60000);

// What the client plays to the speaker sink during `seconds`: {"freq", "rms", "dominance"}.
Json recordSpeakerTone(double seconds);

// A sine of `hz` into the microphone source for as long as the object lives.
class MicrophoneTone {
 public:
  explicit MicrophoneTone(double hz);
  ~MicrophoneTone();

 private:
  QString module_;
};

// The other end of a call: LiveKit's Python SDK in a child process, driven by JSON lines.
class PythonPeer {
 public:
  // `token` answers the service's voice token request ({"token", "url"}).
  PythonPeer(const Json &token, std::optional<QString> e2eeKey = std::nullopt);
  // Another script of this folder that speaks the same protocol (sdk_call.py), with its own
  // arguments after the URL and the token.
  PythonPeer(const QString &name, const Json &token, const QStringList &arguments);
  ~PythonPeer();

  // Sends {"cmd": name, ...args} and waits for its answer; throws when it is not ok.
  Json command(const QString &name, Json arguments = Json::object(), int timeoutMs = 30000);
  // Waits for an event named `name` (kept since start) whose fields match `where`.
  bool sawEvent(const QString &name, const Json &where = Json::object(), int timeoutMs = 20000);
  QString identity() const { return identity_; }
  qint64 processId() const { return process_->processId(); }

 private:
  void readLines();

  std::unique_ptr<QProcess> process_;
  QByteArray buffer_;
  std::vector<Json> events_;
  std::vector<Json> answers_;
  int nextId_ = 1;
  QString identity_;
};

}  // namespace hv::test
