#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace hv {

// A published state: loading, data or error. A loading or an error that follows a value
// keeps that value readable, so screens keep showing it while a refresh runs or fails.
template <typename T>
class AsyncValue {
 public:
  enum class Kind { Loading, Data, Error };

  static AsyncValue loading() { return AsyncValue(Kind::Loading); }
  static AsyncValue data(T value) {
    AsyncValue v(Kind::Data);
    v.value_ = std::move(value);
    return v;
  }
  static AsyncValue error(std::exception_ptr error, QString message = {}) {
    AsyncValue v(Kind::Error);
    v.error_ = std::move(error);
    v.errorMessage_ = std::move(message);
    return v;
  }

  // The same kind of state, carrying the value of `previous` when it has one.
  AsyncValue keepingValueOf(const AsyncValue &previous) const {
    AsyncValue v = *this;
    if (kind_ != Kind::Data && previous.value_) v.value_ = previous.value_;
    return v;
  }

  Kind kind() const { return kind_; }
  bool isLoading() const { return kind_ == Kind::Loading; }
  bool hasError() const { return kind_ == Kind::Error; }
  bool hasValue() const { return value_.has_value(); }
  const T *valueOrNull() const { return value_ ? &*value_ : nullptr; }
  const T &requireValue() const {
    if (!value_) throw std::logic_error("no value");
    return *value_;
  }
  const std::optional<T> &value() const { return value_; }
  std::exception_ptr error() const { return error_; }
  const QString &errorMessage() const { return errorMessage_; }

 private:
  explicit AsyncValue(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<T> value_;
  std::exception_ptr error_;
  QString errorMessage_;
};

}  // namespace hv
