// The invite screen's rules: the code out of what a member types or pastes, the card, and
// loading and redeeming against the development service (through a proxy that can break or
// rewrite one call) with a real keyring.
#include "api_proxy.h"
#include "features/invite/invite_screen_actions.h"
#include "features_fixture.h"
#include "root/hv_app.h"
#include "state/rooms_controller.h"
#include "state/voice_controller.h"

#include <QSignalSpy>
#include <QTest>

namespace hv {
namespace {

using test::ApiProxy;
using test::Client;
using test::wait;
using test::waitUntil;

// ---- the code of a text ----

TEST(InviteExtractCode, TakesTheCodeOfLinksAndBareCodesOnly) {
  const struct {
    const char *text;
    const char *code;  // "" : none
  } cases[] = {
      {"halvarn://invite/AbC12345", "AbC12345"},
      {"halvarn://invite/AbC12345#k=se%2Bcret", "AbC12345"},
      {"HALVARN://INVITE/AbC12345", "AbC12345"},
      {"halvarn://pulse/Pu1se7788", "Pu1se7788"},
      {"https://club.example/join/invite/Web12345/more", "Web12345"},
      {"https://club.example/p/Pls12345#k=key", "Pls12345"},
      {"  halvarn://invite/Spc12345  ", "Spc12345"},
      {"AbCd1234", "AbCd1234"},
      {"  AbCd1234\n", "AbCd1234"},
      {"abc", ""},
      {"AbCd1234 EfGh5678", ""},
      {"AbCd123", ""},
      {"AbCd-1234", ""},
      {"", ""},
      {"   ", ""},
      {"halvarn://room/AbCd1234", ""},
      {"halvarn://invite", ""},
      {"halvarn://invite/AbCd1234/", ""},
      {"https://club.example/invite/", ""},
      {"ftp://club.example/invite/AbCd1234", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(InviteScreenActions::extractCode(QString::fromUtf8(c.text)),
              QString::fromUtf8(c.code))
        << c.text;
  }
}

TEST(InviteExtractCode, KeyOfAPastedLink) {
  EXPECT_EQ(extractInviteKey(QStringLiteral("halvarn://invite/AbC12345#k=se%2Bcret")),
            QStringLiteral("se+cret"));
  EXPECT_EQ(extractInviteKey(QStringLiteral("https://club.example/p/Pls12345#a=1&k=key")),
            QStringLiteral("key"));
  EXPECT_EQ(extractInviteKey(QStringLiteral("halvarn://invite/AbC12345#k=")), std::nullopt);
  EXPECT_EQ(extractInviteKey(QStringLiteral("AbC12345")), std::nullopt);
}

// ---- the card ----

InvitePreview basePreview() {
  InvitePreview p;
  p.code = QStringLiteral("AbCd1234");
  p.roomPublicId = QStringLiteral("room-1");
  p.roomName = QStringLiteral("Книжный клуб");
  p.redeemable = true;
  return p;
}

TEST(InviteCardRules, ShortLivedBadgeAndExpiryChip) {
  const QDateTime now(QDate(2024, 5, 1), QTime(12, 0, 30));
  const struct {
    std::optional<qint64> expiresInSeconds;
    QString roomType;
    bool shortLived;
    QString badge;
  } cases[] = {
      {59 * 60, QStringLiteral("chat"), true, QStringLiteral("ИМПУЛЬС · ЖИВОЙ ПРОПУСК")},
      {60 * 60 + 59, QStringLiteral("chat"), true, QStringLiteral("ИМПУЛЬС · ЖИВОЙ ПРОПУСК")},
      {61 * 60, QStringLiteral("chat"), false, QStringLiteral("ТЕКСТОВАЯ КОМНАТА")},
      {61 * 60, QStringLiteral("voice"), false, QStringLiteral("ГОЛОСОВАЯ КОМНАТА")},
      {-5 * 60, QStringLiteral("voice"), true, QStringLiteral("ИМПУЛЬС · ЖИВОЙ ПРОПУСК")},
      {std::nullopt, QStringLiteral("chat"), false, QStringLiteral("ТЕКСТОВАЯ КОМНАТА")},
      {std::nullopt, QStringLiteral("anything"), false, QStringLiteral("ТЕКСТОВАЯ КОМНАТА")},
  };
  for (const auto &c : cases) {
    InvitePreview p = basePreview();
    p.roomType = c.roomType;
    if (c.expiresInSeconds) p.expiresAt = now.addSecs(*c.expiresInSeconds);
    const InviteCard card = InviteCard::of(p, now, false, false, false);
    SCOPED_TRACE(c.expiresInSeconds.value_or(-1));
    EXPECT_EQ(card.shortLived, c.shortLived);
    EXPECT_EQ(card.badge, c.badge);
    const QString last = card.chips.last().text;
    if (c.shortLived) {
      EXPECT_EQ(last, QStringLiteral("до ") +
                          p.expiresAt->toLocalTime().toString(QStringLiteral("HH:mm")));
    } else {
      EXPECT_FALSE(last.startsWith(QStringLiteral("до ")));
    }
  }
}

TEST(InviteCardRules, ChipsInOrder) {
  const QDateTime now(QDate(2024, 5, 1), QTime(12, 0));
  InvitePreview p = basePreview();
  p.role = QStringLiteral("moderator");
  p.uses = 0;
  p.maxUses = 1;
  p.roomIsE2e = true;
  p.roomOwner = ChatOwner{7, QStringLiteral("Анна")};
  p.expiresAt = now.addSecs(15 * 60);
  using T = InviteCard::Tone;
  const QList<InviteCard::Chip> expected{
      {QStringLiteral("роль: модератор"), T::Plain},
      {QStringLiteral("0/1 использований"), T::Plain},
      {QStringLiteral("E2E"), T::Pink},
      {QStringLiteral("КЛЮЧ В ССЫЛКЕ"), T::Green},
      {QStringLiteral("Анна"), T::Plain},
      {QStringLiteral("до ") + p.expiresAt->toLocalTime().toString(QStringLiteral("HH:mm")),
       T::Plain}};
  EXPECT_EQ(InviteCard::of(p, now, true, true, false).chips, expected);

  InvitePreview plain = basePreview();
  plain.role = QStringLiteral("admin");
  plain.uses = 3;
  plain.maxUses = 10;
  EXPECT_EQ(InviteCard::of(plain, now, false, false, false).chips,
            (QList<InviteCard::Chip>{{QStringLiteral("роль: участник"), T::Plain},
                                     {QStringLiteral("3/10 использований"), T::Plain}}));
}

TEST(InviteCardRules, MissingKeyTextOnlyWhenNoKeyCame) {
  const QDateTime now = QDateTime::currentDateTime();
  InvitePreview p = basePreview();
  p.roomIsE2e = true;
  const struct {
    bool e2e, imported, linkHadKey, shown;
  } cases[] = {{true, false, false, true},
               {true, true, true, false},
               // A key came but was not taken (another one is stored): never "no key".
               {true, false, true, false},
               {false, false, false, false}};
  for (const auto &c : cases) {
    p.roomIsE2e = c.e2e;
    const InviteCard card = InviteCard::of(p, now, c.imported, c.linkHadKey, false);
    EXPECT_EQ(card.missingKeyText.isEmpty(), !c.shown);
    if (c.shown) {
      EXPECT_EQ(card.missingKeyText, invite_texts::kMissingKey);
    }
  }
}

TEST(InviteCardRules, StatusLineAndButton) {
  const QDateTime now = QDateTime::currentDateTime();
  const QString member = QStringLiteral("Вы уже участник этой комнаты.");
  const QString banned = QStringLiteral("Вы забанены в этой комнате. Нужен новый доступ.");
  const QString gone = QStringLiteral("Ссылка уже использована или истекла.");
  const QString once =
      QStringLiteral("Ссылка одноразовая. После входа она перестанет работать для других.");
  const QString accept = QStringLiteral("Принять приглашение");
  using T = InviteCard::Tone;
  const struct {
    const char *name;
    bool alreadyMember, banned, closed, redeemable, redeeming;
    QString status;
    T tone;
    QString button;
    bool enabled;
    bool blocked;
  } cases[] = {
      {"member", true, false, false, false, false, member, T::Green,
       QStringLiteral("Открыть комнату"), true, true},
      {"banned though redeemable", false, true, false, true, false, banned, T::Red, accept, false,
       true},
      {"closed", false, false, true, false, false, gone, T::Red, accept, false, true},
      {"closed though redeemable", false, false, true, true, false, gone, T::Red, accept, false,
       true},
      {"redeemable", false, false, false, true, false, once, T::Grey, accept, true, false},
      {"redeeming", false, false, false, true, true, once, T::Grey, accept, false, false},
      {"not redeemable", false, false, false, false, false, gone, T::Red, accept, false, true},
  };
  for (const auto &c : cases) {
    InvitePreview p = basePreview();
    p.alreadyMember = c.alreadyMember;
    p.banned = c.banned;
    p.closed = c.closed;
    p.redeemable = c.redeemable;
    const InviteCard card = InviteCard::of(p, now, false, false, c.redeeming);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(card.statusText, c.status);
    EXPECT_EQ(card.statusTone, c.tone);
    EXPECT_EQ(card.buttonText, c.button);
    EXPECT_EQ(card.buttonEnabled, c.enabled);
    EXPECT_EQ(card.blocked, c.blocked);
  }
}

// ---- against the service ----

class InviteScreenTest : public test::WithService {
 protected:
  InviteScreenTest() : proxy(api()) {
    owner = service->createUser(QStringLiteral("Хозяйка"));
    guest = service->createUser(QStringLiteral("Гость"));
  }

  // A client signed in as `user`, through the proxy.
  std::unique_ptr<Client> clientFor(const test::DevServer::User &user) {
    auto client = std::make_unique<Client>(proxy.apiBaseUrl());
    wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    EXPECT_TRUE(client->settled());
    return client;
  }
  QString textRoom(const QString &name, bool e2e) {
    return service->createRoomId(owner, name, e2e);
  }
  QString voiceRoom(const QString &name, bool e2e) {
    return service->createVoiceRoomId(owner, Json{{"name", name.toStdString()}, {"is_e2e", e2e}});
  }
  QString invite(const QString &roomId, bool voice = false, int maxUses = 1) {
    const QString path =
        QStringLiteral("/communication/%1/%2/invites")
            .arg(voice ? QStringLiteral("voice") : QStringLiteral("rooms"), roomId);
    const auto answer = service->call("POST", path, owner.token, Json{{"max_uses", maxUses}});
    EXPECT_EQ(answer.status, 201) << answer.body.dump();
    return QString::fromStdString(answer.body["invite"]["code"].get<std::string>());
  }
  std::optional<QString> stored(Client &client, const QString &key) {
    return wait(client.keyring.read(key));
  }
  void keepPending(Client &client, const QString &code, const QString &key = {}) {
    wait(client.keyring.write(SecureKeys::kPendingInviteCode, code));
    if (!key.isEmpty()) wait(client.keyring.write(SecureKeys::pendingE2eKey(code), key));
  }
  bool loaded(InviteScreenActions &logic) {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !logic.loading(); });
  }
  static QStringList chipTexts(const InviteScreenActions &logic) {
    QStringList texts;
    for (const auto &chip : logic.card().chips) texts << chip.text;
    return texts;
  }

