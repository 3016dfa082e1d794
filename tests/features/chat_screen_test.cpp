// The chat screen's rules without rendering (texts, auto-scroll, member actions, the send
// flow and its notices, the quick invite, the pulse sheet), and the screen itself in the
// application's window against the development service.
#include "features/chat/chat_members_model.h"
#include "features/chat/chat_screen_actions.h"
#include "features/chat/chat_text.h"
#include "features/chat/pulse_sheet_actions.h"
#include "features/chat/qr_code_item.h"
#include "screens_fixture.h"
#include "state/chat_controller.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

namespace hv::test {
namespace {

using namespace chat_text;

// The last two digits decide first: 11, 12, 14, 111 and 112 take the "many" form. Otherwise the
// last digit picks, so 22 ends in 2 and gives "раза". The table passes "раз" for both "one" and
// "many", so it tells only the "few" form apart.
TEST(ChatText, PluralFormsFollowRussianRules) {
  struct Case {
    qint64 n;
    const char *expected;
  };
  for (const Case &c : std::initializer_list<Case>{{1, "раз"},
                                                   {2, "раза"},
                                                   {3, "раза"},
                                                   {4, "раза"},
                                                   {5, "раз"},
                                                   {11, "раз"},
                                                   {12, "раз"},
                                                   {14, "раз"},
                                                   {21, "раз"},
                                                   {22, "раза"},
                                                   {111, "раз"},
                                                   {112, "раз"},
                                                   {101, "раз"},
                                                   {0, "раз"}}) {
    // 101 takes the "one" form, which for "раз" reads the same as "many".
    EXPECT_EQ(plural(c.n, "раз", "раза", "раз"), QString::fromUtf8(c.expected)) << c.n;
  }
  // The count chooses only the noun; the rest of the line is fixed. 2 takes "человека", while 5
  // and 21 both read "человек".
  EXPECT_EQ(membersLine(2), "2 человека · роли проверяются сервером");
  EXPECT_EQ(membersLine(5), "5 человек · роли проверяются сервером");
  EXPECT_EQ(membersLine(21), "21 человек · роли проверяются сервером");
  // A waiting pulse that has been opened shows how often, with the same plural rule: 3 gives
  // "раза", 5 gives "раз". With a count of 0 the label is the plain waiting text, as the status
  // table below checks.
  EXPECT_EQ(pulseStatusLabel("waiting", 3, {}), "Открыт 3 раза");
  EXPECT_EQ(pulseStatusLabel("waiting", 5, {}), "Открыт 5 раз");
}

TEST(ChatText, CountdownAndSecondsLeft) {
  EXPECT_EQ(countdown(900), "15:00");
  EXPECT_EQ(countdown(59), "00:59");
  // Minutes are not carried into hours: 86400 / 60 = 1440, so a full day needs four digits before
  // the colon.
  EXPECT_EQ(countdown(86400), "1440:00");
  EXPECT_EQ(countdown(0), "00:00");
  // A fixed UTC moment keeps the differences below independent of the machine's clock and time
  // zone.
  const QDateTime now(QDate(2026, 12, 16), QTime(10, 0, 0), QTimeZone::utc());
  EXPECT_EQ(secondsLeft(now, now.addMSecs(59'999)), 59) << "truncated toward zero";
  EXPECT_EQ(secondsLeft(now, now.addSecs(-30)), 0) << "past clamps to zero";
  EXPECT_EQ(secondsLeft(now, now.addDays(2)), 86400) << "two days ahead clamps";
  // An invalid date counts as no time left; it does not fall back to a default lifetime.
  EXPECT_EQ(secondsLeft(now, QDateTime()), 0);
}

// The status picks both the label and the colour role. An unknown status such as "anything" is
// treated as waiting, "opened" ignores its count of 2, and "redeemed" adds the name only when
// there is one.
TEST(ChatText, PulseStatusLabelsAndColours) {
  struct Case {
    const char *status;
    qint64 opened;
    const char *by;
    const char *label;
    const char *role;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"waiting", 0, "", "Ждёт получателя", "primary"},
           {"anything", 0, "", "Ждёт получателя", "primary"},
           {"opened", 2, "", "Пропуск открыт", "accent"},
           {"redeemed", 1, "", "Принят", "online"},
           {"redeemed", 1, "Глеб", "Принят: Глеб", "online"},
           {"expired", 0, "", "Импульс погас", "error"},
           {"revoked", 0, "", "Отозван", "error"},
       }) {
    EXPECT_EQ(pulseStatusLabel(c.status, c.opened, QString::fromUtf8(c.by)),
              QString::fromUtf8(c.label))
        << c.status;
    EXPECT_EQ(pulseStatusRole(c.status), c.role) << c.status;
  }
}

TEST(ChatText, LinksOpenOnlyForHttpAndTextIsEscaped) {
  struct Case {
    const char *body;
    const char *html;
  };
  // In the row with spaces, the first space of a run stays ordinary so the line can still wrap,
  // and the others become &nbsp;: three spaces give one plain space and two &nbsp;, two give one
  // and one.
  for (const Case &c : std::initializer_list<Case>{
           {"см. https://halvarn.example/a?b=1&c=2.",
            "см. <a "
            "href=\"https://halvarn.example/a?b=1&amp;c=2\">https://halvarn.example/a?b=1&amp;c=2</"
            "a>."},
           {"<b>жирный</b>", "&lt;b&gt;жирный&lt;/b&gt;"},
           {"javascript:alert(1) и file:///etc/passwd", "javascript:alert(1) и file:///etc/passwd"},
           {"(http://x.example/путь)",
            "(<a href=\"http://x.example/путь\">http://x.example/путь</a>)"},
           {"http://", "http://"},
           {"строка\nвторая", "строка<br>вторая"},
           // Runs of spaces stay as typed beside a link (rich text folds them otherwise).
           {"a   b https://l.example/  c",
            "a &nbsp;&nbsp;b <a href=\"https://l.example/\">https://l.example/</a> &nbsp;c"},
           {"\"><img src=x onerror=1> https://a.example/\"x",
            "&quot;&gt;&lt;img src=x onerror=1&gt; <a "
            "href=\"https://a.example/\">https://a.example/</a>&quot;x"},
       }) {
    EXPECT_EQ(linkified(QString::fromUtf8(c.body)), QString::fromUtf8(c.html)) << c.body;
  }
}

// A scroll needs a count above the largest seen so far, and then either a list not yet shown or a
// reader less than 220 px from the bottom. The seen count becomes the larger of the two numbers:
// after a deletion from 4 to 3 it stays 4, so returning to 4 is not taken for news.
TEST(ChatText, AutoScrollFollowsTheLargestCountAndTheReader) {
  struct Case {
    const char *name;
    int count, seen;
    bool shown;
    qreal distance;
    bool scroll;
    int seenAfter;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"new message at the bottom", 5, 4, true, 0, true, 5},
           {"new message just under 220 px up", 5, 4, true, 219, true, 5},
           {"reading older messages", 5, 4, true, 220, false, 5},
           {"list not on screen yet", 5, 4, false, 5000, true, 5},
           {"a deletion never scrolls", 3, 4, true, 0, false, 4},
           {"back to the largest count", 4, 4, true, 0, false, 4},
       }) {
    // With count 5, seen 4 and distance 220 there is no scroll, yet the seen count still moves to
    // 5. The same message therefore cannot pull the reader down on a later call.
    const ScrollDecision d = autoScroll(c.count, c.seen, c.shown, c.distance);
    EXPECT_EQ(d.scroll, c.scroll) << c.name;
    EXPECT_EQ(d.seenCount, c.seenAfter) << c.name;
  }
}

TEST(ChatText, DayLabels) {
  // Noon leaves room on both sides, so an hour earlier is still the same date and the first label
  // must be today's.
  const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0));
  EXPECT_EQ(dayLabel(now.addSecs(-3600), now), "Сегодня");
  EXPECT_EQ(dayLabel(now.addDays(-1), now), "Вчера");
  EXPECT_EQ(dayLabel(QDateTime(QDate(2026, 3, 1), QTime(9, 0)), now), "1 марта");
  // The year is written only when it differs from the year of `now`: March 2026 goes without it,
  // December 2025 carries it, though that date is the nearer of the two.
  EXPECT_EQ(dayLabel(QDateTime(QDate(2025, 12, 31), QTime(9, 0)), now), "31 декабря 2025");
  EXPECT_EQ(timeLabel(QDateTime(QDate(2026, 1, 2), QTime(7, 5))), "07:05");
  // An invalid time gives an empty text, so a message without a time shows nothing in its place.
  EXPECT_EQ(timeLabel(QDateTime()), "");
}

