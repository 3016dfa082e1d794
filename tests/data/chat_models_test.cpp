#include "data/models/chat_models.h"
#include "fake_clock.h"
#include "model_test_util.h"

using hv::AppUser;
using hv::ChatMessage;
using hv::ChatOwner;
using hv::ChatRoom;
using hv::Json;
using hv::RoomMember;
using hv::test::j;
using hv::test::ModelCase;
using hv::test::runCases;
using hv::test::utc;

TEST(ChatMessageModel, EdgeCases) {
  runCases<ChatMessage>({
      {"empty object: every default", "{}",
       [](const ChatMessage &m) {
         EXPECT_FALSE(m.id);
         EXPECT_FALSE(m.localId);
         EXPECT_EQ(m.roomPublicId, "");
         EXPECT_FALSE(m.userId);
         EXPECT_EQ(m.userName, "");
         EXPECT_FALSE(m.username);
         EXPECT_FALSE(m.avatarUrl);
         EXPECT_FALSE(m.body);
         EXPECT_FALSE(m.payload);
         EXPECT_FALSE(m.isE2e);
         EXPECT_TRUE(m.mentions.isEmpty());
         EXPECT_FALSE(m.createdAt);
         EXPECT_FALSE(m.editedAt);
         EXPECT_FALSE(m.replyTo);
         EXPECT_FALSE(m.canEdit);
         EXPECT_FALSE(m.canDelete);
         EXPECT_EQ(m.status, "sent");
         EXPECT_FALSE(m.error);
         EXPECT_FALSE(m.isPending());
         EXPECT_FALSE(m.isFailed());
       }},
      {"id as digit text", R"({"id":"17"})", [](const ChatMessage &m) { EXPECT_EQ(m.id, 17); }},
      {"id unreadable", R"({"id":"abc"})", [](const ChatMessage &m) { EXPECT_EQ(m.id, 0); }},
      {"id fractional", R"({"id":12.8})", [](const ChatMessage &m) { EXPECT_EQ(m.id, 12); }},
      {"user without id", R"({"user":{"name":"Аня"}})",
       [](const ChatMessage &m) {
         EXPECT_EQ(m.userId, 0);
         EXPECT_EQ(m.userName, "Аня");
         EXPECT_FALSE(m.username);
       }},
      {"user not an object", R"({"user":"Аня"})",
       [](const ChatMessage &m) {
         EXPECT_FALSE(m.userId);
         EXPECT_EQ(m.userName, "");
       }},
      {"full author",
       R"({"user":{"id":"3","name":5,"username":"ann","avatar_url":"http://a/x.png"}})",
       [](const ChatMessage &m) {
         EXPECT_EQ(m.userId, 3);
         EXPECT_EQ(m.userName, "5");
         EXPECT_EQ(m.username, QString("ann"));
         EXPECT_EQ(m.avatarUrl, QString("http://a/x.png"));
       }},
      {"is_e2e as 1", R"({"is_e2e":1})", [](const ChatMessage &m) { EXPECT_FALSE(m.isE2e); }},
      {"is_e2e as text", R"({"is_e2e":"true"})",
       [](const ChatMessage &m) { EXPECT_FALSE(m.isE2e); }},
      {"is_e2e true", R"({"is_e2e":true})", [](const ChatMessage &m) { EXPECT_TRUE(m.isE2e); }},
      {"body as text", R"({"body":5,"room_public_id":7})",
       [](const ChatMessage &m) {
         EXPECT_EQ(m.body, QString("5"));
         EXPECT_EQ(m.roomPublicId, "7");
       }},
      {"payload object kept", R"({"payload":{"v":1,"ct":"x"}})",
       [](const ChatMessage &m) { EXPECT_EQ(m.payload, j(R"({"v":1,"ct":"x"})")); }},
      {"payload not an object", R"({"payload":"x"})",
       [](const ChatMessage &m) { EXPECT_FALSE(m.payload); }},
      {"mentions through _int", R"({"mentions":[1,"2","x"]})",
       [](const ChatMessage &m) {
         EXPECT_EQ(m.mentions, (QList<qint64>{1, 2, 0}));
       }},
      {"mentions null", R"({"mentions":null})",
       [](const ChatMessage &m) { EXPECT_TRUE(m.mentions.isEmpty()); }},
      {"UTC date to local",
       R"({"created_at":"2024-03-01T12:00:00Z","edited_at":"2024-03-01T12:00:00.000000+02:00"})",
       [](const ChatMessage &m) {
         ASSERT_TRUE(m.createdAt);
         EXPECT_EQ(m.createdAt->timeSpec(), Qt::LocalTime);
         EXPECT_EQ(m.createdAt->toUTC(), utc(2024, 3, 1, 12));
         ASSERT_TRUE(m.editedAt);
         EXPECT_EQ(m.editedAt->toUTC(), utc(2024, 3, 1, 10));
       }},
      {"date not a date", R"({"created_at":"yesterday"})",
       [](const ChatMessage &m) { EXPECT_FALSE(m.createdAt); }},
      {"flags", R"({"can_edit":true,"can_delete":"true"})",
       [](const ChatMessage &m) {
         EXPECT_TRUE(m.canEdit);
         EXPECT_FALSE(m.canDelete);
       }},
      {"reduced reply", R"({"room_public_id":"r-1","reply_to":{"id":"9","user":"Борис","body":"hi",
          "payload":{"v":1},"is_e2e":true,"room_public_id":"other","mentions":[1],"can_edit":true,
          "created_at":"2024-01-01T00:00:00Z"}})",
       [](const ChatMessage &m) {
         ASSERT_TRUE(m.replyTo);
         const ChatMessage &r = *m.replyTo;
         EXPECT_EQ(r.id, 9);
         EXPECT_EQ(r.roomPublicId, "r-1");
         EXPECT_EQ(r.userName, "Борис");
         EXPECT_FALSE(r.userId);
         EXPECT_EQ(r.body, QString("hi"));
         EXPECT_EQ(r.payload, j(R"({"v":1})"));
         EXPECT_TRUE(r.isE2e);
         EXPECT_TRUE(r.mentions.isEmpty());
         EXPECT_FALSE(r.canEdit);
         EXPECT_FALSE(r.createdAt);
         EXPECT_FALSE(r.replyTo);
         EXPECT_EQ(r.status, "sent");
       }},
      {"reply without id or user", R"({"reply_to":{}})",
       [](const ChatMessage &m) {
         ASSERT_TRUE(m.replyTo);
         EXPECT_FALSE(m.replyTo->id);
         EXPECT_EQ(m.replyTo->userName, "");
         EXPECT_FALSE(m.replyTo->body);
       }},
      {"reply not an object", R"({"reply_to":5})",
       [](const ChatMessage &m) { EXPECT_FALSE(m.replyTo); }},
  });
}

