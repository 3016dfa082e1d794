#include "data/models/invite_models.h"

namespace hv {

InvitePreview InvitePreview::fromJson(const Json &json) {
  InvitePreview p;
  const Json &room = member(json, "room");  // member() reads a non-object as empty
  p.code = readText(member(json, "code"));
  p.roomType = readText(member(json, "room_type"), QStringLiteral("chat"));
  p.roomPublicId = readText(member(room, "public_id"));
  p.roomName = readText(member(room, "name"));
  p.roomTopic = readOptText(member(room, "topic"));
  p.roomIsE2e = readFlag(member(room, "is_e2e"));
  if (const Json &owner = member(room, "owner"); owner.is_object())
    p.roomOwner = ChatOwner::fromJson(owner);
  (void)readInt(member(room, "members_count"));  // read and not kept
  p.role = readText(member(json, "role"), QStringLiteral("member"));
  p.expiresAt = readDate(member(json, "expires_at"));
  p.uses = readInt(member(json, "uses"));
  p.maxUses = readInt(member(json, "max_uses"), 1);
  p.redeemable = readFlag(member(json, "redeemable"));
  p.alreadyMember = readFlag(member(json, "already_member"));
  p.banned = readFlag(member(json, "banned"));
  p.closed = readFlag(member(json, "closed"));
  return p;
}

PulseInvite PulseInvite::fromJson(const Json &json) {
  PulseInvite p;
  const Json &room = member(json, "room");
  p.code = readText(member(json, "code"));
  p.url = readText(member(json, "url"));
  p.deepLink = readText(member(json, "deep_link"), QStringLiteral("halvarn://pulse/") + p.code);
  p.expiresAt = readDate(member(json, "expires_at"));
  p.secondsLeft = readInt(member(json, "seconds_left"));
  p.ttlMinutes = readInt(member(json, "ttl_minutes"), 15);
  p.roomName = readText(member(room, "name"));
  p.roomPublicId = readText(member(room, "public_id"));
  return p;
}

PulseInvite PulseInvite::copyWith(QString newDeepLink, QString newUrl) const {
  PulseInvite copy = *this;
  copy.deepLink = std::move(newDeepLink);
  copy.url = std::move(newUrl);
  return copy;
}

PulseStatus PulseStatus::fromJson(const Json &json) {
  PulseStatus s;
  s.status = readText(member(json, "status"), QStringLiteral("waiting"));
  s.expiresAt = readDate(member(json, "expires_at"));
  s.openedCount = readInt(member(json, "opened_count"));
  (void)readInt(member(json, "seconds_left"));  // read and not kept
  if (const Json &by = member(json, "redeemed_by"); by.is_object())
    s.redeemedByName = readOptText(member(by, "name"));
  return s;
}

bool PulseStatus::terminal() const {
  return status == QLatin1String("redeemed") || status == QLatin1String("expired") ||
         status == QLatin1String("revoked");
}

}  // namespace hv