TEST(ChatMembers, TheMenuIsOfferedOnlyWhereTheMemberMayAct) {
  struct Case {
    const char *name;
    const char *role;
    qint64 id;
    bool canModerate;
    bool menu;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"moderator over a member", "member", 2, true, true},
           {"moderator over a moderator", "moderator", 2, true, true},
           {"never the owner", "owner", 2, true, false},
           {"never oneself", "moderator", 1, true, false},
           {"without the right", "member", 2, false, false},
       }) {
    RoomMember m;
    m.id = c.id;
    m.role = QString::fromUtf8(c.role);
    // The last argument is the viewer's own id, 1 here. That is why the row with id 1 gets no menu
    // although it may moderate, while the same role with id 2 does.
    EXPECT_EQ(ChatMembersModel::moderatable(m, c.canModerate, 1), c.menu) << c.name;
  }
  // Muted while the end of the mute lies ahead; the snapshot does not follow later changes.
  ChatMembersModel model;
  // One `now` sets both mute ends and is handed to the model, so the verdict cannot shift with the
  // time the test takes.
  const QDateTime now = QDateTime::currentDateTime();
  RoomMember muted;
  muted.id = 5;
  muted.mutedUntil = now.addSecs(600);
  RoomMember free;
  free.id = 6;
  // One second in the past: a mute end that is present but over must not count as muted.
  free.mutedUntil = now.addSecs(-1);
  model.setMembers({muted, free}, true, 1, now);
  EXPECT_TRUE(model.data(model.index(0), ChatMembersModel::MutedRole).toBool());
  EXPECT_FALSE(model.data(model.index(1), ChatMembersModel::MutedRole).toBool());
}

