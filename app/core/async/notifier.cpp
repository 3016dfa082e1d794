/*
 * Drives the build cycle of a state holder: first start, retries after failure, rebuild and
 * disposal. Starting a build or disposing raises generation_, and a build or retry that carries an
 * older number is ignored when it comes due.
 */
#include "core/async/notifier.h"

#include "core/api_exception.h"

namespace hv {

std::chrono::milliseconds NotifierBase::retryDelay(int retry) {
  using namespace std::chrono_literals;
  auto delay = 200ms;
  // Retry 0 waits 200 ms, retry 3 waits 1600 ms; from retry 5 on the loop stops at 6400 ms, so a
  // large count cannot overflow.
  for (int i = 0; i < retry && delay < 6400ms; ++i) delay *= 2;
  return std::min(delay, std::chrono::milliseconds(6400ms));
}

NotifierBase::NotifierBase(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {}

NotifierBase::~NotifierBase() { dispose(); }

void NotifierBase::dispose() {
  ++generation_;
  retryTimer_.reset();
  runDisposers();
}

void NotifierBase::ensureStarted() {
  if (generation_ == 0) startBuild();
}

void NotifierBase::rebuild() {
  failedBuilds_ = 0;
  startBuild();
}

void NotifierBase::onDispose(std::function<void()> callback) {
  disposers_.push_back(std::move(callback));
}

void NotifierBase::startBuild() {
  retryTimer_.reset();
  const quint64 generation = ++generation_;
  runDisposers();
  runBuild(generation);  // runs on; its result is dropped if a newer build started
}

void NotifierBase::runDisposers() {
  // The list is emptied before the calls, so a callback that registers another does not disturb
  // this loop, and a second dispose() repeats none.
  auto callbacks = std::move(disposers_);
  disposers_.clear();
  for (auto &callback : callbacks) callback();
}

void NotifierBase::buildSucceeded(quint64) { failedBuilds_ = 0; }

void NotifierBase::buildFailed(quint64 generation) {
  // The first build and ten retries make eleven attempts; then the error stays until rebuild()
  // zeroes the count.
  if (failedBuilds_ >= kMaxBuildRetries) return;
  const auto delay = retryDelay(failedBuilds_);
  ++failedBuilds_;
  retryTimer_ = clock_.createTimer();
  connect(retryTimer_.get(), &HvTimer::timeout, this, [this, generation]() {
    if (generation == generation_) startBuild();
  });
  retryTimer_->start(delay, true);
}

QString NotifierBase::describeError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException &e) {
    return e.message();
  } catch (...) {
  }
  return {};
}

}  // namespace hv
