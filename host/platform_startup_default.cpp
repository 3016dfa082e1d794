#include "platform_startup.h"

namespace hv::host {
namespace {

// A platform whose services have not been written yet: the application runs without them
// (invitations then come from the command line only).
class DefaultStartup final : public PlatformStartup {
 public:
  Outcome registerServices(const QStringList &, PlatformServices &) override {
    return Outcome::Run;
  }
};

}  // namespace

std::unique_ptr<PlatformStartup> makePlatformStartup() {
  return std::make_unique<DefaultStartup>();
}

}  // namespace hv::host
