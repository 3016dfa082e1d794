#include "core/realtime/realtime_config.h"
#include "data/models/invite_models.h"
#include "data/models/notification_models.h"
#include "data/models/voice_models.h"
#include "model_test_util.h"

using hv::AppNotification;
using hv::ChatOwner;
using hv::InvitePreview;
using hv::Json;
using hv::PulseInvite;
using hv::PulseStatus;
using hv::RealtimeConfig;
using hv::VoiceParticipant;
using hv::VoiceRoom;
using hv::VoiceToken;
using hv::test::j;
using hv::test::runCases;
using hv::test::utc;

TEST(VoiceRoomModel, EdgeCases) {
  runCases<VoiceRoom>({
      {"empty: limit 12", "{}",
       [](const VoiceRoom &r) {
         EXPECT_EQ(r.publicId, "");
         EXPECT_EQ(r.name, "");
         EXPECT_FALSE(r.topic);
         EXPECT_FALSE(r.isE2e);
         EXPECT_EQ(r.maxParticipants, 12);
         EXPECT_EQ(r.participantsCount, 0);
         EXPECT_EQ(r.onlineCount, 0);
         EXPECT_FALSE(r.canModerate);
         EXPECT_FALSE(r.canEnd);
         EXPECT_FALSE(r.owner);
       }},
      {"is_e2e as text", R"({"is_e2e":"true"})", [](const VoiceRoom &r) { EXPECT_FALSE(r.isE2e); }},
      {"unreadable limit falls back to 12", R"({"max_participants":"many"})",
       [](const VoiceRoom &r) { EXPECT_EQ(r.maxParticipants, 12); }},
      {"full",
       R"({"public_id":"v-1","name":"Эфир","topic":null,"is_e2e":true,"max_participants":"8",
          "participants_count":3,"online_count":2.5,"can_moderate":true,"can_end":true,"owner":{"id":1,"name":"A"},
          "is_locked":true,"role":"owner","ended_at":null})",
       [](const VoiceRoom &r) {
         EXPECT_EQ(r.publicId, "v-1");
         EXPECT_FALSE(r.topic);
         EXPECT_TRUE(r.isE2e);
         EXPECT_EQ(r.maxParticipants, 8);
         EXPECT_EQ(r.participantsCount, 3);
         EXPECT_EQ(r.onlineCount, 2);
         EXPECT_TRUE(r.canModerate && r.canEnd);
         EXPECT_EQ(r.owner, (ChatOwner{1, "A"}));
       }},
      {"owner not an object", R"({"owner":7})", [](const VoiceRoom &r) { EXPECT_FALSE(r.owner); }},
  });
}

TEST(VoiceParticipantModel, EdgeCases) {
  runCases<VoiceParticipant>({
      {"empty", "{}",
       [](const VoiceParticipant &p) {
         EXPECT_EQ(p, (VoiceParticipant{0, "", std::nullopt, false}));
       }},
      {"full", R"({"id":"5","name":"Ира","avatar_url":"u","online":true,"is_muted":true})",
       [](const VoiceParticipant &p) {
         EXPECT_EQ(p, (VoiceParticipant{5, "Ира", QString("u"), true}));
       }},
  });
  const auto list = VoiceParticipant::listFromJson(j(R"([7, {"id":1,"name":"x"}, "y", null])"));
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_TRUE(VoiceParticipant::listFromJson(j("null")).isEmpty());
  EXPECT_TRUE(VoiceParticipant::listFromJson(hv::member(j("{}"), "participants")).isEmpty());
  EXPECT_THROW(VoiceParticipant::listFromJson(j("{}")), hv::JsonTypeError);
}

TEST(VoiceTokenModel, EdgeCases) {
  runCases<VoiceToken>({
      {"without url", R"({"token":"t"})",
       [](const VoiceToken &t) {
         EXPECT_EQ(t, (VoiceToken{"t", ""}));
       }},
      {"full",
       R"({"token":"t","url":"wss://lk","room":"r","identity":"i","rtc":{"iceServers":[]}})",
       [](const VoiceToken &t) {
         EXPECT_EQ(t, (VoiceToken{"t", "wss://lk"}));
       }},
      {"empty", "{}",
       [](const VoiceToken &t) {
         EXPECT_EQ(t, (VoiceToken{"", ""}));
       }},
  });
}