  ApiProxy proxy;
  test::DevServer::User owner;
  test::DevServer::User guest;
};

TEST_F(InviteScreenTest, KeyOfAnEndToEndRoomIsImportedAndThePendingInviteRemoved) {
  const QString room = textRoom(QStringLiteral("Тайная комната"), true);
  const QString code = invite(room);
  auto client = clientFor(guest);
  keepPending(*client, code, QStringLiteral("общий-ключ"));
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());

  logic.open(QStringLiteral(
                 "halvarn://invite/%1#k=%D0%BE%D0%B1%D1%89%D0%B8%D0%B9-%D0%BA%D0%BB%D1%8E%D1%87")
                 .arg(code),
             QStringLiteral("общий-ключ"));
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.hasPreview()) << logic.error().toStdString();
  EXPECT_TRUE(logic.keyImported());
  EXPECT_EQ(logic.codeText(), code);  // the field shows the code, never the key
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), QStringLiteral("общий-ключ"));
  EXPECT_TRUE(chipTexts(logic).contains(QStringLiteral("КЛЮЧ В ССЫЛКЕ")));
  EXPECT_TRUE(logic.missingKeyText().isEmpty());
  EXPECT_EQ(stored(*client, SecureKeys::pendingE2eKey(code)), std::nullopt);
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), std::nullopt);
}

