/*
 * Finds invitation codes and keys in text and works out what the invitation card shows. The card
 * depends only on the preview, the given time and three flags, so it must be built again when one
 * of them changes. Whether the pass is short-lived or blocked is settled first, and the badge,
 * chips and button build on that.
 */
#include "features/invite/invite_rules.h"

#include "core/config.h"

#include <QRegularExpression>

namespace hv {

namespace {

// Expects trimmed text. "abcd1234" passes; "abc1234" is too short and "abcd-1234" has a hyphen. An
// ordinary word of eight Latin letters passes too.
bool isBareCode(const QString &text) {
  static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9]{8,}$"));
  return bare.match(text).hasMatch();
}

}  // namespace

std::optional<QString> extractInviteCode(const QString &text) {
  const std::optional<QString> code = AppConfig::inviteCodeFromUri(AppConfig::parseInviteUri(text));
  if (code && !code->isEmpty()) return code;
  const QString trimmed = text.trimmed();
  if (isBareCode(trimmed)) return trimmed;
  return std::nullopt;
}

std::optional<QString> extractInviteKey(const QString &text) {
  const std::optional<QString> key = AppConfig::keyFromUri(AppConfig::parseInviteUri(text));
  // A blank key counts as none, but a found key is returned untrimmed; callers trim it.
  if (key && !key->trimmed().isEmpty()) return key;
  return std::nullopt;
}

// An expiry 60 min 59 s ahead still counts, as 3659000 / 60000 gives 60; at 61 minutes it no
// longer does.
bool isShortLived(const std::optional<QDateTime> &expiresAt, const QDateTime &now) {
  if (!expiresAt || !expiresAt->isValid()) return false;
  // Integer division truncates toward zero, as the whole minutes are counted.
  return now.msecsTo(*expiresAt) / 60000 <= 60;
}

InviteCard InviteCard::of(const InvitePreview &preview, const QDateTime &now, bool keyImported,
                          bool linkHadKey, bool redeeming) {
  InviteCard card;
  card.shortLived = isShortLived(preview.expiresAt, now);
  card.blocked = preview.banned || preview.closed || !preview.redeemable;
  card.badge = card.shortLived     ? QStringLiteral("ИМПУЛЬС · ЖИВОЙ ПРОПУСК")
               : preview.isVoice() ? QStringLiteral("ГОЛОСОВАЯ КОМНАТА")
                                   : QStringLiteral("ТЕКСТОВАЯ КОМНАТА");

  card.chips.append({preview.role == QLatin1String("moderator") ? QStringLiteral("роль: модератор")
                                                                : QStringLiteral("роль: участник"),
                     Tone::Plain});
  card.chips.append(
      {QStringLiteral("%1/%2 использований").arg(preview.uses).arg(preview.maxUses), Tone::Plain});
  if (preview.roomIsE2e) card.chips.append({QStringLiteral("E2E"), Tone::Pink});
  if (keyImported) card.chips.append({QStringLiteral("КЛЮЧ В ССЫЛКЕ"), Tone::Green});
  if (preview.roomOwner) card.chips.append({preview.roomOwner->name, Tone::Plain});
  // shortLived is true only with a valid expiry, which the dereference below relies on.
  if (card.shortLived) {
    card.chips.append(
        {QStringLiteral("до ") + preview.expiresAt->toLocalTime().toString(QStringLiteral("HH:mm")),
         Tone::Plain});
  }

  if (preview.roomIsE2e && !keyImported && !linkHadKey)
    card.missingKeyText = invite_texts::kMissingKey;

  // The first match wins, so a member sees the membership text even when the invitation is closed
  // or they are banned.
  if (preview.alreadyMember) {
    card.statusText = QStringLiteral("Вы уже участник этой комнаты.");
    card.statusTone = Tone::Green;
  } else if (preview.banned) {
    card.statusText = QStringLiteral("Вы забанены в этой комнате. Нужен новый доступ.");
    card.statusTone = Tone::Red;
  } else if (preview.closed) {
    card.statusText = QStringLiteral("Ссылка уже использована или истекла.");
    card.statusTone = Tone::Red;
  } else if (preview.redeemable) {
    card.statusText =
        QStringLiteral("Ссылка одноразовая. После входа она перестанет работать для других.");
    card.statusTone = Tone::Grey;
  } else {
    // Neither banned nor closed, yet not redeemable: shown the same way as a closed invitation.
    card.statusText = QStringLiteral("Ссылка уже использована или истекла.");
    card.statusTone = Tone::Red;
  }

  // Membership also overrides blocked: the button then opens the room and stays enabled, even
  // while redeeming.
  card.opensRoom = preview.alreadyMember;
  if (card.opensRoom) {
    card.buttonText = QStringLiteral("Открыть комнату");
    card.buttonEnabled = true;
  } else {
    card.buttonText = QStringLiteral("Принять приглашение");
    card.buttonEnabled = !card.blocked && !redeeming;
  }
  return card;
}

}  // namespace hv