TEST(ChatMessageModel, MentionsOfWrongTypeFail) {
  for (const char *json : {R"({"mentions":"1,2"})", R"({"mentions":{}})", R"({"mentions":3})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(ChatMessage::fromJson(j(json)), hv::JsonTypeError);
    try {
      ChatMessage::fromJson(j(json));
    } catch (const std::runtime_error &) {
      // a runtime_error, never an ApiException
    }
  }
}

TEST(ChatMessageModel, CopyWithAndStatuses) {
  ChatMessage m = ChatMessage::fromJson(j(R"({"id":1,"body":"x","can_edit":true})"));
  m.localId = QStringLiteral("local-1");
  const ChatMessage sending = m.copyWith({.status = hv::message_status::kSending});
  EXPECT_TRUE(sending.isPending());
  EXPECT_FALSE(sending.isFailed());
  EXPECT_EQ(sending.localId, m.localId);
  EXPECT_EQ(sending.body, m.body);
  EXPECT_TRUE(sending.canEdit);

  const ChatMessage failed = sending.copyWith(
      {.error = QStringLiteral("Нет сети"), .status = hv::message_status::kFailed});
  EXPECT_TRUE(failed.isFailed());
  EXPECT_EQ(failed.error, QString("Нет сети"));

  // An absent argument keeps the old value: error cannot be cleared through copyWith.
  const ChatMessage resent = failed.copyWith({.status = hv::message_status::kSending});
  EXPECT_EQ(resent.error, QString("Нет сети"));

  const ChatMessage flags = m.copyWith({.canDelete = true, .canEdit = false});
  EXPECT_TRUE(flags.canDelete);
  EXPECT_FALSE(flags.canEdit);
  EXPECT_EQ(m.copyWith({}), m);
}

TEST(ChatRoomModel, EdgeCases) {
  runCases<ChatRoom>({
      {"empty object", "{}",
       [](const ChatRoom &r) {
         EXPECT_EQ(r.publicId, "");
         EXPECT_EQ(r.name, "");
         EXPECT_FALSE(r.topic);
         EXPECT_FALSE(r.isE2e);
         EXPECT_EQ(r.encryptionMode, "server");
         EXPECT_FALSE(r.role);
         EXPECT_EQ(r.membersCount, 0);
         EXPECT_EQ(r.onlineCount, 0);
         EXPECT_EQ(r.unreadCount, 0);
         EXPECT_FALSE(r.membersCanInvite || r.isArchived || r.canInvite || r.canModerate);
         EXPECT_FALSE(r.owner);
         EXPECT_FALSE(r.lastMessage);
         EXPECT_FALSE(r.lastMessageAt);
         EXPECT_FALSE(r.createdAt);
       }},
      {"is_e2e without encryption_mode", R"({"is_e2e":true})",
       [](const ChatRoom &r) {
         EXPECT_TRUE(r.isE2e);
         EXPECT_EQ(r.encryptionMode, "server");
       }},
      {"encryption_mode e2e without is_e2e", R"({"encryption_mode":"e2e"})",
       [](const ChatRoom &r) {
         EXPECT_FALSE(r.isE2e);
         EXPECT_EQ(r.encryptionMode, "e2e");
       }},
      {"counts lenient", R"({"members_count":"12","online_count":3.7,"unread_count":"x"})",
       [](const ChatRoom &r) {
         EXPECT_EQ(r.membersCount, 12);
         EXPECT_EQ(r.onlineCount, 3);
         EXPECT_EQ(r.unreadCount, 0);
       }},
      {"flags only for true",
       R"({"members_can_invite":true,"is_archived":1,"can_invite":"true","can_moderate":true})",
       [](const ChatRoom &r) {
         EXPECT_TRUE(r.membersCanInvite);
         EXPECT_FALSE(r.isArchived);
         EXPECT_FALSE(r.canInvite);
         EXPECT_TRUE(r.canModerate);
       }},
      {"owner and last message",
       R"({"public_id":"abc","topic":5,"role":"owner","owner":{"id":"4","name":"Вера"},
          "last_message":{"id":8,"body":"hey","user":{"id":4,"name":"Вера"}},"last_message_at":"2024-01-02T03:04:05Z"})",
       [](const ChatRoom &r) {
         EXPECT_EQ(r.topic, QString("5"));
         EXPECT_EQ(r.role, QString("owner"));
         EXPECT_EQ(r.owner, (ChatOwner{4, "Вера"}));
         ASSERT_TRUE(r.lastMessage);
         EXPECT_EQ(r.lastMessage->id, 8);
         EXPECT_EQ(r.lastMessage->userId, 4);
         EXPECT_EQ(r.lastMessageAt->toUTC(), utc(2024, 1, 2, 3, 4, 5));
       }},
      {"owner and last message not objects", R"({"owner":"x","last_message":[1]})",
       [](const ChatRoom &r) {
         EXPECT_FALSE(r.owner);
         EXPECT_FALSE(r.lastMessage);
       }},
  });
  EXPECT_THROW(ChatRoom::fromJson(j(R"({"last_message":{"mentions":"x"}})")), hv::JsonTypeError);
}