TEST_F(InviteScreenTest, KeyForARoomWithoutEncryptionIsNotKeptButThePendingInviteGoes) {
  const QString room = textRoom(QStringLiteral("Открытая комната"), false);
  const QString code = invite(room);
  auto client = clientFor(guest);
  keepPending(*client, code, QStringLiteral("лишний-ключ"));
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());

  logic.open(code, QStringLiteral("лишний-ключ"));
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.hasPreview());
  EXPECT_FALSE(logic.keyImported());
  EXPECT_FALSE(chipTexts(logic).contains(QStringLiteral("КЛЮЧ В ССЫЛКЕ")));
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), std::nullopt);
  EXPECT_EQ(stored(*client, SecureKeys::pendingE2eKey(code)), std::nullopt);
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), std::nullopt);
}

TEST_F(InviteScreenTest, KeyOfAPastedLinkIsUsedWhenTheScreenGotNone) {
  const QString room = textRoom(QStringLiteral("Комната со ссылкой"), true);
  const QString code = invite(room);
  auto client = clientFor(guest);
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  logic.open(QString(), QString());
  EXPECT_FALSE(logic.hasPreview());
  EXPECT_TRUE(logic.error().isEmpty());

  logic.setCodeText(QStringLiteral("https://club.example/invite/%1#k=vstavlennyj").arg(code));
  ASSERT_TRUE(logic.submit());
  EXPECT_EQ(logic.codeText(), code);  // the pasted key leaves the field
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.hasPreview());
  EXPECT_TRUE(logic.keyImported());
  EXPECT_TRUE(logic.missingKeyText().isEmpty());
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), QStringLiteral("vstavlennyj"));
}