TEST(QrCode, EncodesTheWholeLinkAtLevelL) {
  const QImage small = QrCodeItem::encode(QStringLiteral("https://h.example/p/abc"));
  ASSERT_FALSE(small.isNull());
  // The check reads the image as one pixel per module. Version 1 is 21 wide and (21 - 17) % 4 is
  // 0; an image scaled or padded to another width would generally fail it.
  EXPECT_EQ((small.width() - 17) % 4, 0) << "a QR code is 17 + 4·version modules wide";
  // A longer link (a key fragment) needs a larger version, never a cut one.
  const QImage withKey = QrCodeItem::encode(QStringLiteral("https://h.example/p/abc#k=") +
                                            QString(60, QLatin1Char('x')));
  // The fragment adds 63 characters, 3 for "#k=" and 60 for the key. If the link were cut to fit,
  // the width could stay the same.
  EXPECT_GT(withKey.width(), small.width());
  // Nothing to encode gives a null image, so a caller has to check isNull before drawing.
  EXPECT_TRUE(QrCodeItem::encode({}).isNull());
}

// The chat screen's actions against the development service.
class ChatScreenRules : public WithService {
 protected:
  // The token has to be in the keyring before the stored sign-in is rechecked, since the recheck
  // is what picks it up. A client that does not settle stops the test here.
  void SetUp() override {
    client = std::make_unique<Client>(api());
    wait(client->keyring.write(SecureKeys::kAuthToken, member.token));
    client->auth().recheckStoredSignIn();
    ASSERT_TRUE(client->settled());
  }
  void TearDown() override {
    // qWait keeps the event loop turning, so work still queued by the test runs while the client
    // exists, before reset destroys it.
    QTest::qWait(150);
    client.reset();
  }
  QString makeRoom(const QString &name, bool e2e = false) {
    return service->createRoomId(member, name, e2e);
  }
  ChatController &open(const QString &room) {
    ChatController &chat = client->providers->chatController(room);
    // A room can keep its old value while it loads again, so having a value is not enough; the
    // load has to be over too.
    EXPECT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }));
    return chat;
  }
  std::unique_ptr<Client> client;
};

TEST_F(ChatScreenRules, SendClearsOnlyWhatWasSentAndReportsRefusals) {
  ChatController &chat = open(makeRoom(QStringLiteral("Отправка")));
  ChatScreenActions actions;
  actions.setHolder(&chat);
  QSignalSpy sent(&actions, &ChatScreenActions::sent);
  QSignalSpy notices(&actions, &ChatScreenActions::notice);

  // Blank means empty after trimming, and the spy on `sent` shows the composer would not be
  // cleared for it.
  wait(actions.runSend(QStringLiteral("   "), {}));
  EXPECT_EQ(sent.size(), 0) << "blank text is not sent";
  wait(actions.runSend(QStringLiteral(" привет "), {}));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0][0].toString(), " привет ") << "the composer compares against what it held";
  // The sending flag has to be down again once the task ends; left up, it would make the screen
  // look busy for good.
  EXPECT_FALSE(actions.sending());
  EXPECT_TRUE(notices.isEmpty());

  // An end-to-end room without its key refuses before sending, with the holder's text.
  ChatController &locked = open(makeRoom(QStringLiteral("Закрытая"), true));
  // The same actions object moves to another room. The spies watch that object and not the room,
  // so their counts carry on.
  actions.setHolder(&locked);
  wait(actions.runSend(QStringLiteral("тайна"), {}));
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices[0][0].toString(), "Сначала разблокируйте ключ E2E-комнаты.");
  // The count stays at 1 from the first room: a refusal emits no `sent`, which is what leaves the
  // typed text in the composer.
  EXPECT_EQ(sent.size(), 1);
}

