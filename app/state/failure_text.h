#pragma once

#include "core/api_exception.h"

#include <exception>

namespace hv {

// The text a screen shows for a failed action of the member: the service's message when
// the failure carries one, else the screen's fixed text. Never nothing.
inline QString failureText(std::exception_ptr failure,
                           const QString &fallback = texts::kUnknownAppError) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException &e) {
    if (!e.message().trimmed().isEmpty()) return e.message();
  } catch (...) {
  }
  return fallback;
}

}  // namespace hv