TEST_F(InviteScreenTest, UnusableTextInTheFormSaysSo) {
  auto client = clientFor(guest);
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  for (const char *text : {"abc", "AbCd1234 EfGh5678", ""}) {
    logic.setCodeText(QString::fromUtf8(text));
    EXPECT_FALSE(logic.submit());
    EXPECT_EQ(logic.error(), invite_texts::kNotACode);
    EXPECT_FALSE(logic.loading());
  }
}

TEST_F(InviteScreenTest, FailedPreviewKeepsThePendingKeyForALaterLoad) {
  const QString room = textRoom(QStringLiteral("Капризная комната"), true);
  const QString code = invite(room);
  auto client = clientFor(guest);
  const QByteArray path = "/api/communication/invites/" + code.toUtf8();
  proxy.setFault(path, ApiProxy::Fault::ServerError);
  {
    InviteScreenActions logic;
    logic.setProviders(client->providers.get());
    logic.open(QStringLiteral("halvarn://invite/") + code, QStringLiteral("ключ-из-ссылки"));
    ASSERT_TRUE(loaded(logic));
    EXPECT_FALSE(logic.hasPreview());
    EXPECT_FALSE(logic.error().isEmpty());
    EXPECT_EQ(logic.codeText(), code);
  }
  EXPECT_EQ(stored(*client, SecureKeys::pendingE2eKey(code)), QStringLiteral("ключ-из-ссылки"));
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), std::nullopt);

  proxy.setFault(path, ApiProxy::Fault::None);
  InviteScreenActions later;
  later.setProviders(client->providers.get());
  later.open(code, QString());
  ASSERT_TRUE(loaded(later));
  ASSERT_TRUE(later.hasPreview());
  EXPECT_TRUE(later.keyImported());
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), QStringLiteral("ключ-из-ссылки"));
  EXPECT_EQ(stored(*client, SecureKeys::pendingE2eKey(code)), std::nullopt);
}

