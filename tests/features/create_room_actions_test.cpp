// The create dialogs' rules: against the development service with a real keyring, and
// against a scripted service where the test must see the request itself or hold its answer.
#include "features/rooms/create_room_actions.h"
#include "core/json.h"
#include "features_fixture.h"
#include "scripted_http_server.h"
#include "state/rooms_controller.h"

#include <QSignalSpy>

#include <functional>

namespace hv {
namespace {

using test::Client;
using test::HttpRequest;
using test::ScriptedHttpServer;
using test::wait;
using test::waitUntil;

void signIn(Client &client, const QString &token) {
  wait(client.keyring.write(SecureKeys::kAuthToken, token));
  EXPECT_TRUE(client.settled());
}

QStringList roomNamesOnService(test::DevServer &service, const test::DevServer::User &user,
                               const char *path) {
  const auto answer = service.call("GET", QString::fromLatin1(path), user.token);
  QStringList names;
  for (const Json &room : answer.body["data"]) {
    names << QString::fromStdString(room["name"].get<std::string>());
  }
  return names;
}

class CreateRoomFormTest : public test::WithService {
 protected:
  CreateRoomFormTest() : client(api()) {
    signIn(client, member.token);
    EXPECT_TRUE(client.settled(rooms()));
    form.setController(&rooms());
    voiceForm.setController(&client.providers->voiceRoomsController());
  }
  RoomsController &rooms() { return client.providers->roomsController(); }

  Client client;
  CreateRoomActions form;
  CreateVoiceRoomActions voiceForm;
};

TEST_F(CreateRoomFormTest, ShortTrimmedNameDoesNothingThreeLettersCreateTheRoom) {
  QSignalSpy created(&form, &CreateRoomActions::created);
  QSignalSpy failed(&form, &CreateRoomActions::notice);
  form.setName(QStringLiteral("  аб  "));
  EXPECT_FALSE(form.submit());
  EXPECT_FALSE(form.busy());
  form.setName(QStringLiteral("   "));
  EXPECT_FALSE(form.submit());
  test::drain();
  EXPECT_TRUE(created.isEmpty());
  EXPECT_TRUE(failed.isEmpty());
  EXPECT_FALSE(roomNamesOnService(*service, member, "/communication/rooms").contains("аб"));

  form.setName(QStringLiteral("  Абв  "));
  ASSERT_TRUE(form.submit());
  EXPECT_TRUE(form.busy());
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty(); }));
  EXPECT_FALSE(form.busy());
  EXPECT_TRUE(failed.isEmpty());
  const QString id = created.at(0).at(0).toString();
  EXPECT_FALSE(id.isEmpty());
  EXPECT_EQ(created.at(0).at(1).toString(), QStringLiteral("Абв"));
  EXPECT_TRUE(roomNamesOnService(*service, member, "/communication/rooms").contains("Абв"));
  // The new room heads the list the screen shows.
  ASSERT_TRUE(rooms().value());
  EXPECT_EQ(rooms().value()->at(0).publicId, id);
  EXPECT_EQ(rooms().model()->rows().at(0).key, id);
}

TEST_F(CreateRoomFormTest, ModeChoiceChangesTheNoteAtOnce) {
  QSignalSpy modeChanged(&form, &CreateRoomActions::modeChanged);
  const QString server = form.explanation();
  EXPECT_EQ(form.mode(), CreateRoomActions::Mode::Server);
  EXPECT_TRUE(server.startsWith(QStringLiteral("Текст шифруется на сервере")));
  form.setMode(CreateRoomActions::Mode::E2e);
  EXPECT_EQ(modeChanged.count(), 1);
  EXPECT_TRUE(form.explanation().startsWith(QStringLiteral("Ключ создаётся в приложении.")));
  form.setMode(CreateRoomActions::Mode::Server);
  EXPECT_EQ(modeChanged.count(), 2);
  EXPECT_EQ(form.explanation(), server);
  EXPECT_TRUE(form.membersCanInvite());  // on when the dialog opens
}

