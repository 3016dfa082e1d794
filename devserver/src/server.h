#pragma once
// Wires the database, the API, the HTTP listener and the realtime server together.
#include "db.h"
#include "http.h"
#include "options.h"

#include <QtCore/QObject>

#include <memory>
#include <string>
#include <vector>

namespace hv {

class Service;
class Realtime;

class Server : public QObject {
 public:
  explicit Server(Options options, QObject *parent = nullptr);
  ~Server() override;

  // Opens the database, seeds it when asked and starts listening; false with *error on failure.
  bool start(std::string *error);

  std::uint16_t apiPort() const { return apiPort_; }
  std::uint16_t wsPort() const { return wsPort_; }
  std::string apiBaseUrl() const;
  std::string wsUrl() const;
  // The one machine-readable start-up line (no secrets).
  std::string startupLine() const;
  const std::vector<std::string> &demoLines() const { return demoLines_; }
  Service &service() { return *service_; }
  const Options &options() const { return options_; }

 private:
  Options options_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Realtime> realtime_;
  std::unique_ptr<Service> service_;
  Router router_;
  std::unique_ptr<HttpListener> http_;
  std::uint16_t apiPort_ = 0, wsPort_ = 0;
  bool tls_ = false;
  std::vector<std::string> demoLines_;
};

}  // namespace hv
