#pragma once

// The operating-system steps of the host around the application library. Linux needs only
// the link service and the desktop toasts; the Windows steps (console, COM, the title-bar
// theme from the registry) slot into the same places.

#include "main.h"

#include <QStringList>

#include <memory>

class QQuickWindow;

namespace hv::host {

class PlatformStartup {
 public:
  virtual ~PlatformStartup() = default;

  // First of all, before the application object exists.
  virtual void prepareProcess() {}

  enum class Outcome {
    Run,         // start the application
    HandedOver,  // a running instance took the arguments: end this process with 0
  };
  // Makes the platform's services and fills `services` with those that exist.
  virtual Outcome registerServices(const QStringList &arguments, PlatformServices &services) = 0;

  // The main window exists and is still hidden.
  virtual void windowCreated(QQuickWindow &) {}

  // The application has ended (the application object still exists).
  virtual void finish() {}
};

std::unique_ptr<PlatformStartup> makePlatformStartup();

}  // namespace hv::host
