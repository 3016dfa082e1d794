#pragma once

#include "core/async/async_value.h"
#include "core/async/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace hv {

// Thrown by an operation that finds, after a wait, that its holder has ended.
struct HolderDisposed : std::exception {
  const char *what() const noexcept override { return "holder disposed"; }
};

// The untyped half of a state holder: lifecycle, disposal, retry of failed builds and the
// properties QML binds to. Notifier<T> adds the published value.
class NotifierBase : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool hasValue READ hasValue NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

 public:
  static constexpr int kMaxBuildRetries = 10;
  // Delay before retry number `retry` (0-based): 200 ms doubling, at most 6.4 s.
  static std::chrono::milliseconds retryDelay(int retry);

  explicit NotifierBase(Clock &clock, QObject *parent = nullptr);
  ~NotifierBase() override;

  // Starts the first build unless one has started already.
  void ensureStarted();
  // Runs the dispose callbacks and builds anew; the retry count starts over.
  void rebuild();
  // Runs before the next rebuild and when the holder ends.
  void onDispose(std::function<void()> callback);
  // Ends the holder: no build result is applied any more and the dispose callbacks run.
  // Holders call it from their own destructor, while their members still live.
  void dispose();

  virtual bool isLoading() const = 0;
  virtual bool hasValue() const = 0;
  virtual bool hasError() const = 0;
  virtual QString errorMessage() const = 0;

  int failedBuilds() const { return failedBuilds_; }
  bool started() const { return generation_ > 0; }

 signals:
  void stateChanged();

 protected:
  Clock &clock() const { return clock_; }
  // The build generation an operation started in; after a wait it compares with
  // currentGeneration() to learn whether its result still belongs to this holder's state.
  quint64 currentGeneration() const { return generation_; }
  virtual QCoro::Task<> runBuild(quint64 generation) = 0;
  // Called by Notifier<T> when a build failed: schedules the next attempt.
  void buildFailed(quint64 generation);
  void buildSucceeded(quint64 generation);
  static QString describeError(std::exception_ptr error);

 private:
  void startBuild();
  void runDisposers();

  Clock &clock_;
  quint64 generation_ = 0;
  int failedBuilds_ = 0;
  std::unique_ptr<HvTimer> retryTimer_;
  std::vector<std::function<void()>> disposers_;
};

// `Base` is NotifierBase or a class of it that adds what a kind of holder shares (ListHolder).
// A holder derives from it through HV_HOLDER_BASE below.
template <typename T, typename Base = NotifierBase>
class Notifier : public Base {
 public:
  using Base::Base;

  const AsyncValue<T> &state() const { return state_; }
  const T *value() const { return state_.valueOrNull(); }

  bool isLoading() const override { return state_.isLoading(); }
  bool hasValue() const override { return state_.hasValue(); }
  bool hasError() const override { return state_.hasError(); }
  QString errorMessage() const override { return state_.errorMessage(); }

  // Every publication is a new value, also one whose content equals the last.
  void publish(T value) { setState(AsyncValue<T>::data(std::move(value))); }
  void publishLoading() { setState(AsyncValue<T>::loading().keepingValueOf(state_)); }
  void publishError(std::exception_ptr error) {
    setState(AsyncValue<T>::error(error, Base::describeError(error)).keepingValueOf(state_));
  }

 protected:
  virtual QCoro::Task<T> build() = 0;

  virtual void setState(AsyncValue<T> next) {
    state_ = std::move(next);
    emit this->stateChanged();
  }

  QCoro::Task<> runBuild(quint64 generation) override {
    QPointer<NotifierBase> guard(this);
    publishLoading();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
      result.emplace(co_await build());
    } catch (...) {
      failure = std::current_exception();
    }
    if (!guard || generation != this->currentGeneration()) co_return;
    if (failure) {
      publishError(failure);
      this->buildFailed(generation);
    } else {
      publish(std::move(*result));
      this->buildSucceeded(generation);
    }
  }

 private:
  AsyncValue<T> state_ = AsyncValue<T>::loading();
};

// A holder's base: `class RoomsController : HV_HOLDER_BASE(ListHolder, Notifier<…, ListHolder>)`.
// The compiler sees the typed base (the second argument, a Notifier or a template over it);
// moc and the QML tools see the first, the non-template class below it. Templates carry no
// meta-object of their own, so both give the holder the same one, and the QML tools, which
// cannot follow a template base, still find the holder's properties.
// clang-format off
#ifdef Q_MOC_RUN
#define HV_HOLDER_BASE(MetaBase, ...) public hv::MetaBase
#else
#define HV_HOLDER_BASE(MetaBase, ...) public __VA_ARGS__
#endif
// clang-format on

// Holders keyed by a string (a room public id), made on first use and kept until the
// family is cleared.
template <typename H>
class Family {
 public:
  using Factory = std::function<std::unique_ptr<H>(const QString &key)>;
  explicit Family(Factory factory) : factory_(std::move(factory)) {}

  H &get(const QString &key) {
    auto it = items_.find(key);
    if (it == items_.end()) it = items_.emplace(key, factory_(key)).first;
    return *it->second;
  }
  H *find(const QString &key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second.get();
  }
  template <typename F>
  void forEach(F &&f) {
    for (auto &[key, item] : items_) f(key, *item);
  }
  std::size_t size() const { return items_.size(); }
  void clear() { items_.clear(); }

 private:
  Factory factory_;
  std::map<QString, std::unique_ptr<H>> items_;
};

}  // namespace hv