TEST(InvitePreviewModel, EdgeCases) {
  runCases<InvitePreview>({
      {"empty: one use, text room, member", "{}",
       [](const InvitePreview &p) {
         EXPECT_EQ(p.code, "");
         EXPECT_EQ(p.roomType, "chat");
         EXPECT_FALSE(p.isVoice());
         EXPECT_EQ(p.roomPublicId, "");
         EXPECT_EQ(p.roomName, "");
         EXPECT_FALSE(p.roomTopic);
         EXPECT_FALSE(p.roomIsE2e);
         EXPECT_FALSE(p.roomOwner);
         EXPECT_EQ(p.role, "member");
         EXPECT_FALSE(p.expiresAt);
         EXPECT_EQ(p.uses, 0);
         EXPECT_EQ(p.maxUses, 1);
         EXPECT_FALSE(p.redeemable || p.alreadyMember || p.banned || p.closed);
       }},
      {"full",
       R"({"code":"AbC","room_type":"voice","room":{"public_id":"v1","name":"Эфир","topic":"t","is_e2e":true,
          "owner":{"id":2,"name":"O"},"members_count":5},"role":"moderator","expires_at":"2030-01-01T00:00:00Z",
          "uses":"2","max_uses":10,"redeemable":true,"already_member":true,"banned":true,"closed":true})",
       [](const InvitePreview &p) {
         EXPECT_EQ(p.code, "AbC");
         EXPECT_TRUE(p.isVoice());
         EXPECT_EQ(p.roomPublicId, "v1");
         EXPECT_EQ(p.roomName, "Эфир");
         EXPECT_EQ(p.roomTopic, QString("t"));
         EXPECT_TRUE(p.roomIsE2e);
         EXPECT_EQ(p.roomOwner, (ChatOwner{2, "O"}));
         EXPECT_EQ(p.role, "moderator");
         EXPECT_EQ(p.expiresAt->toUTC(), utc(2030, 1, 1));
         EXPECT_EQ(p.uses, 2);
         EXPECT_EQ(p.maxUses, 10);
         EXPECT_TRUE(p.redeemable && p.alreadyMember && p.banned && p.closed);
       }},
      {"flags only for true; room null",
       R"({"room":null,"redeemable":1,"closed":"true","max_uses":null})",
       [](const InvitePreview &p) {
         EXPECT_FALSE(p.redeemable);
         EXPECT_FALSE(p.closed);
         EXPECT_EQ(p.maxUses, 1);
       }},
      {"room of another type reads as empty", R"({"room":"x","room_type":null})",
       [](const InvitePreview &p) {
         EXPECT_EQ(p.roomName, "");
         EXPECT_EQ(p.roomType, "chat");
       }},
      {"owner not an object", R"({"room":{"owner":"x"}})",
       [](const InvitePreview &p) { EXPECT_FALSE(p.roomOwner); }},
  });
}

