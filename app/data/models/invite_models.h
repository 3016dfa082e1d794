#pragma once

// Invitation previews, pulses and pulse status.

#include "data/models/chat_models.h"

#include <QObject>

namespace hv {

// The answer of `invitePreview`. A `room` member that is not an object reads as an empty
// object (like absent or null): these readers never fail.
struct InvitePreview {
  QString code;
  QString roomType = QStringLiteral("chat");  // "voice" marks a voice room
  QString roomPublicId;
  QString roomName;
  std::optional<QString> roomTopic;
  bool roomIsE2e = false;
  std::optional<ChatOwner> roomOwner;
  QString role = QStringLiteral("member");
  std::optional<QDateTime> expiresAt;
  qint64 uses = 0;
  qint64 maxUses = 1;
  bool redeemable = false;
  bool alreadyMember = false;
  bool banned = false;
  bool closed = false;

  static InvitePreview fromJson(const Json &json);
  bool isVoice() const { return roomType == QLatin1String("voice"); }
  bool operator==(const InvitePreview &) const = default;
};

// The `pulse` object of the `createPulse` answer. A value the chat screen hands to its pulse
// sheet, so QML carries it whole.
struct PulseInvite {
  Q_GADGET
  Q_PROPERTY(QString code MEMBER code)
  Q_PROPERTY(QString url MEMBER url)
  Q_PROPERTY(QString deepLink MEMBER deepLink)
  Q_PROPERTY(QString roomName MEMBER roomName)

 public:
  QString code;
  QString url;
  QString deepLink;  // "halvarn://pulse/" + code when the answer has none
  std::optional<QDateTime> expiresAt;
  qint64 secondsLeft = 0;
  qint64 ttlMinutes = 15;
  QString roomName;
  QString roomPublicId;

  static PulseInvite fromJson(const Json &json);
  // `copyWith(deepLink, url)`: both links replaced, everything else kept.
  PulseInvite copyWith(QString newDeepLink, QString newUrl) const;
  bool operator==(const PulseInvite &) const = default;
};

// The `pulse` object of the `pulseStatus` answer.
struct PulseStatus {
  QString status = QStringLiteral("waiting");  // waiting, opened, redeemed, expired, revoked
  std::optional<QDateTime> expiresAt;
  qint64 openedCount = 0;
  std::optional<QString> redeemedByName;

  static PulseStatus fromJson(const Json &json);
  // No further status follows a terminal one: "redeemed", "expired" or "revoked".
  bool terminal() const;
  bool operator==(const PulseStatus &) const = default;
};

}  // namespace hv
