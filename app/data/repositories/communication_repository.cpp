#include "data/repositories/communication_repository.h"

#include "data/repositories/repository_support.h"

namespace hv {
namespace {

using repo::segment;

QString roomPath(const QString &room) {
  return QStringLiteral("/communication/rooms/") + segment(room);
}
QString voicePath(const QString &room) {
  return QStringLiteral("/communication/voice/") + segment(room);
}
QString memberPath(const QString &room, qint64 user) {
  return roomPath(room) + QStringLiteral("/members/") + segment(user);
}

const Json &requireMemberObject(const Json &answer, const char *name) {
  return repo::requireObject(member(repo::requireObject(answer), name), name);
}

}  // namespace

// ---- reading ----

MessagePage CommunicationRepository::readMessagePage(const Json &answer) {
  repo::requireObject(answer);
  MessagePage page;
  page.items = repo::readObjectList<ChatMessage>(member(answer, "data"), "data");
  const Json &meta = member(answer, "meta");
  if (!meta.is_null()) repo::requireObject(meta, "meta");
  page.hasMore = readFlag(member(meta, "has_more"));
  page.canModerate = readFlag(member(meta, "can_moderate"));
  return page;
}

RoomDetail CommunicationRepository::readRoomDetail(const Json &answer) {
  RoomDetail detail;
  detail.room = ChatRoom::fromJson(requireMemberObject(answer, "room"));
  detail.members = repo::readObjectList<RoomMember>(member(answer, "members"), "members");
  return detail;
}

// ---- text rooms ----

QCoro::Task<QList<ChatRoom>> CommunicationRepository::rooms() {
  const Json answer = co_await api_.get(QStringLiteral("/communication/rooms"));
  co_return repo::readObjectList<ChatRoom>(member(repo::requireObject(answer), "data"), "data");
}

QCoro::Task<RoomDetail> CommunicationRepository::roomDetail(QString roomPublicId) {
  const Json answer = co_await api_.get(roomPath(roomPublicId));
  co_return readRoomDetail(answer);
}

QCoro::Task<ChatRoom> CommunicationRepository::createRoom(QString name,
                                                          std::optional<QString> topic,
                                                          QString encryptionMode,
                                                          bool membersCanInvite) {
  Json body = Json::object();
  body["name"] = toStd(name);
  body["topic"] = (topic && !topic->isEmpty()) ? Json(toStd(*topic)) : Json(nullptr);
  body["encryption_mode"] = toStd(encryptionMode);
  body["max_members"] = kMaxMembers;
  body["members_can_invite"] = membersCanInvite;
  const Json answer = co_await api_.post(QStringLiteral("/communication/rooms"), std::move(body));
  co_return ChatRoom::fromJson(repo::unwrap(answer));
}

// ---- messages ----

QCoro::Task<MessagePage> CommunicationRepository::messages(QString roomPublicId,
                                                           std::optional<qint64> beforeId,
                                                           std::optional<qint64> afterId) {
  Json query = Json::object();
  if (beforeId) query["before_id"] = *beforeId;
  if (afterId) query["after_id"] = *afterId;
  query["limit"] = kPageSize;
  const Json answer =
      co_await api_.get(roomPath(roomPublicId) + QStringLiteral("/messages"), std::move(query));
  co_return readMessagePage(answer);
}

QCoro::Task<ChatMessage> CommunicationRepository::sendMessage(QString roomPublicId,
                                                              std::optional<QString> body,
                                                              std::optional<Json> payload,
                                                              std::optional<qint64> replyToId) {
  Json data = Json::object();
  if (body) data["body"] = toStd(*body);
  if (payload) data["payload"] = std::move(*payload);
  if (replyToId) data["reply_to_id"] = *replyToId;
  const Json answer =
      co_await api_.post(roomPath(roomPublicId) + QStringLiteral("/messages"), std::move(data));
  co_return ChatMessage::fromJson(repo::unwrap(answer));
}

QCoro::Task<ChatMessage> CommunicationRepository::editMessage(QString roomPublicId,
                                                              qint64 messageId,
                                                              std::optional<QString> body,
                                                              std::optional<Json> payload) {
  Json data = Json::object();
  if (body) data["body"] = toStd(*body);
  if (payload) data["payload"] = std::move(*payload);
  const Json answer = co_await api_.patch(
      roomPath(roomPublicId) + QStringLiteral("/messages/") + segment(messageId), std::move(data));
  co_return ChatMessage::fromJson(repo::unwrap(answer));
}

QCoro::Task<> CommunicationRepository::deleteMessage(QString roomPublicId, qint64 messageId) {
  co_await api_.del(roomPath(roomPublicId) + QStringLiteral("/messages/") + segment(messageId));
}

QCoro::Task<> CommunicationRepository::markRead(QString roomPublicId) {
  co_await api_.post(roomPath(roomPublicId) + QStringLiteral("/read"));
}

QCoro::Task<> CommunicationRepository::typing(QString roomPublicId) {
  co_await api_.post(roomPath(roomPublicId) + QStringLiteral("/typing"));
}

// ---- members ----

QCoro::Task<> CommunicationRepository::muteMember(QString roomPublicId, qint64 userId) {
  Json body = Json::object();
  body["minutes"] = kMuteMinutes;
  co_await api_.post(memberPath(roomPublicId, userId) + QStringLiteral("/mute"), std::move(body));
}

QCoro::Task<> CommunicationRepository::unmuteMember(QString roomPublicId, qint64 userId) {
  co_await api_.del(memberPath(roomPublicId, userId) + QStringLiteral("/mute"));
}

QCoro::Task<> CommunicationRepository::kickMember(QString roomPublicId, qint64 userId) {
  co_await api_.post(memberPath(roomPublicId, userId) + QStringLiteral("/kick"));
}

QCoro::Task<> CommunicationRepository::banMember(QString roomPublicId, qint64 userId) {
  Json body = Json::object();
  body["user_id"] = userId;
  body["reason"] = toStd(kBanReason);
  co_await api_.post(roomPath(roomPublicId) + QStringLiteral("/bans"), std::move(body));
}

// ---- invitations and pulses ----

QCoro::Task<InvitePreview> CommunicationRepository::invitePreview(QString code) {
  const Json answer = co_await api_.get(QStringLiteral("/communication/invites/") + segment(code));
  co_return InvitePreview::fromJson(repo::requireObject(answer));
}

QCoro::Task<Json> CommunicationRepository::redeemInvite(QString code) {
  Json answer = co_await api_.post(QStringLiteral("/communication/invites/") + segment(code) +
                                   QStringLiteral("/redeem"));
  repo::requireObject(answer);
  co_return answer;
}

QCoro::Task<PulseInvite> CommunicationRepository::createPulse(QString roomPublicId) {
  Json body = Json::object();
  body["ttl_minutes"] = kPulseTtlMinutes;
  const Json answer =
      co_await api_.post(roomPath(roomPublicId) + QStringLiteral("/pulse"), std::move(body));
  co_return PulseInvite::fromJson(requireMemberObject(answer, "pulse"));
}

QCoro::Task<PulseStatus> CommunicationRepository::pulseStatus(QString pulseCode) {
  const Json answer = co_await api_.get(QStringLiteral("/communication/pulse/") +
                                        segment(pulseCode) + QStringLiteral("/status"));
  co_return PulseStatus::fromJson(requireMemberObject(answer, "pulse"));
}

// ---- voice rooms ----

QCoro::Task<QList<VoiceRoom>> CommunicationRepository::voiceRooms() {
  const Json answer = co_await api_.get(QStringLiteral("/communication/voice"));
  co_return repo::readObjectList<VoiceRoom>(member(repo::requireObject(answer), "data"), "data");
}

QCoro::Task<Json> CommunicationRepository::voiceRoomDetail(QString voiceRoomPublicId) {
  Json answer = co_await api_.get(voicePath(voiceRoomPublicId));
  repo::requireObject(answer);
  co_return answer;
}

QCoro::Task<VoiceRoom> CommunicationRepository::createVoiceRoom(QString name,
                                                                std::optional<QString> topic,
                                                                bool isE2e) {
  Json body = Json::object();
  body["name"] = toStd(name);
  body["topic"] = topic ? Json(toStd(*topic)) : Json(nullptr);
  body["max_participants"] = kMaxVoiceParticipants;
  body["is_e2e"] = isE2e;
  const Json answer = co_await api_.post(QStringLiteral("/communication/voice"), std::move(body));
  co_return VoiceRoom::fromJson(repo::unwrap(answer));
}

QCoro::Task<VoiceToken> CommunicationRepository::voiceToken(QString voiceRoomPublicId) {
  const Json answer = co_await api_.post(voicePath(voiceRoomPublicId) + QStringLiteral("/token"));
  co_return VoiceToken::fromJson(repo::requireObject(answer));
}

QCoro::Task<> CommunicationRepository::heartbeat(QString voiceRoomPublicId) {
  co_await api_.post(voicePath(voiceRoomPublicId) + QStringLiteral("/heartbeat"));
}

QCoro::Task<> CommunicationRepository::leaveVoice(QString voiceRoomPublicId) {
  co_await api_.post(voicePath(voiceRoomPublicId) + QStringLiteral("/leave"));
}

QCoro::Task<> CommunicationRepository::kickVoice(QString voiceRoomPublicId, qint64 userId) {
  co_await api_.post(voicePath(voiceRoomPublicId) + QStringLiteral("/members/") + segment(userId) +
                     QStringLiteral("/kick"));
}

QCoro::Task<> CommunicationRepository::endVoice(QString voiceRoomPublicId) {
  co_await api_.post(voicePath(voiceRoomPublicId) + QStringLiteral("/end"));
}

// ---- realtime ----

QCoro::Task<RealtimeConfig> CommunicationRepository::realtimeConfig() {
  const Json answer = co_await api_.get(QStringLiteral("/communication/realtime"));
  co_return RealtimeConfig::fromJson(repo::requireObject(answer));
}

QCoro::Task<std::optional<QString>> CommunicationRepository::broadcastAuth(QString socketId,
                                                                           QString channelName) {
  Json body = Json::object();
  body["socket_id"] = toStd(socketId);
  body["channel_name"] = toStd(channelName);
  Json answer;
  bool refused = false;
  try {
    answer = co_await api_.post(QStringLiteral("/communication/broadcast/auth"), std::move(body));
  } catch (const ApiException &e) {
    const auto status = e.statusCode();
    if (!status || (*status != 403 && *status != 503)) throw;
    refused = true;
  }
  if (refused) co_return std::nullopt;
  co_return readOptText(member(repo::requireObject(answer), "auth"));
}

}  // namespace hv
