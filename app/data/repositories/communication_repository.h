#pragma once

// The gateway to the service's community API (text rooms, messages, members,
// invitations, pulses, voice rooms, realtime set-up). One request per operation; failures
// pass on as the ApiClient's ApiException; malformed answers fail with JsonTypeError.

#include "core/api_client.h"
#include "core/realtime/realtime_config.h"
#include "data/models/chat_models.h"
#include "data/models/invite_models.h"
#include "data/models/voice_models.h"

#include <QCoroTask>

#include <optional>

namespace hv {

class CommunicationRepository {
 public:
  // Fixed request values; no caller can change them.
  static constexpr qint64 kPageSize = 50;
  static constexpr qint64 kMaxMembers = 100;
  static constexpr qint64 kMaxVoiceParticipants = 12;
  static constexpr qint64 kMuteMinutes = 60;
  static constexpr qint64 kPulseTtlMinutes = 15;
  static inline const QString kBanReason = QStringLiteral("Модерация комнаты");

  explicit CommunicationRepository(ApiClient &api) : api_(api) {}

  // Text rooms.
  QCoro::Task<QList<ChatRoom>> rooms();
  QCoro::Task<RoomDetail> roomDetail(QString roomPublicId);
  // Body: name, topic (null when absent or empty), encryption_mode, max_members,
  // members_can_invite.
  QCoro::Task<ChatRoom> createRoom(QString name, std::optional<QString> topic,
                                   QString encryptionMode, bool membersCanInvite);

  // Messages. Query: before_id, after_id (each only when given), limit = 50.
  QCoro::Task<MessagePage> messages(QString roomPublicId,
                                    std::optional<qint64> beforeId = std::nullopt,
                                    std::optional<qint64> afterId = std::nullopt);
  QCoro::Task<ChatMessage> sendMessage(QString roomPublicId, std::optional<QString> body,
                                       std::optional<Json> payload = std::nullopt,
                                       std::optional<qint64> replyToId = std::nullopt);
  QCoro::Task<ChatMessage> editMessage(QString roomPublicId, qint64 messageId,
                                       std::optional<QString> body,
                                       std::optional<Json> payload = std::nullopt);
  QCoro::Task<> deleteMessage(QString roomPublicId, qint64 messageId);
  QCoro::Task<> markRead(QString roomPublicId);
  QCoro::Task<> typing(QString roomPublicId);

  // Members (moderation).
  QCoro::Task<> muteMember(QString roomPublicId, qint64 userId);
  QCoro::Task<> unmuteMember(QString roomPublicId, qint64 userId);
  QCoro::Task<> kickMember(QString roomPublicId, qint64 userId);
  QCoro::Task<> banMember(QString roomPublicId, qint64 userId);

  // Invitations and pulses.
  QCoro::Task<InvitePreview> invitePreview(QString code);
  QCoro::Task<Json> redeemInvite(QString code);  // the whole answer (a JSON object)
  QCoro::Task<PulseInvite> createPulse(QString roomPublicId);
  QCoro::Task<PulseStatus> pulseStatus(QString pulseCode);

  // Voice rooms.
  QCoro::Task<QList<VoiceRoom>> voiceRooms();
  QCoro::Task<Json> voiceRoomDetail(QString voiceRoomPublicId);  // the whole answer (a JSON object)
  // Body: name, topic (null when absent), max_participants = 12, is_e2e.
  QCoro::Task<VoiceRoom> createVoiceRoom(QString name, std::optional<QString> topic, bool isE2e);
  QCoro::Task<VoiceToken> voiceToken(QString voiceRoomPublicId);
  QCoro::Task<> heartbeat(QString voiceRoomPublicId);
  QCoro::Task<> leaveVoice(QString voiceRoomPublicId);
  QCoro::Task<> kickVoice(QString voiceRoomPublicId, qint64 userId);
  QCoro::Task<> endVoice(QString voiceRoomPublicId);

  // Realtime channel set-up.
  QCoro::Task<RealtimeConfig> realtimeConfig();
  // The answer's `auth` as text; none when it is absent or null, and none when the service
  // refuses with 403 or 503. Every other failure passes on.
  QCoro::Task<std::optional<QString>> broadcastAuth(QString socketId, QString channelName);

  // Reading steps, exposed for tests.
  static MessagePage readMessagePage(const Json &answer);
  static RoomDetail readRoomDetail(const Json &answer);

 private:
  ApiClient &api_;
};

}  // namespace hv
