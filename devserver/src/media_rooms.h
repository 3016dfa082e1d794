#pragma once
// Server-side calls to the LiveKit media server's room API (Twirp over HTTP): create a room,
// remove a participant, close a room. Each call waits for the media server's answer (ten seconds
// at most) without running the event loop, so no other request of the service is handled in
// the middle of one.
#include <QtCore/QString>

#include <optional>
#include <string>

namespace hv {

class MediaRooms {
 public:
  // signallingUrl is the ws:// or wss:// URL handed to clients; the API lives on the same origin.
  MediaRooms(const std::string &signallingUrl, std::string apiKey, std::string apiSecret);

  // Each returns the media server's reason when it refused or could not be reached; none when
  // done. Removing someone who is not connected, or a room that is not there, is done already.
  std::optional<std::string> createRoom(const std::string &room);
  std::optional<std::string> removeParticipant(const std::string &room,
                                               const std::string &identity);
  std::optional<std::string> deleteRoom(const std::string &room);

  const QString &apiBase() const { return apiBase_; }

  // The HTTP(S) origin (and path prefix) of the server API behind a signalling URL.
  static QString apiBaseFor(const std::string &signallingUrl);

 private:
  std::optional<std::string> call(const char *method, const std::string &room,
                                  const std::string &bodyJson, bool roomCreate,
                                  bool notFoundIsDone);

  QString apiBase_;
  std::string key_, secret_;
};

}  // namespace hv