TEST(PulseInviteModel, EdgeCases) {
  runCases<PulseInvite>({
      {"no deep_link: built from the code, case kept", R"({"code":"XyZ9"})",
       [](const PulseInvite &p) {
         EXPECT_EQ(p.deepLink, "halvarn://pulse/XyZ9");
         EXPECT_EQ(p.ttlMinutes, 15);
         EXPECT_EQ(p.secondsLeft, 0);
         EXPECT_EQ(p.url, "");
       }},
      {"deep_link null", R"({"code":"a","deep_link":null})",
       [](const PulseInvite &p) { EXPECT_EQ(p.deepLink, "halvarn://pulse/a"); }},
      {"no code either", "{}",
       [](const PulseInvite &p) { EXPECT_EQ(p.deepLink, "halvarn://pulse/"); }},
      {"full",
       R"({"code":"c","url":"https://h/p/c","deep_link":"halvarn://pulse/c","expires_at":"2030-01-01T00:15:00Z",
          "seconds_left":"900","ttl_minutes":30,"room":{"name":"Комната","public_id":"r1"}})",
       [](const PulseInvite &p) {
         EXPECT_EQ(p.url, "https://h/p/c");
         EXPECT_EQ(p.deepLink, "halvarn://pulse/c");
         EXPECT_EQ(p.expiresAt->toUTC(), utc(2030, 1, 1, 0, 15));
         EXPECT_EQ(p.secondsLeft, 900);
         EXPECT_EQ(p.ttlMinutes, 30);
         EXPECT_EQ(p.roomName, "Комната");
         EXPECT_EQ(p.roomPublicId, "r1");
       }},
  });
  const PulseInvite p =
      PulseInvite::fromJson(j(R"({"code":"c","url":"u","ttl_minutes":5,"room":{"name":"n"}})"));
  const PulseInvite q = p.copyWith("halvarn://pulse/c#k=K", "u#k=K");
  EXPECT_EQ(q.deepLink, "halvarn://pulse/c#k=K");
  EXPECT_EQ(q.url, "u#k=K");
  EXPECT_EQ(q.code, p.code);
  EXPECT_EQ(q.ttlMinutes, 5);
  EXPECT_EQ(q.roomName, "n");
}

TEST(PulseStatusModel, EdgeCases) {
  runCases<PulseStatus>({
      {"empty: waiting", "{}",
       [](const PulseStatus &s) {
         EXPECT_EQ(s.status, "waiting");
         EXPECT_FALSE(s.terminal());
         EXPECT_FALSE(s.expiresAt);
         EXPECT_EQ(s.openedCount, 0);
         EXPECT_FALSE(s.redeemedByName);
       }},
      {"opened is not terminal", R"({"status":"opened","opened_count":"3"})",
       [](const PulseStatus &s) {
         EXPECT_FALSE(s.terminal());
         EXPECT_EQ(s.openedCount, 3);
       }},
      {"redeemed", R"({"status":"redeemed","redeemed_by":{"name":"Лев"}})",
       [](const PulseStatus &s) {
         EXPECT_TRUE(s.terminal());
         EXPECT_EQ(s.redeemedByName, QString("Лев"));
       }},
      {"expired", R"({"status":"expired"})",
       [](const PulseStatus &s) { EXPECT_TRUE(s.terminal()); }},
      {"revoked", R"({"status":"revoked"})",
       [](const PulseStatus &s) { EXPECT_TRUE(s.terminal()); }},
      {"redeemed_by as text", R"({"redeemed_by":"Лев"})",
       [](const PulseStatus &s) { EXPECT_FALSE(s.redeemedByName); }},
      {"redeemed_by name null", R"({"redeemed_by":{"name":null}})",
       [](const PulseStatus &s) { EXPECT_FALSE(s.redeemedByName); }},
  });
}