TEST_F(CreateRoomFormTest, ServiceRefusalIsShownAsItsMessage) {
  QSignalSpy created(&form, &CreateRoomActions::created);
  QSignalSpy failed(&form, &CreateRoomActions::notice);
  const QStringList before = roomNamesOnService(*service, member, "/communication/rooms");
  form.setName(QStringLiteral("Длинная тема"));
  // One character beyond the dialog's limit, as only a program could set it.
  form.setTopic(QString(CreateRoomActions::kTopicLimit + 1, QLatin1Char('t')));
  ASSERT_TRUE(form.submit());
  ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
  EXPECT_FALSE(form.busy());
  EXPECT_TRUE(created.isEmpty());
  const QString message = failed.at(0).at(0).toString();
  EXPECT_TRUE(message.contains(QString::number(CreateRoomActions::kTopicLimit)))
      << message.toStdString();
  EXPECT_EQ(form.error(), message);
  EXPECT_EQ(roomNamesOnService(*service, member, "/communication/rooms"), before);
  // The dialog keeps its contents: the member shortens the topic to what the dialog allows,
  // in letters of two bytes each, and the service takes it.
  form.setTopic(QString(CreateRoomActions::kTopicLimit, QChar(0x044F)));
  ASSERT_TRUE(form.submit());
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty() || failed.size() > 1; }));
  EXPECT_EQ(failed.size(), 1);
}

TEST_F(CreateRoomFormTest, VoiceRoomTopicAtTheDialogsLimitIsAccepted) {
  // A member of its own, so that the other tests' voice lists stay as they expect.
  Client own(api());
  signIn(own, service->createUser(QStringLiteral("Эфирный")).token);
  ASSERT_TRUE(own.settled(own.providers->voiceRoomsController()));
  CreateVoiceRoomActions voice;
  voice.setController(&own.providers->voiceRoomsController());
  QSignalSpy created(&voice, &CreateVoiceRoomActions::created);
  QSignalSpy failed(&voice, &CreateVoiceRoomActions::notice);
  voice.setName(QStringLiteral("Длинная тема"));
  voice.setTopic(QString(CreateVoiceRoomActions::kTopicLimit, QChar(0x044F)));
  ASSERT_TRUE(voice.submit());
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty() || !failed.isEmpty(); }));
  EXPECT_TRUE(failed.isEmpty()) << failed.at(0).at(0).toString().toStdString();
}

TEST_F(CreateRoomFormTest, VoiceRoomFollowsTheSameRules) {
  QSignalSpy created(&voiceForm, &CreateVoiceRoomActions::created);
  voiceForm.setName(QStringLiteral(" эф "));
  EXPECT_FALSE(voiceForm.submit());
  EXPECT_FALSE(voiceForm.e2e());  // off when the dialog opens
  voiceForm.setName(QStringLiteral(" Эфир "));
  voiceForm.setE2e(true);
  ASSERT_TRUE(voiceForm.submit());
  EXPECT_FALSE(voiceForm.submit());  // already running
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty(); }));
  EXPECT_EQ(created.at(0).at(1).toString(), QStringLiteral("Эфир"));
  const auto &voice = client.providers->voiceRoomsController();
  ASSERT_TRUE(voice.value());
  EXPECT_EQ(voice.value()->at(0).publicId, created.at(0).at(0).toString());
  EXPECT_TRUE(voice.value()->at(0).isE2e);
  test::drain();
  EXPECT_EQ(roomNamesOnService(*service, member, "/communication/voice").count("Эфир"), 1);
}

// A signed-in member whose service holds the answer to a create until the test sends it.
class HeldCreate : public ::testing::Test {
 protected:
  HeldCreate() : client(server.baseUrl()) {
    server.setDeferredHandler([this](const HttpRequest &r, ScriptedHttpServer::Respond respond) {
      if (r.method == "POST" &&
          (r.path() == "/api/communication/rooms" || r.path() == "/api/communication/voice")) {
        creates.push_back(r);
        pending.push_back(respond);
      } else if (r.path() == "/api/me") {
        respond(ScriptedHttpServer::json(
            200, R"({"user":{"id":1,"name":"A","username":"a"},"communication_access":true})"));
      } else {
        respond(ScriptedHttpServer::json(200, R"({"data":[],"meta":{"unread":0}})"));
      }
    });
    signIn(client, QStringLiteral("t"));
    form.setController(&client.providers->roomsController());
    voiceForm.setController(&client.providers->voiceRoomsController());
  }
  Json body(size_t i) const { return Json::parse(creates.at(i).body.toStdString()); }

  ScriptedHttpServer server;
  Client client;
  CreateRoomActions form;
  CreateVoiceRoomActions voiceForm;
  std::vector<HttpRequest> creates;
  std::vector<ScriptedHttpServer::Respond> pending;
};

