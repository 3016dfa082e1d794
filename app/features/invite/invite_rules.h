#pragma once

#include "data/models/invite_models.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace hv {

namespace invite_texts {
inline const QString kNotACode = QStringLiteral("Это не похоже на код приглашения.");
inline const QString kOpenFailed = QStringLiteral("Не удалось открыть приглашение.");
inline const QString kMissingKey = QStringLiteral(
    "В ссылке нет E2E-ключа. Ключ можно ввести вручную в комнате или попросить новый пропуск.");
inline const QString kReplaceKey =
    QStringLiteral("Для этой комнаты уже сохранён другой E2E-ключ. Ключ из ссылки: заменить ключ?");
inline const QString kKeyNotSaved =
    QStringLiteral("Не удалось сохранить ключ на этом устройстве: его можно ввести в комнате.");
}  // namespace invite_texts

// The invitation code in a typed, pasted or handed-over text: the code of an invitation
// link (custom scheme, pulse or web link), else the trimmed text when it is a bare code.
std::optional<QString> extractInviteCode(const QString &text);
// The key fragment of that same text when it is an invitation link carrying one.
std::optional<QString> extractInviteKey(const QString &text);

// What the invitation card shows for a preview; pure, so that every rule is checked without
// rendering.
struct InviteCard {
  enum class Tone { Plain, Pink, Green, Red, Grey };
  struct Chip {
    QString text;
    Tone tone = Tone::Plain;
    bool operator==(const Chip &) const = default;
  };

  bool shortLived = false;
  bool blocked = false;
  QString badge;
  QList<Chip> chips;
  QString missingKeyText;  // empty: not shown
  QString statusText;
  Tone statusTone = Tone::Grey;
  bool opensRoom = false;  // the member is in the room already: the button just opens it
  QString buttonText;
  bool buttonEnabled = false;

  // `linkHadKey`: a key came with the invitation, even when it was not (yet) taken as the
  // room's key; then the card never claims the link had none.
  static InviteCard of(const InvitePreview &preview, const QDateTime &now, bool keyImported,
                       bool linkHadKey, bool redeeming);
};

// At most 60 whole minutes (truncated toward zero) from `now` to the expiry; an expiry
// already past counts too, no expiry never does.
bool isShortLived(const std::optional<QDateTime> &expiresAt, const QDateTime &now);

}  // namespace hv
