#include "platform/linux/desktop_toasts.h"
#include "platform/linux/local_link_service.h"
#include "platform_startup.h"

namespace hv::host {
namespace {

class LinuxStartup final : public PlatformStartup {
 public:
  Outcome registerServices(const QStringList &arguments, PlatformServices &services) override {
    links_ = std::make_unique<LocalLinkService>(arguments);
    switch (links_->claim(LocalLinkService::defaultServerName())) {
      case LocalLinkService::Claim::HandedOver:
        return Outcome::HandedOver;
      case LocalLinkService::Claim::Listening:
        services.links = links_.get();
        break;
      case LocalLinkService::Claim::Unavailable:
        // Links still work through the command line of this start.
        links_.reset();
        break;
    }
    // Set up by the application in the background; without a notification server it shows
    // none.
    toasts_ = std::make_unique<FreedesktopToasts>();
    services.toasts = toasts_.get();
    return Outcome::Run;
  }

  // Before the application object ends: the socket and the bus connection's hooks go with it.
  void finish() override {
    toasts_.reset();
    links_.reset();
  }

 private:
  std::unique_ptr<LocalLinkService> links_;
  std::unique_ptr<FreedesktopToasts> toasts_;
};

}  // namespace

std::unique_ptr<PlatformStartup> makePlatformStartup() { return std::make_unique<LinuxStartup>(); }

}  // namespace hv::host