TEST_F(HeldCreate, SecondSubmitWhileTheRequestRunsIsIgnored) {
  QSignalSpy created(&form, &CreateRoomActions::created);
  form.setName(QStringLiteral("  Клуб  "));
  form.setTopic(QStringLiteral("   \n  "));
  form.setMode(CreateRoomActions::Mode::E2e);
  form.setMembersCanInvite(false);
  ASSERT_TRUE(form.submit());
  ASSERT_TRUE(waitUntil([&] { return creates.size() == 1; }));
  // A double click, and Enter on top of it.
  EXPECT_FALSE(form.submit());
  EXPECT_FALSE(form.submit());
  test::drain();
  EXPECT_TRUE(form.busy());
  EXPECT_EQ(creates.size(), 1u);

  // What went out: the trimmed name, no topic for one of spaces, the choices.
  const Json sent = body(0);
  EXPECT_EQ(sent["name"], "Клуб");
  EXPECT_TRUE(sent["topic"].is_null());
  EXPECT_EQ(sent["encryption_mode"], "e2e");
  EXPECT_EQ(sent["members_can_invite"], false);

  pending.at(0)(ScriptedHttpServer::json(201, R"({"data":{"public_id":"r1","name":"Клуб"}})"));
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty(); }));
  EXPECT_FALSE(form.busy());
  test::drain();
  EXPECT_EQ(created.size(), 1);
  EXPECT_EQ(creates.size(), 1u);
}

TEST_F(HeldCreate, TopicIsSentTrimmedAndVoiceTopicOfSpacesAbsent) {
  form.setName(QStringLiteral("Клуб"));
  form.setTopic(QStringLiteral("  о книгах  "));
  ASSERT_TRUE(form.submit());
  voiceForm.setName(QStringLiteral("Эфир"));
  voiceForm.setTopic(QStringLiteral("    "));
  ASSERT_TRUE(voiceForm.submit());
  ASSERT_TRUE(waitUntil([&] { return creates.size() == 2; }));
  const Json text = body(creates.at(0).path() == "/api/communication/rooms" ? 0 : 1);
  const Json voice = body(creates.at(0).path() == "/api/communication/rooms" ? 1 : 0);
  EXPECT_EQ(text["topic"], "о книгах");
  EXPECT_EQ(text["encryption_mode"], "server");
  EXPECT_EQ(text["members_can_invite"], true);
  EXPECT_TRUE(voice["topic"].is_null());
  EXPECT_EQ(voice["is_e2e"], false);
  for (auto &respond : pending) respond(ScriptedHttpServer::json(201, R"({"data":{}})"));
}

TEST_F(HeldCreate, FailureWithoutServiceMessageShowsTheApplicationsText) {
  QSignalSpy created(&form, &CreateRoomActions::created);
  QSignalSpy failed(&form, &CreateRoomActions::notice);
  form.setName(QStringLiteral("Клуб"));
  ASSERT_TRUE(form.submit());
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  // An answer the client cannot read: a failure that is not the service's.
  pending.at(0)(ScriptedHttpServer::json(
      201, R"({"data":{"public_id":"r1","name":"Клуб","last_message":{"mentions":5}}})"));
  ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
  EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Неизвестная ошибка приложения."));
  EXPECT_FALSE(form.busy());
  EXPECT_TRUE(created.isEmpty());

  // A refusal whose answer carries no message is not silent either.
  ASSERT_TRUE(form.submit());
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 2; }));
  pending.at(1)(ScriptedHttpServer::json(422, R"({"errors":{}})"));
  ASSERT_TRUE(waitUntil([&] { return failed.size() == 2; }));
  EXPECT_FALSE(failed.at(1).at(0).toString().trimmed().isEmpty());
}

TEST_F(HeldCreate, FormGoneBeforeTheAnswerIsLeftAlone) {
  auto gone = std::make_unique<CreateRoomActions>();
  gone->setController(&client.providers->roomsController());
  gone->setName(QStringLiteral("Клуб"));
  ASSERT_TRUE(gone->submit());
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  gone.reset();  // the dialog was closed with Esc
  pending.at(0)(ScriptedHttpServer::json(201, R"({"data":{"public_id":"r1","name":"Клуб"}})"));
  // The room still reaches the list; nothing touches the closed dialog.
  ASSERT_TRUE(waitUntil([&] {
    const auto *list = client.providers->roomsController().value();
    return list && !list->isEmpty();
  }));
}

}  // namespace
}  // namespace hv