TEST_F(ChatScreenRules, QuickInviteCarriesTheRoomKeyOnlyWhereItMay) {
  ChatScreenActions actions;
  QSignalSpy pulses(&actions, &ChatScreenActions::pulseReady);
  QSignalSpy notices(&actions, &ChatScreenActions::notice);
  QSignalSpy keyNeeded(&actions, &ChatScreenActions::keyNeeded);

  // A plain room: no key in the links.
  actions.setHolder(&open(makeRoom(QStringLiteral("Открытая"))));
  wait(actions.runCreateInvite());
  ASSERT_EQ(pulses.size(), 1);
  // takeFirst removes the emission it returns, so every later size check counts only the invite
  // just made.
  PulseInvite pulse = pulses.takeFirst()[0].value<PulseInvite>();
  EXPECT_FALSE(pulse.url.contains("#k="));
  EXPECT_TRUE(notices.isEmpty());

  // An end-to-end room without messages: a key is made once and rides in both links.
  ChatController &fresh = open(makeRoom(QStringLiteral("Новая тайная"), true));
  actions.setHolder(&fresh);
  wait(actions.runCreateInvite());
  ASSERT_EQ(pulses.size(), 1);
  pulse = pulses.takeFirst()[0].value<PulseInvite>();
  // The web link and the deep link must both carry the key; otherwise whoever opens the other one
  // would enter a room they cannot read.
  EXPECT_TRUE(pulse.url.contains("#k="));
  EXPECT_TRUE(pulse.deepLink.contains("#k="));
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices.takeFirst()[0].toString(), chat_screen_texts::kKeyCreatedForPulse);
  // The key in the links must also be saved on this side, or the inviter could not open the room
  // they have just shared.
  EXPECT_TRUE(fresh.e2eKeySaved());

  // An end-to-end room whose messages were sealed with a key the member has not entered: a
  // new key would fork the room, so the member is asked for the key instead.
  const QString used = makeRoom(QStringLiteral("Старая тайная"), true);
  // The message is posted as a sealed payload instead of a body, and before the room is opened, so
  // the first load already shows that a key is in use.
  service->postMessage(
      member, used,
      Json{
          {"payload", {{"v", 1}, {"alg", "AES-GCM"}, {"iv", "AAAAAAAAAAAAAAAA"}, {"ct", "AAAA"}}}});
  ChatController &sealed = open(used);
  actions.setHolder(&sealed);
  wait(actions.runCreateInvite());
  EXPECT_EQ(keyNeeded.size(), 1);
  // The earlier pulses were taken out of the spy, so an empty list here means this call made none.
  EXPECT_TRUE(pulses.isEmpty());
  EXPECT_FALSE(sealed.e2eKeySaved()) << "no key was generated";
}

TEST_F(ChatScreenRules, ModerationFailuresBecomeNotices) {
  const QString room = makeRoom(QStringLiteral("Модерация"));
  const DevServer::User other = service->createUser(QStringLiteral("Вера"));
  service->setRoomRole(room, other.id, QStringLiteral("member"));
  // Вера, a plain member, tries to kick the owner: the service's refusal is the notice.
  Client veraClient(api());
  // Вера needs a client of her own: the fixture's is signed in as the owner, whose rights would
  // not lead to a refusal.
  wait(veraClient.keyring.write(SecureKeys::kAuthToken, other.token));
  veraClient.auth().recheckStoredSignIn();
  ASSERT_TRUE(veraClient.settled());
  ChatController &chat = veraClient.providers->chatController(room);
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }));
  ChatScreenActions actions;
  actions.setHolder(&chat);
  QSignalSpy notices(&actions, &ChatScreenActions::notice);
  QSignalSpy done(&actions, &ChatScreenActions::memberActionDone);
  wait(actions.runMemberAction(member.id, ChatScreenActions::MemberAction::Kick));
  ASSERT_EQ(notices.size(), 1);
  // The wording belongs to the service, so the test asks only that there is some.
  EXPECT_FALSE(notices[0][0].toString().isEmpty());
  EXPECT_EQ(done.size(), 0) << "the sheet stays open";
  // This client is a local that TearDown does not know of, so its queued work gets the same short
  // wait before the scope destroys it.
  QTest::qWait(150);
}