TEST_F(InviteScreenTest, AnotherStoredRoomKeyIsReplacedOnlyWhenTheMemberAgrees) {
  const QString room = textRoom(QStringLiteral("Комната с ключом"), true);
  const QString code = invite(room, false, 5);
  auto client = clientFor(guest);
  wait(client->keyring.write(SecureKeys::e2eKey(room), QStringLiteral("старый-ключ")));
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree);
    keepPending(*client, code, QStringLiteral("новый-ключ"));
    InviteScreenActions logic;
    logic.setProviders(client->providers.get());
    logic.open(code, QString());
    ASSERT_TRUE(loaded(logic));
    ASSERT_TRUE(logic.hasPreview());
    EXPECT_TRUE(logic.askReplaceKey());
    EXPECT_FALSE(logic.keyImported());
    EXPECT_TRUE(logic.missingKeyText().isEmpty());
    EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), QStringLiteral("старый-ключ"));

    if (agree)
      logic.replaceKey();
    else
      logic.keepKey();
    ASSERT_TRUE(
        waitUntil([&] { return !stored(*client, SecureKeys::pendingE2eKey(code)).has_value(); }));
    EXPECT_FALSE(logic.askReplaceKey());
    EXPECT_EQ(logic.keyImported(), agree);
    EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)),
              agree ? QStringLiteral("новый-ключ") : QStringLiteral("старый-ключ"));
    EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), std::nullopt);
  }
}

TEST_F(InviteScreenTest, RedeemWithoutRoomFieldsOpensThePreviewsRoom) {
  const QString room = textRoom(QStringLiteral("Читальный зал"), false);
  const QString code = invite(room);
  auto client = clientFor(guest);
  keepPending(*client, code);
  proxy.setRewrite("/api/communication/invites/" + code.toUtf8() + "/redeem", [](Json &body) {
    body.erase("room_type");
    body["room_public_id"] = nullptr;
    body.erase("room_name");
  });
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  QSignalSpy opened(&logic, &InviteScreenActions::openRoomRequested);
  logic.open(code, QString());
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.buttonEnabled());
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), code);  // not used yet

  logic.accept();
  EXPECT_TRUE(logic.redeeming());
  EXPECT_FALSE(logic.buttonEnabled());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("chat"));
  EXPECT_EQ(opened.at(0).at(1).toString(), room);
  EXPECT_EQ(opened.at(0).at(2).toString(), QStringLiteral("Читальный зал"));
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), std::nullopt);
  // The list was refreshed before the room opened.
  const auto *rooms = client->providers->roomsController().value();
  ASSERT_NE(rooms, nullptr);
  EXPECT_TRUE(std::any_of(rooms->begin(), rooms->end(),
                          [&](const ChatRoom &r) { return r.publicId == room; }));
}