TEST(AppNotificationModel, EdgeCases) {
  runCases<AppNotification>({
      {"empty: chat_message, unread", "{}",
       [](const AppNotification &n) {
         EXPECT_EQ(n.id, "");
         EXPECT_EQ(n.type, "chat_message");
         EXPECT_EQ(n.title, "");
         EXPECT_EQ(n.body, "");
         EXPECT_FALSE(n.roomPublicId);
         EXPECT_FALSE(n.messageId);
         EXPECT_TRUE(n.mentionedUserIds.isEmpty());
         EXPECT_FALSE(n.isE2e);
         EXPECT_FALSE(n.readAt);
         EXPECT_TRUE(n.isUnread());
         EXPECT_FALSE(n.createdAt);
       }},
      {"numeric id as text", R"({"id":17})",
       [](const AppNotification &n) { EXPECT_EQ(n.id, "17"); }},
      {"message_id null", R"({"message_id":null})",
       [](const AppNotification &n) { EXPECT_FALSE(n.messageId); }},
      {"message_id unreadable", R"({"message_id":"abc"})",
       [](const AppNotification &n) { EXPECT_EQ(n.messageId, 0); }},
      {"full",
       R"({"id":"9f3","type":"mention","title":"T","body":"B","room_public_id":"r","message_id":"5",
          "mentioned_user_ids":[1,"2"],"is_e2e":true,"read_at":"2024-01-01T00:00:00Z","created_at":"2023-12-31T23:00:00Z"})",
       [](const AppNotification &n) {
         EXPECT_EQ(n.id, "9f3");
         EXPECT_EQ(n.type, "mention");
         EXPECT_EQ(n.roomPublicId, QString("r"));
         EXPECT_EQ(n.messageId, 5);
         EXPECT_EQ(n.mentionedUserIds, (QList<qint64>{1, 2}));
         EXPECT_TRUE(n.isE2e);
         EXPECT_FALSE(n.isUnread());
         EXPECT_EQ(n.readAt->toUTC(), utc(2024, 1, 1));
         EXPECT_EQ(n.createdAt->toUTC(), utc(2023, 12, 31, 23));
       }},
      {"is_e2e as 1", R"({"is_e2e":1,"mentioned_user_ids":null})",
       [](const AppNotification &n) { EXPECT_FALSE(n.isE2e); }},
  });
  EXPECT_THROW(AppNotification::fromJson(j(R"({"mentioned_user_ids":"1"})")), hv::JsonTypeError);
  const AppNotification n = AppNotification::fromJson(j(R"({"id":"1","title":"t"})"));
  const QDateTime at = utc(2024, 1, 1);
  AppNotification expected = n;
  expected.readAt = at;
  EXPECT_EQ(n.withReadAt(at), expected);
}

TEST(RealtimeConfigModel, EdgeCases) {
  runCases<RealtimeConfig>({
      {"empty: port 443, wss, disabled", "{}",
       [](const RealtimeConfig &c) {
         EXPECT_FALSE(c.enabled);
         EXPECT_FALSE(c.key);
         EXPECT_FALSE(c.host);
         EXPECT_EQ(c.port, 443);
         EXPECT_EQ(c.scheme, "wss");
         EXPECT_FALSE(c.usable());
       }},
      {"full",
       R"({"enabled":true,"key":"k1","host":"rt.example","port":8080,"scheme":"ws","auth_url":"/x"})",
       [](const RealtimeConfig &c) {
         EXPECT_TRUE(c.usable());
         EXPECT_EQ(c.uriText(),
                   "ws://rt.example:8080/app/k1?protocol=7&client=hv-client&version=1.0");
         EXPECT_EQ(c.uri(),
                   QUrl("ws://rt.example:8080/app/k1?protocol=7&client=hv-client&version=1.0"));
         EXPECT_EQ(c.uri().port(), 8080);
       }},
      {"port absent: 443 written", R"({"enabled":true,"key":"k","host":"h"})",
       [](const RealtimeConfig &c) {
         EXPECT_EQ(c.uriText(), "wss://h:443/app/k?protocol=7&client=hv-client&version=1.0");
         EXPECT_EQ(c.uri().scheme(), "wss");
       }},
      {"fractional port truncated; null port", R"({"port":6001.9,"scheme":null,"key":5})",
       [](const RealtimeConfig &c) {
         EXPECT_EQ(c.port, 6001);
         EXPECT_EQ(c.scheme, "wss");
         EXPECT_EQ(c.key, QString("5"));
       }},
      {"null port", R"({"port":null})", [](const RealtimeConfig &c) { EXPECT_EQ(c.port, 443); }},
      {"enabled only for true", R"({"enabled":"true","key":"k","host":"h"})",
       [](const RealtimeConfig &c) { EXPECT_FALSE(c.usable()); }},
  });
  EXPECT_THROW(RealtimeConfig::fromJson(j(R"({"port":"443"})")), hv::JsonTypeError);
  EXPECT_THROW(RealtimeConfig::fromJson(j(R"({"port":true})")), hv::JsonTypeError);
}
