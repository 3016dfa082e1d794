/*
 * Seeds a database that has no users with demo accounts, two chat rooms, two voice rooms, message
 * history, notifications and an invite, and collects the lines to print. Each step feeds the next:
 * user ids become room owners, members and authors, the room's public id goes into its encryption
 * key, and inserted message ids serve replies, read marks and notifications. Times are
 * milliseconds counted back from the given now, so the data looks recent whenever it is created.
 */
#include "seed.h"

#include "crypto.h"
#include "store.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace hv {

namespace {

// The client's envelope format: AES-256-GCM under PBKDF2(passphrase, "kx-lobe:" + room id).
nlohmann::ordered_json envelope(const std::string &key, const std::string &text) {
  // A fresh IV is drawn per envelope because GCM must not repeat an IV under one key, and both
  // secret messages share the room key.
  const std::string iv = crypto::randomBytes(12);
  // GCM adds no padding, so the ciphertext is exactly as long as the text: 10 bytes in give 10
  // bytes out, and 26 once the tag is appended.
  std::string ct(text.size(), '\0');
  unsigned char tag[16];
  int len = 0;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The chain stops at the first failing call, including a null context. The IV length has to be
  // set before the key and IV are loaded, and the tag can be fetched only after the final step.
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                         reinterpret_cast<const unsigned char *>(iv.data())) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(ct.data()), &len,
                        reinterpret_cast<const unsigned char *>(text.data()),
                        static_cast<int>(text.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, nullptr, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  // Freed before the check so that the throw below does not leak the context; a null context is
  // accepted.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("seed encryption failed");
  // The tag travels as the last 16 bytes of "ct" and has no field of its own, so a reader must
  // split it off before decrypting.
  ct.append(reinterpret_cast<const char *>(tag), 16);
  return {
      {"v", 1}, {"alg", "A256GCM"}, {"iv", crypto::base64Url(iv)}, {"ct", crypto::base64Url(ct)}};
}

// The room id in the salt gives two rooms with the same passphrase different keys. Salt, iteration
// count, hash and the 32-byte length must all match the reader's derivation, or the tag check
// fails.
std::string roomKey(const std::string &passphrase, const std::string &roomPublicId) {
  const std::string salt = "kx-lobe:" + roomPublicId;
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                    reinterpret_cast<const unsigned char *>(salt.data()),
                    static_cast<int>(salt.size()), 150000, EVP_sha256(), 32,
                    reinterpret_cast<unsigned char *>(key.data()));
  return key;
}

}  // namespace