TEST_F(InviteScreenTest, RedeemFailureShowsTheServicesMessageInTheCard) {
  const QString room = textRoom(QStringLiteral("Уходящая комната"), false);
  const QString code = invite(room);
  auto client = clientFor(guest);
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  QSignalSpy opened(&logic, &InviteScreenActions::openRoomRequested);
  logic.open(code, QString());
  ASSERT_TRUE(loaded(logic));
  // Someone else takes the one use meanwhile.
  const auto other = service->createUser(QStringLiteral("Шустрый"));
  ASSERT_EQ(service->call("POST", "/communication/invites/" + code + "/redeem", other.token).status,
            200);

  logic.accept();
  ASSERT_TRUE(waitUntil([&] { return !logic.redeeming(); }));
  EXPECT_EQ(logic.error(), QStringLiteral("Приглашение больше не действует."));
  EXPECT_TRUE(logic.hasPreview());
  EXPECT_TRUE(logic.buttonEnabled());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(InviteScreenTest, MemberWithoutAccessRedeemsAndGetsIn) {
  const QString room = textRoom(QStringLiteral("Вход в клуб"), false);
  const QString code = invite(room);
  const auto newcomer = service->createUser(QStringLiteral("Новичок"), false);
  auto client = clientFor(newcomer);
  ASSERT_EQ(client->auth().value()->status, AuthStatus::NoAccess);
  EXPECT_EQ(HvApp::homeFor(client->auth().state(), HvApp::Screen::Splash), HvApp::Screen::Access);

  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  QSignalSpy opened(&logic, &InviteScreenActions::openRoomRequested);
  logic.open(QStringLiteral("halvarn://invite/") + code, QString());
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.buttonEnabled()) << logic.error().toStdString();
  logic.accept();
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.at(0).at(1).toString(), room);
  ASSERT_NE(client->auth().value(), nullptr);
  EXPECT_EQ(client->auth().value()->status, AuthStatus::Authenticated);
  EXPECT_EQ(HvApp::homeFor(client->auth().state(), HvApp::Screen::Access), HvApp::Screen::Shell);
}

TEST_F(InviteScreenTest, VoiceRoomInviteKeepsItsKeyWhereTheVoiceRoomReadsIt) {
  const QString room = voiceRoom(QStringLiteral("Шёпот"), true);
  const QString code = invite(room, true);
  auto client = clientFor(guest);
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  QSignalSpy opened(&logic, &InviteScreenActions::openRoomRequested);
  logic.open(QStringLiteral("halvarn://invite/%1#k=golosovoj-kljuch").arg(code), QString());
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.hasPreview());
  EXPECT_EQ(logic.badge(), QStringLiteral("ГОЛОСОВАЯ КОМНАТА"));
  EXPECT_TRUE(logic.keyImported());
  EXPECT_EQ(stored(*client, SecureKeys::e2eKey(room)), std::nullopt);

  logic.accept();
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("voice"));
  EXPECT_EQ(opened.at(0).at(1).toString(), room);
  VoiceController *voice = client->providers->voiceController(room);
  EXPECT_EQ(wait(voice->loadStoredE2eeKey()), QStringLiteral("golosovoj-kljuch"));
}

TEST_F(InviteScreenTest, PendingInviteThatCanNeverBeUsedIsRemoved) {
  const QString room = textRoom(QStringLiteral("Строгая комната"), false);
  const struct {
    const char *name;
    std::function<QString(const test::DevServer::User &)> arrange;
    bool removed;
  } cases[] = {
      {"closed",
       [&](const test::DevServer::User &) {
         const QString code = invite(room);
         const auto other = service->createUser(QStringLiteral("Первый"));
         service->call("POST", "/communication/invites/" + code + "/redeem", other.token);
         return code;
       },
       true},
      {"banned",
       [&](const test::DevServer::User &user) {
         const QString code = invite(room, false, 5);
         service->setRoomRole(room, user.id, QStringLiteral("member"));
         const auto ban = service->call("POST", "/communication/rooms/" + room + "/bans",
                                        owner.token, Json{{"user_id", user.id}});
         EXPECT_EQ(ban.status, 201) << ban.body.dump();
         return code;
       },
       true},
      {"already a member",
       [&](const test::DevServer::User &user) {
         const QString code = invite(room, false, 5);
         service->setRoomRole(room, user.id, QStringLiteral("member"));
         return code;
       },
       true},
      {"unknown to the service",
       [](const test::DevServer::User &) { return QStringLiteral("Unknown12345"); }, true},
      {"redeemable (kept until redeemed)",
       [&](const test::DevServer::User &) { return invite(room, false, 5); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = service->createUser(QStringLiteral("Участник"));
    const QString code = c.arrange(user);
    auto client = clientFor(user);
    keepPending(*client, code);
    InviteScreenActions logic;
    logic.setProviders(client->providers.get());
    logic.open(code, QString());
    ASSERT_TRUE(loaded(logic));
    EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode).has_value(), !c.removed);
  }
  // Another invitation kept since stays.
  const auto user = service->createUser(QStringLiteral("Другой"));
  auto client = clientFor(user);
  keepPending(*client, QStringLiteral("OtherCode123"));
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  logic.open(QStringLiteral("Unknown12345"), QString());
  ASSERT_TRUE(loaded(logic));
  EXPECT_EQ(logic.error(), QStringLiteral("Приглашение не найдено."));
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), QStringLiteral("OtherCode123"));
}

