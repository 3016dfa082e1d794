#include "features/invite/invite_screen_actions.h"

#include "core/api_exception.h"
#include "core/config.h"
#include "core/storage/secure_store.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"

#include <QVariantHash>

namespace hv {

namespace {

QString toneName(InviteCard::Tone tone) {
  switch (tone) {
    case InviteCard::Tone::Pink:
      return QStringLiteral("pink");
    case InviteCard::Tone::Green:
      return QStringLiteral("green");
    case InviteCard::Tone::Red:
      return QStringLiteral("red");
    case InviteCard::Tone::Grey:
      return QStringLiteral("grey");
    case InviteCard::Tone::Plain:
      break;
  }
  return QStringLiteral("plain");
}

// A member of the redeem answer in its string form; absent or null: the fallback.
QString answerText(const Json &answer, const char *name, const QString &fallback) {
  if (!answer.is_object()) return fallback;
  const auto it = answer.find(name);
  if (it == answer.end() || it->is_null()) return fallback;
  return jsonText(*it);
}

}  // namespace

void InviteScreenActions::setProviders(Providers *providers) {
  if (providers_ == providers) return;
  providers_ = providers;
  emit providersChanged();
}

Providers *InviteScreenActions::providers() const { return providers_; }

QObject *InviteScreenActions::providersObject() const { return providers_; }

void InviteScreenActions::setProvidersObject(QObject *providers) {
  setProviders(qobject_cast<Providers *>(providers));
}

void InviteScreenActions::setCodeText(const QString &text) {
  if (codeText_ == text) return;
  codeText_ = text;
  emit codeTextChanged();
}

void InviteScreenActions::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  emit loadingChanged();
}

void InviteScreenActions::updateCard() {
  if (preview_) {
    const QDateTime now = providers_ ? providers_->clock().now() : QDateTime::currentDateTime();
    card_ = InviteCard::of(*preview_, now, keyImported_, linkHadKey_, redeeming_);
  } else {
    card_ = InviteCard();
  }
  QList<KeyedListModel::Row> chips;
  for (const InviteCard::Chip &chip : card_.chips) {
    const QString tone = toneName(chip.tone);
    chips.append({chip.text + QLatin1Char('/') + tone,
                  {{QStringLiteral("text"), chip.text}, {QStringLiteral("tone"), tone}}});
  }
  chips_->apply(std::move(chips));
  emit cardChanged();
}

QString InviteScreenActions::statusTone() const { return toneName(card_.statusTone); }

QString InviteScreenActions::keyFor(const QString &code) const {
  return code == keyCode_ ? key_ : QString();
}

QCoro::Task<> InviteScreenActions::runOpen(QString codeOrLink, QString key) {
  const std::optional<QString> code = extractInviteCode(codeOrLink);
  if (!code) {
    // The form without a message; a fragment never reaches the field.
    setCodeText(AppConfig::withoutE2eKey(codeOrLink.trimmed()));
    co_return;
  }
  // A key handed over wins; else the one of the link itself (the member pasted the whole
  // link they were sent).
  keyCode_ = *code;
  key_ =
      !key.trimmed().isEmpty() ? key.trimmed() : extractInviteKey(codeOrLink).value_or(QString());
  setCodeText(*code);
  auto loading = load(*code);
  co_await std::move(loading);
}

bool InviteScreenActions::submit() {
  if (loading_) return false;
  const std::optional<QString> code = extractInviteCode(codeText_);
  if (!code) {
    setError(invite_texts::kNotACode);
    return false;
  }
  if (const std::optional<QString> key = extractInviteKey(codeText_)) {
    keyCode_ = *code;
    key_ = key->trimmed();
  }
  // Only the code stays in the field: a pasted key is not left on screen.
  setCodeText(*code);
  auto loading = load(*code);
  return true;
}

QCoro::Task<> InviteScreenActions::load(QString code) {
  QPointer<InviteScreenActions> self(this);
  QPointer<Providers> providers = providers_;
  if (!providers || loading_) co_return;
  setLoading(true);
  setError({});
  preview_.reset();
  keyImported_ = false;
  linkHadKey_ = false;
  replacingKey_.reset();
  updateCard();
  SecureStore &store = providers->secureStore();
  const QString given = keyFor(code);

  // Kept first, so that a key survives a load that fails.
  if (!given.isEmpty()) {
    try {
      auto keeping = store.write(SecureKeys::pendingE2eKey(code), given);
      co_await std::move(keeping);
    } catch (...) {
      // The key in memory still serves this load.
    }
    if (!self || !providers) co_return;
  }

  std::optional<InvitePreview> preview;
  bool unknownCode = false;
  try {
    auto asking = providers->communicationRepository().invitePreview(code);
    preview = co_await std::move(asking);
  } catch (const ApiException &e) {
    // Only the service's own answer says so (a JSON text of its own); a 404 page of a proxy
    // or of a wrong address says nothing of the invitation, and the kept code and key stay.
    unknownCode = e.statusCode() == 404 && e.message() != texts::kRequestFailed;
    if (self) setError(textOf(std::current_exception(), invite_texts::kOpenFailed));
  } catch (...) {
    if (self) setError(invite_texts::kOpenFailed);
  }
  if (!self || !providers) co_return;
  if (!preview) {
    // The service does not know the code: keeping it would reopen it at every start.
    if (unknownCode) {
      auto forgetting = forgetPending(providers_, code);
      co_await std::move(forgetting);
      if (!self) co_return;
    }
    setLoading(false);
    co_return;
  }

  QString key = given;
  if (key.isEmpty()) {
    try {
      auto reading = store.read(SecureKeys::pendingE2eKey(code));
      key = (co_await std::move(reading)).value_or(QString()).trimmed();
    } catch (...) {
    }
    if (!self || !providers) co_return;
  }

  // What is settled by this preview leaves the store: a key that was used, an invitation
  // this member can never redeem.
  bool settled = preview->alreadyMember || preview->banned || preview->closed;
  if (!key.isEmpty()) {
    linkHadKey_ = true;
    if (!preview->roomIsE2e) {
      settled = true;
    } else {
      std::optional<QString> stored;
      try {
        auto reading = store.read(SecureKeys::roomKey(preview->roomType, preview->roomPublicId));
        stored = co_await std::move(reading);
      } catch (...) {
      }
      if (!self || !providers) co_return;
      if (stored && !stored->isEmpty() && *stored != key) {
        // Another key is kept for the room: it stays unless the member agrees.
        replacingKey_ = key;
      } else if (stored && *stored == key) {
        keyImported_ = true;
        settled = true;
      } else {
        auto storing = storeRoomKey(*preview, key);
        const bool kept = co_await std::move(storing);
        if (!self || !providers) co_return;
        keyImported_ = kept;
        settled = settled || kept;
        // As on the replace path: the member learns the key must be entered by hand.
        if (!kept) setError(invite_texts::kKeyNotSaved);
      }
    }
  }
  if (settled) {
    auto forgetting = forgetPending(providers_, code);
    co_await std::move(forgetting);
    if (!self) co_return;
  }
  preview_ = std::move(preview);
  updateCard();
  setLoading(false);
}

