#include "data/models/voice_models.h"

namespace hv {

VoiceRoom VoiceRoom::fromJson(const Json &json) {
  VoiceRoom r;
  r.publicId = readText(member(json, "public_id"));
  r.name = readText(member(json, "name"));
  r.topic = readOptText(member(json, "topic"));
  r.isE2e = readFlag(member(json, "is_e2e"));
  r.maxParticipants = readInt(member(json, "max_participants"), 12);
  r.participantsCount = readInt(member(json, "participants_count"));
  r.onlineCount = readInt(member(json, "online_count"));
  r.canModerate = readFlag(member(json, "can_moderate"));
  r.canEnd = readFlag(member(json, "can_end"));
  if (const Json &owner = member(json, "owner"); owner.is_object())
    r.owner = ChatOwner::fromJson(owner);
  return r;
}

VoiceParticipant VoiceParticipant::fromJson(const Json &json) {
  VoiceParticipant p;
  p.id = readInt(member(json, "id"));
  p.name = readText(member(json, "name"));
  p.avatarUrl = readOptText(member(json, "avatar_url"));
  p.online = readFlag(member(json, "online"));
  return p;
}

QList<VoiceParticipant> VoiceParticipant::listFromJson(const Json &participants) {
  QList<VoiceParticipant> out;
  if (participants.is_null()) return out;
  if (!participants.is_array()) throw JsonTypeError("participants must be an array");
  for (const Json &element : participants)
    if (element.is_object()) out.push_back(fromJson(element));
  return out;
}

VoiceToken VoiceToken::fromJson(const Json &json) {
  return VoiceToken{readText(member(json, "token")), readText(member(json, "url"))};
}

}  // namespace hv
