#pragma once
// Server-side calls to the LiveKit media server's room API (Twirp over HTTP): remove a
// participant, close a room. Nothing waits for them: the service answers its own client at once
// and a failing media server only shows in the log.
#include <QtCore/QString>
#include <QtNetwork/QNetworkAccessManager>

#include <string>

namespace hv {

class MediaRooms {
public:
  // signallingUrl is the ws:// or wss:// URL handed to clients; the API lives on the same origin.
  MediaRooms(const std::string &signallingUrl, std::string apiKey, std::string apiSecret);

  void removeParticipant(const std::string &room, const std::string &identity);
  void deleteRoom(const std::string &room);

  // Calls sent and not yet answered.
  int inFlight() const { return inFlight_; }
  const QString &apiBase() const { return apiBase_; }

  // The HTTP(S) origin (and path prefix) of the server API behind a signalling URL.
  static QString apiBaseFor(const std::string &signallingUrl);

private:
  void call(const char *method, const std::string &room, const std::string &bodyJson, bool roomCreate,
            const std::string &what);

  QString apiBase_;
  std::string key_, secret_;
  int inFlight_ = 0;
  // Last, so that it goes first: replies it aborts on the way out still find the counter alive.
  QNetworkAccessManager network_;
};

}  // namespace hv