QCoro::Task<bool> InviteScreenActions::storeRoomKey(InvitePreview preview, QString key) {
  QPointer<Providers> providers = providers_;
  if (!providers) co_return false;
  try {
    auto writing = providers->secureStore().write(
        SecureKeys::roomKey(preview.roomType, preview.roomPublicId), key);
    co_await std::move(writing);
  } catch (...) {
    co_return false;
  }
  // A text room's chat state derives its key when built; a voice room reads its key when
  // the member joins.
  if (providers && !preview.isVoice()) providers->invalidateChat(preview.roomPublicId);
  co_return true;
}

QCoro::Task<> InviteScreenActions::runDecideKey(bool replace) {
  QPointer<InviteScreenActions> self(this);
  if (!replacingKey_ || !preview_) co_return;
  const QString key = *replacingKey_;
  const InvitePreview preview = *preview_;
  replacingKey_.reset();
  updateCard();
  if (replace) {
    auto storing = storeRoomKey(preview, key);
    const bool stored = co_await std::move(storing);
    if (!self) co_return;
    if (!stored) {
      setError(invite_texts::kKeyNotSaved);
      co_return;
    }
    keyImported_ = true;
    updateCard();
  }
  auto forgetting = forgetPending(providers_, preview.code.isEmpty() ? keyCode_ : preview.code);
  co_await std::move(forgetting);
}

QCoro::Task<> InviteScreenActions::forgetPending(QPointer<Providers> providers, QString code) {
  if (!providers || code.isEmpty()) co_return;
  SecureStore &store = providers->secureStore();
  try {
    auto removingKey = store.remove(SecureKeys::pendingE2eKey(code));
    co_await std::move(removingKey);
    if (!providers) co_return;
    // Only this invitation: one that arrived since for another code stays.
    auto reading = store.read(SecureKeys::kPendingInviteCode);
    const std::optional<QString> pending = co_await std::move(reading);
    if (!providers || pending != code) co_return;
    auto removingCode = store.remove(SecureKeys::kPendingInviteCode);
    co_await std::move(removingCode);
  } catch (...) {
    // Left behind, it is offered once more at the next start.
  }
}

void InviteScreenActions::accept() {
  if (!preview_) return;
  if (card_.opensRoom) {
    emit openRoomRequested(preview_->roomType, preview_->roomPublicId, preview_->roomName);
    return;
  }
  redeem();
}

QCoro::Task<> InviteScreenActions::runRedeem() {
  QPointer<InviteScreenActions> self(this);
  QPointer<Providers> providers = providers_;
  if (!providers || !preview_ || !preview_->redeemable || card_.blocked || redeeming_) co_return;
  const InvitePreview preview = *preview_;
  redeeming_ = true;
  setError({});
  updateCard();
  try {
    auto redeeming = providers->communicationRepository().redeemInvite(preview.code);
    const Json answer = co_await std::move(redeeming);
    if (!providers) co_return;
    const QString type = answerText(answer, "room_type", preview.roomType);
    const QString id = answerText(answer, "room_public_id", preview.roomPublicId);
    const QString name = answerText(answer, "room_name", preview.roomName);

    auto forgetting = forgetPending(providers, preview.code);
    co_await std::move(forgetting);
    if (!providers) co_return;

    // Redeeming lets a member without club access in: the sign-in state learns it, and the
    // access screen gives way to the shell.
    const AuthState *auth = providers->authController().value();
    if (auth && auth->status != AuthStatus::Authenticated) {
      try {
        auto refreshingAuth = providers->authController().refresh();
        co_await std::move(refreshingAuth);
      } catch (...) {
        // The room still opens; the next check of the sign-in picks the access up.
      }
      if (!providers) co_return;
    }
    auto refreshingRooms = providers->roomsController().refresh();  // never fails
    co_await std::move(refreshingRooms);
    if (!providers) co_return;
    auto refreshingVoice = providers->voiceRoomsController().refresh();  // never fails
    co_await std::move(refreshingVoice);
    if (!self) co_return;
    redeeming_ = false;
    updateCard();
    emit openRoomRequested(type, id, name);
    co_return;
  } catch (...) {
    if (self) setError(textOf(std::current_exception()));
  }
  if (!self) co_return;
  redeeming_ = false;
  updateCard();
}

}  // namespace hv