TEST(ChatOwnerModel, EdgeCases) {
  runCases<ChatOwner>({
      {"empty", "{}",
       [](const ChatOwner &o) {
         EXPECT_EQ(o, (ChatOwner{0, ""}));
       }},
      {"text id and numeric name", R"({"id":"5","name":7})",
       [](const ChatOwner &o) {
         EXPECT_EQ(o, (ChatOwner{5, "7"}));
       }},
  });
}

TEST(RoomMemberModel, EdgeCases) {
  const QDateTime now = QDateTime::currentDateTime();
  runCases<RoomMember>({
      {"empty: defaults", "{}",
       [](const RoomMember &m) {
         EXPECT_EQ(m.id, 0);
         EXPECT_EQ(m.name, "");
         EXPECT_FALSE(m.avatarUrl);
         EXPECT_EQ(m.role, "member");
         EXPECT_EQ(m.roleLabel, "Участник");
         EXPECT_FALSE(m.mutedUntil);
         EXPECT_FALSE(m.online);
         EXPECT_FALSE(m.isMuted());
       }},
      {"muted in the past", R"({"muted_until":"2000-01-01T00:00:00Z"})",
       [&](const RoomMember &m) {
         EXPECT_TRUE(m.mutedUntil);
         EXPECT_FALSE(m.isMuted());
         EXPECT_FALSE(m.isMuted(now));
       }},
      {"muted in the future",
       R"({"muted_until":"2999-01-01T00:00:00Z","role":"moderator","role_label":"Модератор","online":true})",
       [&](const RoomMember &m) {
         EXPECT_TRUE(m.isMuted());
         EXPECT_TRUE(m.isMuted(now));
         EXPECT_EQ(m.role, "moderator");
         EXPECT_EQ(m.roleLabel, "Модератор");
         EXPECT_TRUE(m.online);
       }},
      {"unreadable mute time", R"({"muted_until":"soon"})",
       [](const RoomMember &m) { EXPECT_FALSE(m.isMuted()); }},
  });
}

