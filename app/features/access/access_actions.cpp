#include "features/access/access_actions.h"

#include "elements/paste_limit.h"

#include "state/auth_controller.h"

#include <QTextBoundaryFinder>

namespace hv {
AccessActions::AccessActions(QObject *parent) : ScreenActions(parent) {}

AccessActions::~AccessActions() = default;

int AccessActions::lengthOf(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QString AccessActions::limited(const QString &text, int limit) {
  return PasteLimit::cut(text, limit);
}

void AccessActions::setAuth(AuthController *auth) {
  if (auth_ == auth) return;
  auth_ = auth;
  emit authChanged();
}

void AccessActions::setMessage(const QString &message) {
  const QString kept = limited(message, kMaxLength);
  if (message_ == kept) return;
  message_ = kept;
  emit messageChanged();
}

QString AccessActions::counter() const {
  return QStringLiteral("%1/%2").arg(lengthOf(message_)).arg(kMaxLength);
}

bool AccessActions::submit() {
  if (busy() || !auth_) return false;
  const QString text = message_.trimmed();
  if (lengthOf(text) < kMinLength) {
    setError(kTooShort);
    return false;
  }
  setBusy(true);
  setError({});
  auto filing = file(text);
  return true;
}

QCoro::Task<> AccessActions::file(QString message) {
  QPointer<AccessActions> self(this);
  QString failure;
  try {
    auto requesting = auth_->requestAccess(message);
    co_await std::move(requesting);
  } catch (...) {
    // A failure always says something, even when the service's text is empty.
    failure = textOf(std::current_exception(), kFailed);
  }
  if (!self) co_return;
  if (!failure.isEmpty()) setError(failure);
  setBusy(false);
}

void AccessActions::checkStatus() { auto checking = checkingStatus(); }

void AccessActions::signOut() { auto leaving = signingOut(); }

// Neither shows a failure of its own: a 401 during the check signs out through the sign-in
// state, anything else leaves the screen as it is.
QCoro::Task<> AccessActions::checkingStatus() {
  if (!auth_) co_return;
  try {
    auto checking = auth_->refresh();
    co_await std::move(checking);
  } catch (...) {
  }
}

QCoro::Task<> AccessActions::signingOut() {
  if (!auth_) co_return;
  try {
    auto leaving = auth_->logout();
    co_await std::move(leaving);
  } catch (...) {
  }
}

}  // namespace hv
