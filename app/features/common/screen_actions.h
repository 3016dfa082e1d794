#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

namespace hv {

// The common part of every screen's rule class: the busy flag of the step running, the
// failure text shown in place, and one signal for what the member reads in the notice at the
// bottom of the window. Every failure becomes text through failureText(), so two screens
// never word the same failure differently.
class ScreenActions : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  using QObject::QObject;

  bool busy() const { return busy_; }
  const QString &error() const { return error_; }

 signals:
  void busyChanged();
  void errorChanged();
  // A short text for the notice at the bottom of the window.
  void notice(const QString &text);

 protected:
  void setBusy(bool busy);
  void setError(const QString &error);
  // The failure as the member reads it: the service's message, else `fallback`.
  static QString textOf(std::exception_ptr failure, const QString &fallback);
  static QString textOf(std::exception_ptr failure);
  void noticeFailure(std::exception_ptr failure, const QString &fallback);
  void noticeFailure(std::exception_ptr failure);

  // Awaits a step; its failure becomes the notice (the service's text, else `fallback`),
  // unless the screen went away meanwhile. True when the step succeeded. Give the task a
  // name before awaiting the attempt, as every awaited task.
  QCoro::Task<bool> attempt(QCoro::Task<> task, QString fallback = {});
  // The same for a step with a result: empty when it failed.
  template <typename T>
  QCoro::Task<std::optional<T>> attempt(QCoro::Task<T> task, QString fallback = {}) {
    QPointer<ScreenActions> self(this);
    try {
      T result = co_await std::move(task);
      co_return std::optional<T>(std::move(result));
    } catch (...) {
      if (self) self->noticeFailureOr(std::current_exception(), fallback);
    }
    co_return std::nullopt;
  }

 private:
  void noticeFailureOr(std::exception_ptr failure, const QString &fallback);

  bool busy_ = false;
  QString error_;
};

}  // namespace hv