TEST_F(ChatScreenRules, PulseSheetCountsDownAndFollowsTheStatusToItsEnd) {
  ChatController &chat = open(makeRoom(QStringLiteral("Импульсная")));
  PulseSheetActions logic;
  logic.setHolder(&chat);
  // Without an expiry: the lifetime from now.
  PulseInvite keyed;
  keyed.code = QStringLiteral("x");
  keyed.url = QStringLiteral("https://h.example/p/x#k=секрет");
  logic.setPulse(keyed);
  EXPECT_EQ(logic.countdown(), "15:00");
  // Everything from "#k=" on is cut from the shown link, while carriesKey still reports that the
  // real one has it.
  EXPECT_EQ(logic.shownUrl(), "https://h.example/p/x") << "the key never shows";
  EXPECT_TRUE(logic.carriesKey());
  EXPECT_EQ(logic.statusLabel(), "Ждёт получателя");
  // The countdown follows the client's own clock, so the test moves it instead of waiting: 15 · 60
  // - 30 = 870 seconds pass and 30 of the 900 remain, which is also inside the last minute.
  client->clock.advance(std::chrono::seconds(15 * 60 - 30));
  EXPECT_EQ(logic.countdown(), "00:30");
  EXPECT_TRUE(logic.lastMinute());
  EXPECT_TRUE(logic.shareText().contains("E2E-ключ уже внутри ссылки. "));

  // A real pulse: redeemed by a visitor, and polling ends there.
  ChatScreenActions actions;
  actions.setHolder(&chat);
  QSignalSpy pulses(&actions, &ChatScreenActions::pulseReady);
  wait(actions.runCreateInvite());
  ASSERT_EQ(pulses.size(), 1);
  const PulseInvite pulse = pulses[0][0].value<PulseInvite>();
  // The sheet is reused: setPulse replaces the made-up invite, and the status that follows belongs
  // to the real code.
  logic.setPulse(pulse);
  logic.setActive(true);
  const DevServer::User guest = service->createUser(QStringLiteral("Гость"), false);
  service->call("POST", "/communication/invites/" + pulse.code + "/redeem", guest.token);
  // Each round awaits one poll and then reads the status, so the loop ends at the first answer
  // that says redeemed.
  ASSERT_TRUE(waitUntil([&] {
    wait(logic.pollStatus());
    return logic.statusName() == QLatin1String("redeemed");
  }));
  EXPECT_EQ(logic.statusLabel(), "Принят: Гость");
  EXPECT_EQ(logic.statusRole(), "online");
  // A terminal status is the sign that nothing more can happen to the pulse, so there is no reason
  // to ask again.
  EXPECT_TRUE(logic.lastStatus().terminal());
  logic.setActive(false);
}

// Types `text` into the focused item, one character at a time.
void typeText(QWindow *window, const QString &text) {
  // The text travels in the event itself, with an unknown key code, because Cyrillic letters have
  // no Qt::Key of their own in use here. A QChar is one UTF-16 unit, so a character outside the
  // basic plane, such as an emoji, would arrive as two halves; keep to simple letters.
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// The screen in the application's window: Enter sends, Shift+Enter starts a line, the
// composer keeps text typed while a send runs.
class ChatScreenTest : public ScreensTest {
 protected:
  // The row of the list that shows the message with `body`, if one does.
  QQuickItem *bubbleOf(const QString &body) const {
    // Rows are children of the list's content item, not of the list. A missing list gives null,
    // the same answer as a missing row, so callers can poll this while the screen is still being
    // built.
    QQuickItem *list = item(QStringLiteral("messageList"));
    auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content) return nullptr;
    const auto rows = content->childItems();
    // Only rows that exist as items are found. The shown check passes over hidden ones, which may
    // still hold the body of a message they displayed before.
    for (QQuickItem *row : rows) {
      if (row->property("body").toString() == body && shown(row)) return row;
    }
    return nullptr;
  }
};

TEST_F(ChatScreenTest, EnterSendsShiftEnterAddsALine) {
  signIn(member);
  const QString room = service->createRoomId(member, QStringLiteral("Клавиши"));
  QQuickItem *page = window->show(
      QStringLiteral(
          "ChatScreen { anchors.fill: parent; roomPublicId: \"%1\"; roomName: \"Клавиши\" }")
          .arg(room),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(page);
  ChatController &chat = client->providers->chatController(room);
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue(); }));
  // The empty-room text proves that the room has loaded and holds nothing, so the later counts of
  // 0 and 1 start from a known state.
  ASSERT_TRUE(appears(QStringLiteral("Здесь пока тихо")));
  QQuickItem *field = item(QStringLiteral("composerField"));
  ASSERT_TRUE(field);
  // Key events go to whatever has the focus, so the field must own it before any typing.
  field->forceActiveFocus();
  typeText(window->window(), QStringLiteral("первая"));
  QTest::keyClick(window->window(), Qt::Key_Return, Qt::ShiftModifier);
  typeText(window->window(), QStringLiteral("вторая"));
  EXPECT_EQ(field->property("text").toString(), "первая\nвторая");
  EXPECT_EQ(chat.messagesModel()->count(), 0) << "Shift+Enter sent";
  QTest::keyClick(window->window(), Qt::Key_Return);
  // The row appears first and its id may follow later; the separate wait below is for the id,
  // which shows the service took the message.
  ASSERT_TRUE(waitUntil([&] { return chat.messagesModel()->count() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return field->property("text").toString().isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] {
    const auto &shown = chat.messagesModel()->shown();
    return !shown.isEmpty() && shown.ref(0)->message.id.has_value();
  }));
  // The line break typed with Shift+Enter has to survive the send as part of one message.
  EXPECT_EQ(chat.messagesModel()->shown().ref(0)->message.body, "первая\nвторая");
  EXPECT_EQ(page->property("title").toString(), "Клавиши");
  window->save(QStringLiteral("chat-screen-sent"));
}