TEST(RoomMemberModel, MuteEndsByItselfOnTheApplicationClock) {
  hv::test::FakeClock clock;
  hv::Clock::setInstance(&clock);
  RoomMember m;
  m.mutedUntil = clock.now().addSecs(60);
  EXPECT_TRUE(m.isMuted());
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(m.isMuted());
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(m.isMuted());  // "after the current time": equal is no longer muted
  hv::Clock::setInstance(nullptr);
}

TEST(AppUserModel, EdgeCases) {
  runCases<AppUser>({
      {"empty", "{}",
       [](const AppUser &u) {
         EXPECT_EQ(u.id, 0);
         EXPECT_EQ(u.name, "");
         EXPECT_EQ(u.username, "");
         EXPECT_FALSE(u.email);
         EXPECT_FALSE(u.avatarUrl);
         EXPECT_FALSE(u.isAdmin);
         EXPECT_FALSE(u.isModerator);
         EXPECT_EQ(u.displayName(), "");
       }},
      {"username empty: display name is the name", R"({"name":"Анна","username":""})",
       [](const AppUser &u) { EXPECT_EQ(u.displayName(), "Анна"); }},
      {"username given",
       R"({"name":"Анна","username":"anna","email":"a@x","is_admin":true,"is_moderator":1})",
       [](const AppUser &u) {
         EXPECT_EQ(u.displayName(), "anna");
         EXPECT_EQ(u.email, QString("a@x"));
         EXPECT_TRUE(u.isAdmin);
         EXPECT_FALSE(u.isModerator);
       }},
  });
}