// A 404 that is not the service's own answer (a proxy's page, a wrong address) says nothing
// of the invitation: the kept code and its key stay for the next start.
TEST_F(InviteScreenTest, ANotFoundPageOfAProxyKeepsThePendingInvitation) {
  const QString room = textRoom(QStringLiteral("За прокси"), true);
  const QString code = invite(room);
  auto client = clientFor(guest);
  keepPending(*client, code, QStringLiteral("ключ-за-прокси"));
  proxy.setFault("/api/communication/invites/" + code.toUtf8(), ApiProxy::Fault::NotFoundPage);
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  logic.open(code, QString());
  ASSERT_TRUE(loaded(logic));
  EXPECT_FALSE(logic.hasPreview());
  EXPECT_FALSE(logic.error().isEmpty());
  EXPECT_EQ(stored(*client, SecureKeys::kPendingInviteCode), code);
  EXPECT_EQ(stored(*client, SecureKeys::pendingE2eKey(code)), QStringLiteral("ключ-за-прокси"));
}

// A link's key that the keyring refuses is not passed over in silence.
TEST_F(InviteScreenTest, AKeyTheKeyringRefusesIsReported) {
  const QString room = textRoom(QStringLiteral("Без ключницы"), true);
  const QString code = invite(room);
  auto client = clientFor(guest);
  client->refusing.refuseWrites = true;
  InviteScreenActions logic;
  logic.setProviders(client->providers.get());
  logic.open(code, QStringLiteral("ключ-которого-не-будет"));
  ASSERT_TRUE(loaded(logic));
  ASSERT_TRUE(logic.hasPreview()) << logic.error().toStdString();
  EXPECT_FALSE(logic.keyImported());
  EXPECT_EQ(logic.error(), invite_texts::kKeyNotSaved);
}

// The member leaves the screen while "Принять приглашение" waits for the service: the redeem
// finishes without the screen (the invitation is used, the kept code goes) and touches
// nothing of it.
TEST_F(InviteScreenTest, LeavingTheScreenWhileARedeemRunsLeavesItToFinish) {
  const QString room = textRoom(QStringLiteral("Уйти посреди"), false);
  const QString code = invite(room);
  auto client = clientFor(guest);
  keepPending(*client, code);
  auto logic = std::make_unique<InviteScreenActions>();
  logic->setProviders(client->providers.get());
  logic->open(code, QString());
  ASSERT_TRUE(loaded(*logic));
  ASSERT_TRUE(logic->buttonEnabled()) << logic->error().toStdString();
  proxy.setFault("/api/communication/invites/" + code.toUtf8() + "/redeem", ApiProxy::Fault::Hold);
  logic->accept();
  ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
  logic.reset();
  proxy.releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return !stored(*client, SecureKeys::kPendingInviteCode); }));
  const auto rooms = service->call("GET", QStringLiteral("/communication/rooms"), guest.token);
  bool member = false;
  for (const Json &r : rooms.body["data"]) {
    member = member || r.value("public_id", std::string()) == room.toStdString();
  }
  EXPECT_TRUE(member);
  QTest::qWait(300);  // what the redeem goes on to do
}

}  // namespace
}  // namespace hv