TEST_F(ChatScreenTest, AnIdOnlyOpeningShowsTheRoomsNameAndAFailedLoadOffersRetry) {
  signIn(member);
  const QString room = service->createRoomId(member, QStringLiteral("Настоящее имя"));
  // No roomName is passed, so the title can only come from the room once it is loaded.
  QQuickItem *page = window->show(
      QStringLiteral("ChatScreen { anchors.fill: parent; roomPublicId: \"%1\" }").arg(room),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(waitUntil([&] { return page->property("title").toString() == "Настоящее имя"; }));

  // Showing a second screen closes the first, so `page` must not be used from here on.
  QQuickItem *missing = window->show(
      QStringLiteral(
          "ChatScreen { anchors.fill: parent; roomPublicId: \"no-such-room\"; roomName: \"Нет\" }"),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(waitUntil([&] { return isShown(QStringLiteral("loadError")); }, 30000));
}

TEST_F(ChatScreenTest, KeyChangeIsConfirmedAndEditsStartFromTheOpenedText) {
  signIn(member);
  const QString room = service->createRoomId(member, QStringLiteral("Сейф"), true);
  QQuickItem *page = window->show(
      QStringLiteral(
          "ChatScreen { anchors.fill: parent; roomPublicId: \"%1\"; roomName: \"Сейф\" }")
          .arg(room),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(page);
  ChatController &chat = client->providers->chatController(room);
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue(); }));
  // The key is set on the controller directly, because without it the send on the next line would
  // be refused.
  wait(chat.setE2eKey(QStringLiteral("ключ-от-сейфа-1")));
  wait(chat.send(QStringLiteral("шифр открыт")));
  ASSERT_TRUE(waitUntil([&] {
    const auto &shown = chat.messagesModel()->shown();
    // The row is ready when it has an id and its text role gives the opened text; an edit started
    // earlier might have nothing readable to begin from.
    return !shown.isEmpty() && shown.ref(0)->message.id &&
           chat.messagesModel()->data(chat.messagesModel()->index(0),
                                      ChatMessagesModel::TextRole) == QStringLiteral("шифр открыт");
  }));

  // Up in the empty composer edits the member's last message, starting from its opened text.
  QMetaObject::invokeMethod(page, "editLastOwn");
  QObject *edit = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The dialog is looked up again on every round because it may not exist yet, and `opened`
    // turns true only after its opening transition has finished.
    edit = window->window()->findChild<QObject *>(QStringLiteral("editDialog"));
    return edit && edit->property("opened").toBool();
  }));
  QQuickItem *editField = findItem(edit, QStringLiteral("editField"));
  ASSERT_TRUE(editField);
  // The field must hold the readable text; starting from the sealed form would make the member
  // edit, and send, the envelope.
  EXPECT_EQ(editField->property("text").toString(), "шифр открыт");
  QMetaObject::invokeMethod(edit, "close");

  // "Сменить ключ" asks first; the key stays until the member confirms.
  QMetaObject::invokeMethod(page, "openKey");
  QObject *dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialog = window->window()->findChild<QObject *>(QStringLiteral("keyDialog"));
    return dialog && dialog->property("opened").toBool();
  }));
  QQuickItem *change = findItem(dialog, QStringLiteral("changeKeyButton"));
  ASSERT_TRUE(change && shown(change));
  // Emitting the button's signal by name runs its handler without depending on where the button
  // lies in the window.
  QMetaObject::invokeMethod(change, "clicked");
  EXPECT_TRUE(dialog->property("confirmingChange").toBool());
  // The short wait gives a removal that came too early time to happen, so the next check can catch
  // it.
  QTest::qWait(100);
  EXPECT_TRUE(chat.e2eKeySaved()) << "the key went before the member agreed";
  QMetaObject::invokeMethod(findItem(dialog, QStringLiteral("confirmChangeButton")), "clicked");
  // Confirming removes the saved key; entering a new one is a later step that this test does not
  // take.
  EXPECT_TRUE(waitUntil([&] { return !chat.e2eKeySaved(); }));
}