// An encryption failure leaves as an exception, because an empty result already means that users
// were present.
std::vector<std::string> seedDemo(Db &db, int iterations, std::int64_t now,
                                  const std::string &inviteBaseUrl) {
  {
    // Any user row stops the seeding, not just a demo one, so a restart on the same database adds
    // nothing.
    auto s = db.prepare("SELECT COUNT(*) FROM users");
    if (s.step() && s.i64(0) > 0) return {};
  }
  struct Demo {
    const char *email, *name, *username, *password;
    bool access, moderator, admin;
  };
  // The order is fixed, as the ids are picked out by position below. The flags are access,
  // moderator and admin; gleb has none of them and gets a pending request instead.
  const Demo demos[] = {
      {"anna@demo.halvarn", "Анна Соколова", "anna", "anna-demo-2024", true, true, true},
      {"boris@demo.halvarn", "Борис Волков", "boris", "boris-demo-2024", true, true, false},
      {"vera@demo.halvarn", "Вера Лебедева", "vera", "vera-demo-2024", true, false, false},
      {"gleb@demo.halvarn", "Глеб Новиков", "gleb", "gleb-demo-2024", false, false, false},
  };
  std::vector<std::string> lines;
  std::vector<std::int64_t> ids;
  Transaction tx(db);
  for (const auto &d : demos) {
    ids.push_back(store::createUser(
        db, {d.email, d.name, d.username, d.password, d.access, d.moderator, d.admin}, iterations,
        now));
    lines.push_back(std::string("DEMO user ") + d.email + " password " + d.password +
                    (d.access ? "" : " (без доступа, заявка ожидает)"));
  }
  const auto anna = ids[0], boris = ids[1], vera = ids[2], gleb = ids[3];
  db.run("INSERT INTO access_requests(user_id, message, created_at) VALUES (?, ?, ?)", gleb,
         "Здравствуйте! Меня пригласила Вера, хочу в клуб.", now - 3600'000);

  store::NewRoom hall{"chat", "Общий зал", "Обо всём и ни о чём", "server", 100, true, 12, anna};
  const auto hallRef = store::createRoom(db, hall, now - 86400'000);
  store::setRoomRole(db, hallRef.id, boris, "moderator", now);
  store::setRoomRole(db, hallRef.id, vera, "member", now);

  struct Line {
    std::int64_t user;
    const char *text;
    int replyTo;  // index into inserted, or -1
  };
  // A reply may point only to an earlier row, since its id must already be in inserted: row 3
  // answers row 2, Vera's question.
  const Line history[] = {
      {anna, "Всем привет! Добро пожаловать в Halvarn.", -1},
      {boris, "Привет, Анна! Рад быть здесь.", 0},
      {vera, "Добрый вечер! Кто сегодня в голосовой?", -1},
      {anna, "@vera я зайду после восьми.", 2},
      {boris, "Напоминаю: правила клуба закреплены в описании.", -1},
      {vera, "Спасибо, прочитала 👍", 4},
  };
  std::vector<std::int64_t> inserted;
  // Starts three hours back and moves on 17 minutes per message, so the sixth is 85 minutes later,
  // 95 minutes before now.
  std::int64_t t = now - 3 * 3600'000;
  for (const auto &l : history) {
    const nlohmann::ordered_json mentions = std::string(l.text).starts_with("@vera")
                                                ? nlohmann::ordered_json::array({vera})
                                                : nlohmann::ordered_json::array();
    db.run(
        "INSERT INTO messages(room_id, user_id, body, reply_to_id, mentions, created_at) VALUES "
        "(?,?,?,?,?,?)",
        hallRef.id, l.user, l.text,
        l.replyTo >= 0 ? std::optional<std::int64_t>(inserted[static_cast<std::size_t>(l.replyTo)])
                       : std::nullopt,
        mentions.dump(), t);
    inserted.push_back(db.lastInsertId());
    t += 17 * 60'000;
  }
  // Anna has read everything but the last two; the others are fully caught up.
  db.run("UPDATE room_members SET last_read_id = ? WHERE room_id = ?", inserted.back(), hallRef.id);
  // Has to follow the update for the whole room, which would otherwise overwrite it. Stopping at
  // index 3 leaves messages 4 and 5 unread.
  db.run("UPDATE room_members SET last_read_id = ? WHERE room_id = ? AND user_id = ?", inserted[3],
         hallRef.id, anna);
  // Covers the same two messages Anna has not read; adding the index sets their times one
  // millisecond apart.
  for (std::size_t i = 4; i < inserted.size(); ++i) {
    db.run(
        "INSERT INTO notifications(user_id, type, title, body, room_public_id, message_id, "
        "created_at) "
        "VALUES (?, 'chat_message', ?, ?, ?, ?, ?)",
        anna, hall.name, history[i].text, hallRef.publicId, inserted[i],
        now - 3600'000 + static_cast<int>(i));
  }

  const std::string passphrase = "demo-secret-room-passphrase";
  store::NewRoom secret{"chat", "Тайная комната", "Сквозное шифрование", "e2e", 20, false, 12,
                        anna};
  const auto secretRef = store::createRoom(db, secret, now - 7200'000);
  store::setRoomRole(db, secretRef.id, vera, "member", now);
  // Can be derived only after createRoom, which supplies the public id used in the salt.
  const std::string key = roomKey(passphrase, secretRef.publicId);
  const char *secrets[] = {"Здесь сервер не видит ни слова.",
                           "Проверка связи: всё расшифровывается."};
  t = now - 3600'000;
  for (const char *text : secrets) {
    // Compares pointers, not text: the first entry is Anna's and the other Vera's. The body column
    // is left out, so the row carries just the envelope.
    db.run("INSERT INTO messages(room_id, user_id, payload, created_at) VALUES (?,?,?,?)",
           secretRef.id, text == secrets[0] ? anna : vera, envelope(key, text).dump(), t);
    t += 5 * 60'000;
  }
  db.run(
      "UPDATE room_members SET last_read_id = (SELECT MAX(id) FROM messages WHERE room_id = ?1) "
      "WHERE room_id = ?1",
      secretRef.id);

  store::NewRoom voice{
      "voice", "Голосовая гостиная", "Болтаем по вечерам", "server", 100, false, 12, anna};
  const auto voiceRef = store::createRoom(db, voice, now - 3600'000);
  store::setRoomRole(db, voiceRef.id, boris, "moderator", now);
  store::setRoomRole(db, voiceRef.id, vera, "member", now);

  // Every participant types the same shared key to hear the others.
  const std::string voiceKey = "demo-voice-shared-key";
  store::NewRoom quiet{
      "voice", "Тихая переговорная", "Голос со сквозным шифрованием", "e2e", 100, false, 12, anna};
  const auto quietRef = store::createRoom(db, quiet, now - 1800'000);
  store::setRoomRole(db, quietRef.id, boris, "member", now);
  store::setRoomRole(db, quietRef.id, vera, "member", now);

  const std::string code =
      store::createInvite(db, hallRef.id, anna, "member", 50, std::nullopt, now);
  lines.push_back("DEMO room " + hallRef.publicId + " «Общий зал» (server)");
  // The passphrase itself is not written to the database; these lines are where a reader learns
  // it.
  lines.push_back("DEMO room " + secretRef.publicId + " «Тайная комната» (e2e) passphrase " +
                  passphrase);
  lines.push_back("DEMO voice " + voiceRef.publicId + " «Голосовая гостиная» (server)");
  lines.push_back("DEMO voice " + quietRef.publicId + " «Тихая переговорная» (e2e) key " +
                  voiceKey);
  lines.push_back("DEMO invite " + code + " " + inviteBaseUrl + "/invite/" + code +
                  " halvarn://invite/" + code);
  return lines;
}

}  // namespace hv
