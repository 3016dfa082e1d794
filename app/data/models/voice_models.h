#pragma once

// Voice rooms, their participants and the join token.

#include "data/models/chat_models.h"

namespace hv {

struct VoiceRoom {
  QString publicId;
  QString name;
  std::optional<QString> topic;
  bool isE2e = false;
  qint64 maxParticipants = 12;
  qint64 participantsCount = 0;
  qint64 onlineCount = 0;
  bool canModerate = false;
  bool canEnd = false;
  std::optional<ChatOwner> owner;

  static VoiceRoom fromJson(const Json &json);
  bool operator==(const VoiceRoom &) const = default;
};

struct VoiceParticipant {
  qint64 id = 0;
  QString name;
  std::optional<QString> avatarUrl;
  bool online = false;

  static VoiceParticipant fromJson(const Json &json);
  // A `participants` member: null/absent gives an empty list, elements that are not objects
  // are skipped; a value that is neither null nor an array throws JsonTypeError.
  static QList<VoiceParticipant> listFromJson(const Json &participants);
  bool operator==(const VoiceParticipant &) const = default;
};

struct VoiceToken {
  QString token;
  QString url;

  static VoiceToken fromJson(const Json &json);
  bool operator==(const VoiceToken &) const = default;
};

}  // namespace hv