// A rebuild that fails keeps the messages on screen, but the room says it is not live: a
// banner with "Повторить" over them, the grey indicator, a send refused with the reason and
// the text kept. "Повторить" brings the room back after the automatic retries have stopped.
TEST_F(ChatScreenTest, AFailedRebuildSaysTheRoomIsNotLiveAndRetryBringsItBack) {
  signIn(member);
  const QString room = service->createRoomId(member, QStringLiteral("Застывшая"));
  // Posted before the screen opens, so there is a message on display for the failed rebuild to
  // keep.
  service->postMessage(member, room, Json{{"body", "было до сбоя"}});
  QQuickItem *page = window->show(
      QStringLiteral(
          "ChatScreen { anchors.fill: parent; roomPublicId: \"%1\"; roomName: \"Застывшая\" }")
          .arg(room),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(page);
  ChatController &chat = client->providers->chatController(room);
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }));
  ASSERT_TRUE(waitUntil([&] { return bubbleOf(QStringLiteral("было до сбоя")) != nullptr; }));
  // The banner must be absent while the room is healthy, or finding it after the failure would
  // prove nothing.
  EXPECT_FALSE(isShown(QStringLiteral("staleBanner")));

  const QByteArray detail = "/api/communication/rooms/" + room.toUtf8();
  proxy->setFault(detail, ApiProxy::Fault::ServerError);
  chat.rebuild();
  // Every automatic retry fails too.
  for (int i = 0; i < NotifierBase::kMaxBuildRetries + 2; ++i) {
    // Each round waits until the failed load is over and then moves the clock 7 seconds, so that
    // the next delayed retry can start. The loop runs two rounds past the retry limit, leaving
    // none pending.
    ASSERT_TRUE(waitUntil([&] { return chat.hasError() && !chat.isLoading(); }));
    client->clock.advance(std::chrono::seconds(7));
    drain();
  }
  ASSERT_TRUE(waitUntil([&] { return chat.hasError() && !chat.isLoading(); }));
  // Value and error hold together: the failed rebuild keeps the old room, which is why the message
  // stays visible under the banner.
  ASSERT_TRUE(chat.hasValue());
  EXPECT_TRUE(isShown(QStringLiteral("staleBanner")));
  EXPECT_NE(bubbleOf(QStringLiteral("было до сбоя")), nullptr);
  EXPECT_FALSE(chat.realtimeConnected());
  EXPECT_EQ(texts(QStringLiteral("realtime")).size(), 0);
  window->save(QStringLiteral("chat-not-live"));

  QQuickItem *field = item(QStringLiteral("composerField"));
  ASSERT_TRUE(field);
  field->forceActiveFocus();
  typeText(window->window(), QStringLiteral("не уйдёт"));
  QTest::keyClick(window->window(), Qt::Key_Return);
  EXPECT_TRUE(appears(chat_texts::kRoomNotLive));
  // The refusal must leave the text alone, since the last step sends this same text without typing
  // it again.
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("не уйдёт"));
  EXPECT_EQ(bubbleOf(QStringLiteral("не уйдёт")), nullptr)
      << "a bubble for a send that went nowhere";

  // The fault is lifted before the click; with the automatic retries used up, a failed manual one
  // would leave the room as it was.
  proxy->setFault(detail, ApiProxy::Fault::None);
  test::click(item(QStringLiteral("staleRetryButton")));
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.hasError() && !chat.isLoading(); }));
  EXPECT_TRUE(waitUntil([&] { return !isShown(QStringLiteral("staleBanner")); }));
  field->forceActiveFocus();  // the click left the keyboard on the banner's button
  // Enter alone is enough, as the field still holds the refused text.
  QTest::keyClick(window->window(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] {
    const auto &shown = chat.messagesModel()->shown();
    // Row 0 is the message from before the failure and row 1 the one just sent. A size of exactly
    // 2 also shows that the refused attempt left no extra row.
    return shown.size() == 2 && shown.ref(1)->message.body == QStringLiteral("не уйдёт");
  }));
}

