// Feeds service answers to the model readers. The first byte picks the reader (byte modulo
// the number of readers; the seeds use 'a', 'b', ...), the rest is the answer's body as it
// comes off the wire. Readers may refuse an answer only with JsonTypeError, and only where
// they say so; models documented never to fail must not throw at all. Every message read
// also goes through the local cache's row form and back without losing what the cache keeps.

#include "core/json_readers.h"
#include "core/realtime/realtime_config.h"
#include "data/local/app_database.h"
#include "data/models/chat_models.h"
#include "data/models/invite_models.h"
#include "data/models/notification_models.h"
#include "data/models/voice_models.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/communication_repository.h"
#include "data/repositories/notification_repository.h"
#include "data/repositories/repository_support.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>

namespace {

using namespace hv;

void checkDate(const std::optional<QDateTime> &date) { HV_FUZZ_CHECK(!date || date->isValid()); }

void checkMessage(const ChatMessage &m) {
  checkDate(m.createdAt);
  checkDate(m.editedAt);
  HV_FUZZ_CHECK(!m.payload || m.payload->is_object());
  HV_FUZZ_CHECK(m.status == message_status::kSent);
}

void checkSameReply(const ChatMessage &back, const ChatMessage &m) {
  HV_FUZZ_CHECK(back.id == m.id);
  HV_FUZZ_CHECK(back.userName == m.userName);
  HV_FUZZ_CHECK(back.body == m.body);
  HV_FUZZ_CHECK(back.payload == m.payload);
  HV_FUZZ_CHECK(back.isE2e == m.isE2e);
}

// What the cache stores of a message comes back unchanged: ids, author, the plain text of a
// plain message or the sealed payload of an encrypted one, and the reduced reply.
void checkCacheRoundTrip(const ChatMessage &m) {
  const ChatMessage back = AppDatabase::toModel(AppDatabase::rowFromMessage(m));
  HV_FUZZ_CHECK(back.id == m.id);
  HV_FUZZ_CHECK(back.userId == m.userId && back.userName == m.userName);
  HV_FUZZ_CHECK(back.username == m.username && back.avatarUrl == m.avatarUrl);
  HV_FUZZ_CHECK(back.isE2e == m.isE2e);
  if (m.isE2e) {
    HV_FUZZ_CHECK(!back.body && back.payload == m.payload);
  } else {
    HV_FUZZ_CHECK(back.body == m.body);
  }
  HV_FUZZ_CHECK(back.replyTo.has_value() == m.replyTo.has_value());
  if (m.replyTo) checkSameReply(*back.replyTo, *m.replyTo);
}

// A model reader documented never to fail, applied to a part of the answer.
template <typename Read>
auto never(Read read) {
  try {
    return read();
  } catch (const JsonTypeError &) {
    HV_FUZZ_FAIL("a reader documented never to fail threw JsonTypeError");
  }
}

const Json &memberObject(const Json &answer, const char *name) {
  return repo::requireObject(member(repo::requireObject(answer), name), name);
}

const std::function<void(const Json &)> kReaders[] = {
    /* a: POST /auth/login */ [](const Json &a) { (void)AuthRepository::readLogin(a); },
    /* b: GET /me */
    [](const Json &a) { (void)AuthRepository::readSnapshot(a); },
    /* c: PATCH /me/preferences */ [](const Json &a) { (void)AuthRepository::readPreferences(a); },
    /* d: GET /communication/rooms */
    [](const Json &a) {
      for (const ChatRoom &room :
           repo::readObjectList<ChatRoom>(member(repo::requireObject(a), "data"), "data")) {
        if (room.lastMessage) checkMessage(*room.lastMessage);
        checkDate(room.lastMessageAt);
      }
    },
    /* e: GET /communication/rooms/{id} */
    [](const Json &a) {
      for (const RoomMember &m : CommunicationRepository::readRoomDetail(a).members)
        checkDate(m.mutedUntil);
    },
    /* f: POST /communication/rooms */
    [](const Json &a) { (void)ChatRoom::fromJson(repo::unwrap(a)); },
    /* g: GET …/messages */
    [](const Json &a) {
      for (const ChatMessage &m : CommunicationRepository::readMessagePage(a).items) {
        checkMessage(m);
        if (m.replyTo) checkMessage(*m.replyTo);
        checkCacheRoundTrip(m);
      }
    },
    /* h: POST/PATCH …/messages, and the data of a message.sent event */
    [](const Json &a) {
      const ChatMessage m = ChatMessage::fromJson(repo::unwrap(a));
      checkMessage(m);
      checkCacheRoundTrip(m);
    },
    /* i: GET /notifications */
    [](const Json &a) {
      for (const AppNotification &n : NotificationRepository::readPage(a).items) {
        checkDate(n.readAt);
        checkDate(n.createdAt);
      }
    },
    /* j: GET /communication/invites/{code} */
    [](const Json &a) {
      const Json &answer = repo::requireObject(a);
      checkDate(never([&] { return InvitePreview::fromJson(answer); }).expiresAt);
    },
    /* k: POST …/pulse */
    [](const Json &a) {
      const Json &pulse = memberObject(a, "pulse");
      const PulseInvite invite = never([&] { return PulseInvite::fromJson(pulse); });
      checkDate(invite.expiresAt);
      HV_FUZZ_CHECK(!invite.deepLink.isNull());
    },
    /* l: GET /communication/pulse/{code}/status */
    [](const Json &a) {
      const Json &pulse = memberObject(a, "pulse");
      checkDate(never([&] { return PulseStatus::fromJson(pulse); }).expiresAt);
    },
    /* m: GET /communication/voice */
    [](const Json &a) {
      (void)repo::readObjectList<VoiceRoom>(member(repo::requireObject(a), "data"), "data");
    },
    /* n: POST /communication/voice */
    [](const Json &a) {
      const Json &room = repo::unwrap(a);
      (void)never([&] { return VoiceRoom::fromJson(room); });
    },
    /* o: GET /communication/voice/{id} */
    [](const Json &a) {
      const Json &answer = repo::requireObject(a);
      (void)never([&] { return VoiceRoom::fromJson(member(answer, "room")); });
      (void)VoiceParticipant::listFromJson(member(answer, "participants"));
    },
    /* p: POST …/token */
    [](const Json &a) {
      const Json &answer = repo::requireObject(a);
      (void)never([&] { return VoiceToken::fromJson(answer); });
    },
    /* q: GET /communication/realtime */
    [](const Json &a) {
      const RealtimeConfig config = RealtimeConfig::fromJson(repo::requireObject(a));
      (void)config.uriText();
    },
    /* r: POST /communication/broadcast/auth */
    [](const Json &a) { (void)readOptText(member(repo::requireObject(a), "auth")); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  const auto &read = kReaders[bytes[0] % std::size(kReaders)];
  const Json answer = parseJson(
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1)));
  try {
    read(answer);
  } catch (const JsonTypeError &) {
    // a refused answer: the documented way out
  }
  return 0;
}
