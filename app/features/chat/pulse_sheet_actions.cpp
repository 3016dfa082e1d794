/*
 * Runs two timers while the sheet is active: one each second that only emits tick, so that
 * countdown values are read again, and one every three seconds that asks for the pulse's status.
 * setPulse fixes the end time and clears the status, and pollStatus drops an answer that arrives
 * after the sheet closed or for another code. The holder supplies both clock and repository;
 * without one the system clock is used and no request is sent.
 */
#include "features/chat/pulse_sheet_actions.h"

#include "core/async/clock.h"
#include "core/config.h"
#include "data/repositories/communication_repository.h"
#include "features/chat/chat_text.h"
#include "state/providers.h"

#include <QClipboard>
#include <QGuiApplication>

namespace hv {

PulseSheetActions::PulseSheetActions(QObject *parent) : ScreenActions(parent) {
  ticker_.setInterval(1000);
  poller_.setInterval(3000);
  connect(&ticker_, &QTimer::timeout, this, &PulseSheetActions::tick);
  connect(&poller_, &QTimer::timeout, this, [this] { pollStatus(); });
}

void PulseSheetActions::setHolder(ChatController *holder) {
  if (holder_ == holder) return;
  holder_ = holder;
  emit holderChanged();
}

QDateTime PulseSheetActions::now() const {
  return holder_ ? holder_->providers().clock().now() : QDateTime::currentDateTime();
}

// Set the holder first when the pulse has no valid expiry: the end is computed here once from
// now(), for example 15 minutes gives now plus 900 s, and a later holder does not move it.
void PulseSheetActions::setPulse(const PulseInvite &pulse) {
  pulse_ = pulse;
  // Fixed when the sheet gets its pulse: without an expiry, its lifetime from now.
  expiresAt_ = pulse_.expiresAt && pulse_.expiresAt->isValid()
                   ? *pulse_.expiresAt
                   : now().addSecs(pulse_.ttlMinutes * 60);
  // A terminal status left from the previous pulse would keep pollStatus() from asking about this
  // one.
  status_ = PulseStatus{};
  emit pulseChanged();
  emit statusChanged();
  emit tick();
}

void PulseSheetActions::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  if (active_) {
    ticker_.start();
    poller_.start();
    // The poller first fires after three seconds, so the first request goes out here.
    pollStatus();
  } else {
    ticker_.stop();
    poller_.stop();
  }
  emit activeChanged();
}

// For display only: copy() and shareText() pass on pulse_.url unchanged, so a key in it still
// reaches the recipient.
QString PulseSheetActions::shownUrl() const { return AppConfig::withoutE2eKey(pulse_.url); }

QString PulseSheetActions::roomTitle() const {
  return pulse_.roomName.trimmed().isEmpty() ? QStringLiteral("Комната Halvarn") : pulse_.roomName;
}

qint64 PulseSheetActions::secondsLeft() const { return chat_text::secondsLeft(now(), expiresAt_); }

QString PulseSheetActions::countdown() const { return chat_text::countdown(secondsLeft()); }

QString PulseSheetActions::statusLabel() const {
  return chat_text::pulseStatusLabel(status_.status, status_.openedCount,
                                     status_.redeemedByName.value_or(QString()));
}

QString PulseSheetActions::statusRole() const { return chat_text::pulseStatusRole(status_.status); }

QCoro::Task<> PulseSheetActions::pollStatus() {
  // With a request still out, a poll is skipped, not queued; a pulse set meanwhile gets its status
  // from a later poll.
  if (polling_ || status_.terminal() || !holder_ || pulse_.code.isEmpty()) co_return;
  // The sheet can be destroyed during the await, so members are reached only through this pointer
  // afterwards.
  QPointer<PulseSheetActions> self(this);
  polling_ = true;
  const QString code = pulse_.code;
  try {
    auto asking = holder_->providers().communicationRepository().pulseStatus(code);
    const PulseStatus answer = co_await std::move(asking);
    // An answer about an earlier pulse is not this one's status.
    if (self && self->active_ && self->pulse_.code == code) {
      self->status_ = answer;
      emit self->statusChanged();
    }
  } catch (...) {
    // Silent: the chip keeps the last status and the next tick asks again.
  }
  // Reached after success and failure alike; a flag left set would block every later poll.
  if (self) self->polling_ = false;
}

QString PulseSheetActions::shareText() const {
  QString text = QStringLiteral("Импульс в комнату «") + pulse_.roomName + QStringLiteral("»: ") +
                 pulse_.url + QLatin1Char('\n');
  if (carriesKey()) text += QStringLiteral("E2E-ключ уже внутри ссылки. ");
  text += QStringLiteral("Одноразовый пропуск, живёт %1 минут.").arg(pulse_.ttlMinutes);
  return text;
}

void PulseSheetActions::copy() {
  if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(pulse_.url);
  emit notice(carriesKey() ? QStringLiteral("Импульс с E2E-ключом скопирован. Он одноразовый.")
                           : QStringLiteral("Импульс скопирован. Он одноразовый."));
}

void PulseSheetActions::share() { copy(); }

}  // namespace hv