// The actions menu acts on the message it was opened for, whatever the list's rows show by
// the time an entry is chosen.
TEST_F(ChatScreenTest, TheMenuActsOnTheMessageItWasOpenedFor) {
  signIn(member);
  const QString room = service->createRoomId(member, QStringLiteral("Меню"));
  service->postMessage(member, room, Json{{"body", "первое"}});
  QQuickItem *page = window->show(
      QStringLiteral(
          "ChatScreen { anchors.fill: parent; roomPublicId: \"%1\"; roomName: \"Меню\" }")
          .arg(room),
      QStringLiteral("import Halvarn.Chat"));
  ASSERT_TRUE(page);
  ChatController &chat = client->providers->chatController(room);
  ASSERT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }));
  QQuickItem *row = nullptr;
  // The predicate also stores the row it finds, so `row` is valid once the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (row = bubbleOf(QStringLiteral("первое"))) != nullptr; }));
  // The key is read before the menu opens, so that later checks compare against the message and
  // not against whatever the row has become.
  const QString key = row->property("key").toString();
  QMetaObject::invokeMethod(row, "openMenu");
  // This lookup is made once, so the menu must exist as soon as openMenu returns; the null test in
  // the wait makes a missing one fail the assertion instead of crashing.
  QObject *menu = window->window()->findChild<QObject *>(QStringLiteral("actionsMenu"));
  ASSERT_TRUE(waitUntil([&] { return menu && menu->property("opened").toBool(); }));

  // The row that asked now shows another message (the list moved under the open menu).
  service->postMessage(member, room, Json{{"body", "второе"}});
  ASSERT_TRUE(waitUntil([&] { return chat.messagesModel()->count() == 2; }));
  EXPECT_EQ(menu->property("key").toString(), key);
  EXPECT_EQ(menu->property("copyText").toString(), QStringLiteral("первое"));
  QMetaObject::invokeMethod(findItem(menu, QStringLiteral("deleteItem")), "triggered");
  QObject *dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialog = window->window()->findChild<QObject *>(QStringLiteral("deleteDialog"));
    return dialog && dialog->property("opened").toBool();
  }));
  // The deletion is not confirmed here. What matters is that the dialog got the key from the menu,
  // so confirming would act on "первое".
  EXPECT_EQ(dialog->property("messageKey").toString(), key);
}

// What the member typed waits in its room's composer while they are elsewhere; putting it
// back is not typing (no signal goes out), and it leaves with the member's sign-in.
TEST_F(ChatScreenTest, DraftsWaitPerRoomAndLeaveWithTheSignIn) {
  // A member of this test's own: signing out ends their token on the suite's service.
  const DevServer::User writer = service->createUser(QStringLiteral("Черновик"));
  signIn(writer);
  const auto roomNamed = [&](const char *name) {
    return service->createRoomId(writer, QString::fromUtf8(name));
  };
  const QString first = roomNamed("Черновики");
  const QString second = roomNamed("Соседняя");
  // Opens a room's screen and hands back its composer with the focus in it, or null if the screen,
  // the room or the field does not come up; callers assert on the result before typing.
  const auto open = [&](const QString &room) -> QQuickItem * {
    if (!window->show(
            QStringLiteral("ChatScreen { anchors.fill: parent; roomPublicId: \"%1\" }").arg(room),
            QStringLiteral("import Halvarn.Chat"))) {
      return nullptr;
    }
    ChatController &chat = client->providers->chatController(room);
    if (!waitUntil([&] { return chat.hasValue() && !chat.isLoading(); })) return nullptr;
    QQuickItem *field = item(QStringLiteral("composerField"));
    if (field) field->forceActiveFocus();
    return field;
  };
  QQuickItem *field = open(first);
  ASSERT_TRUE(field);
  typeText(window->window(), QStringLiteral("недописанное"));
  // The delayed signal is let out now; left pending, it could fire during the later advance and be
  // counted against the restored draft.
  client->clock.advance(std::chrono::seconds(3));  // the typing signal of that goes out
  drain();
  field = open(second);  // the first room's screen closes
  ASSERT_TRUE(field);
  // The neighbouring room starts empty: a draft belongs to the room it was typed in.
  EXPECT_EQ(field->property("text").toString(), QString());

  ChatController &firstChat = client->providers->chatController(first);
  // The spy is in place before the room is shown again, so it covers the very moment the draft is
  // put back.
  QSignalSpy typing(&firstChat, &ChatController::typingSignalled);
  field = open(first);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("недописанное"));
  // The same 3 seconds that let out the signal for real typing pass again, so a count of 0 means
  // none was waiting.
  client->clock.advance(std::chrono::seconds(3));
  drain();
  EXPECT_EQ(typing.count(), 0) << "putting the draft back told the room someone types";

  window->show(QStringLiteral("Item {}"));  // the screen closes, keeping its draft
  // The screen is already closed, so its composer cannot write the draft back after sign-out has
  // cleared it.
  wait(client->providers->authController().logout());
  EXPECT_EQ(client->providers->draft(first), QString());
}

}  // namespace
}  // namespace hv::test
