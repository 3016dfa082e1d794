// Pasting into the fields that have a limit: a text of megabytes comes in cut to the limit,
// so the field never takes (and lays out) more than it keeps; a selection is replaced.
#include "elements/paste_limit.h"
#include "screens_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace hv {
namespace {

using test::waitUntil;

// Cut after `limit` characters as readers see them, never inside one, however long one is.
TEST(PasteLimitCut, KeepsWholeCharacters) {
  const QString accented = QStringLiteral("e\u0301");
  const QString family = QStringLiteral("👩\u200D👩\u200D👧");
  const QString zalgo = QStringLiteral("z") + QStringLiteral("\u0336").repeated(300);
  const QString flags = QStringLiteral("🇷🇺🇺🇦🇫🇮");
  const struct {
    QString text;
    int limit;
    QString kept;
  } cases[] = {
      {QString(), 5, QString()},
      {QStringLiteral("abc"), 0, QString()},
      {QStringLiteral("abc"), 3, QStringLiteral("abc")},
      {QStringLiteral("abc"), 10, QStringLiteral("abc")},
      {accented.repeated(5000), 4000, accented.repeated(4000)},
      {family.repeated(50) + QStringLiteral("x"), 50, family.repeated(50)},
      {zalgo.repeated(4), 2, zalgo.repeated(2)},  // one character far wider than the window
      {QStringLiteral("ab") + zalgo, 3, QStringLiteral("ab") + zalgo},
      {flags.repeated(20), 7, flags.repeated(2) + QStringLiteral("🇷🇺")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PasteLimit::cut(c.text, c.limit), c.kept)
        << c.text.left(20).toStdString() << " / " << c.limit;
  }
}

// Within a limit in code units, a cut falls between characters, never inside one.
TEST(PasteLimitCut, ToCodeUnitsKeepsWholeCharacters) {
  const QString family = QStringLiteral("👩\u200D👩\u200D👧");  // eight units
  const struct {
    QString text;
    int limit;
    QString kept;
  } cases[] = {
      {QStringLiteral("abc"), 0, QString()},
      {QStringLiteral("abc"), 5, QStringLiteral("abc")},
      {QStringLiteral("ab😀"), 3, QStringLiteral("ab")},
      {QStringLiteral("ab😀"), 4, QStringLiteral("ab😀")},
      {QStringLiteral("e\u0301e\u0301"), 3, QStringLiteral("e\u0301")},
      {QStringLiteral("🇷🇺🇺🇦"), 6, QStringLiteral("🇷🇺")},
      {QStringLiteral("a") + family + QStringLiteral("b"), 8, QStringLiteral("a")},
      {QStringLiteral("a") + family + QStringLiteral("b"), 9, QStringLiteral("a") + family},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PasteLimit::cutToCodeUnits(c.text, c.limit), c.kept)
        << c.text.toStdString() << " / " << c.limit;
  }
}

// A message's limit counts code points, as the service does: an emoji counts one, and a
// cut never leaves half a flag or half a joined emoji.
TEST(PasteLimitCut, ToCodePointsCountsAsTheServiceAndKeepsWholeCharacters) {
  const QString family = QStringLiteral("👩\u200D👩\u200D👧");  // five code points
  const QString flag = QStringLiteral("🇷🇺");                 // two
  EXPECT_EQ(PasteLimit::codePoints(QStringLiteral("😀😀a")), 3);
  EXPECT_EQ(PasteLimit::codePoints(family), 5);
  const struct {
    QString text;
    int limit;
    QString kept;
  } cases[] = {
      {QStringLiteral("😀").repeated(4000), 4000, QStringLiteral("😀").repeated(4000)},
      {QStringLiteral("😀").repeated(4001), 4000, QStringLiteral("😀").repeated(4000)},
      {QStringLiteral("ab") + flag, 3, QStringLiteral("ab")},
      {QStringLiteral("ab") + flag, 4, QStringLiteral("ab") + flag},
      {QStringLiteral("a") + family + QStringLiteral("b"), 5, QStringLiteral("a")},
      {QStringLiteral("a") + family + QStringLiteral("b"), 6, QStringLiteral("a") + family},
      {QStringLiteral("e\u0301e\u0301"), 3, QStringLiteral("e\u0301")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PasteLimit::cutToCodePoints(c.text, c.limit), c.kept)
        << c.text.left(12).toStdString() << " / " << c.limit;
  }
}

// Typing past a limit in code points or in characters takes back whole characters just
// before the cursor.
TEST(PasteLimitCut, ExcessCharactersAreWhatWasJustTypedWhole) {
  const QString flag = QStringLiteral("🇷🇺");
  const QString coder = QStringLiteral("👩\u200D💻");  // three code points, one character
  const auto points = PasteLimit::CodePoints;
  const auto characters = PasteLimit::Characters;
  const struct {
    QString text;
    int cursor;
    int limit;
    PasteLimit::Count count;
    std::pair<int, int> taken;
  } cases[] = {
      {QStringLiteral("abcd"), 4, 4, points, {0, 0}},
      {QStringLiteral("😀😀"), 4, 2, points, {0, 0}},  // two code points, four units: within
      {QStringLiteral("ab😀"), 4, 2, points, {2, 4}},
      {QStringLiteral("ab") + flag, 6, 3, points, {2, 6}},  // the flag goes whole, not half
      {QStringLiteral("ab") + flag + QStringLiteral("cd"), 6, 5, points, {2, 6}},
      {QStringLiteral("abcdef"), 0, 4, points, {4, 6}},          // set whole: its end goes
      {QStringLiteral("ab") + coder, 7, 3, characters, {0, 0}},  // three characters: within
      {QStringLiteral("ab") + coder, 7, 4, points, {2, 7}},
      {QStringLiteral("a") + flag + flag + QStringLiteral("b"), 9, 3, characters, {5, 9}},
      {QStringLiteral("a") + flag + QStringLiteral("bc"), 5, 3, characters, {1, 5}},
      {QStringLiteral("e\u0301e\u0301e\u0301"), 0, 2, characters, {4, 6}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PasteLimit::excessCharactersBefore(c.text, c.cursor, c.limit, c.count), c.taken)
        << c.text.toStdString() << " at " << c.cursor << " / " << c.limit;
  }
}

// What an edit put past the limit is taken from just before the cursor, whole pairs only.
TEST(PasteLimitCut, ExcessIsWhatWasJustTyped) {
  const struct {
    QString text;
    int cursor;
    int limit;
    std::pair<int, int> taken;
  } cases[] = {
      {QStringLiteral("abcd"), 2, 4, {0, 0}},
      {QStringLiteral("abcdX"), 5, 4, {4, 5}},
      {QStringLiteral("abXcd"), 3, 4, {2, 3}},
      {QStringLiteral("abXYcd"), 4, 5, {3, 4}},
      {QStringLiteral("ab😀cd"), 4, 5, {2, 4}},  // one unit over, the whole pair goes
      {QStringLiteral("ab😀cd"), 4, 4, {2, 4}},
      {QStringLiteral("abcdef"), 0, 4, {4, 6}},  // set whole, not typed before the cursor
      {QStringLiteral("😀😀"), 0, 1, {0, 4}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PasteLimit::excessBefore(c.text, c.cursor, c.limit), c.taken)
        << c.text.toStdString() << " at " << c.cursor << " / " << c.limit;
  }
}

struct PasteCase {
  const char *name;
  const char *screen;
  const char *module;
  bool member;        // a member opening the create dialog; else a visitor asking for access
  const char *field;  // objectName of the TextArea
  int limit;          // in characters as readers count them
  int keptLetters;    // two-unit letters the field keeps (the topic counts code units)
  int besideLetters;  // two-unit letters that fit beside three one-unit ones
};

class PasteLimitTest : public test::ScreensTest, public ::testing::WithParamInterface<PasteCase> {
 protected:
  QQuickItem *openField(const PasteCase &c) {
    // Signed in by the stored token, with access or still asking for it.
    const test::DevServer::User user = service->createUser(QStringLiteral("Вставка"), c.member);
    proxy = std::make_unique<test::ApiProxy>(api());
    client = std::make_unique<test::Client>(proxy->apiBaseUrl());
    test::wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    app = std::make_unique<HvApp>(*client->providers, InitialInvite{});
    if (!client->settled()) return nullptr;
    engine = std::make_unique<QQmlEngine>();
    window = std::make_unique<test::ScreenWindow>(*engine);
    if (!showScreen(QString::fromLatin1(c.screen), QString::fromLatin1(c.module))) return nullptr;
    if (c.member) {
      test::click(item(QStringLiteral("createButton")));
      if (!appears(QStringLiteral("Новая комната"))) return nullptr;
    }
    QQuickItem *field = nullptr;
    if (!waitUntil([&] { return (field = item(QString::fromLatin1(c.field))) != nullptr; })) {
      return nullptr;
    }
    // The keys below go to this window whatever ran before in the program.
    if (!window->activate()) return nullptr;
    field->forceActiveFocus();
    test::drain();
    return field;
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window->window(), key, modifiers);
    test::drain();
  }
};

TEST_P(PasteLimitTest, AHugePasteComesInCutToTheLimit) {
  const PasteCase c = GetParam();
  QQuickItem *field = openField(c);
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(field->hasActiveFocus());
  auto *document = field->property("textDocument").value<QQuickTextDocument *>();
  ASSERT_NE(document, nullptr);
  QTextDocument *text = document->textDocument();
  // The most the field ever took in at once, not only what it kept in the end (the fields
  // cut themselves back to the limit right after a change).
  int most = 0;
  QObject::connect(text, &QTextDocument::contentsChange,
                   [&](int, int, int added) { most = std::max(most, added); });

  // Two-unit letters, so that a cut inside one would show.
  const QString letter = QStringLiteral("e\u0301");
  QGuiApplication::clipboard()->setText(letter.repeated(2 * 1024 * 1024));
  press(Qt::Key_V, Qt::ControlModifier);
  const QString pasted = field->property("text").toString();
  EXPECT_EQ(pasted, letter.repeated(c.keptLetters));
  EXPECT_LE(most, 2 * c.limit) << "the field took the whole clipboard first";

  // Shift+Insert pastes too; a selection is replaced, not added to.
  QGuiApplication::clipboard()->setText(QStringLiteral("новое"));
  QMetaObject::invokeMethod(field, "selectAll");
  press(Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("новое"));
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("новоеновое"));
}

// A paste into a field that already holds text takes only what fits beside it, and the
// text after the cursor stays.
TEST_P(PasteLimitTest, APasteTakesOnlyWhatFitsBesideTheText) {
  const PasteCase c = GetParam();
  QQuickItem *field = openField(c);
  ASSERT_NE(field, nullptr);
  QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("абв")));
  field->setProperty("cursorPosition", 1);
  const QString letter = QStringLiteral("e\u0301");
  QGuiApplication::clipboard()->setText(letter.repeated(4096));
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->property("text").toString(),
            QStringLiteral("а") + letter.repeated(c.besideLetters) + QStringLiteral("бв"));

  // A full field takes nothing more.
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->property("text").toString(),
            QStringLiteral("а") + letter.repeated(c.besideLetters) + QStringLiteral("бв"));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PasteLimitTest,
    ::testing::Values(PasteCase{"access_request", "AccessScreen", "Halvarn.Access", false,
                                "messageInput", 1000, 1000, 997},
                      PasteCase{"room_topic", "RoomsScreen", "Halvarn.Rooms", true, "topicInput",
                                500, 250, 248}),
    [](const ::testing::TestParamInfo<PasteCase> &info) { return std::string(info.param.name); });

// Typing in a full topic takes back what was typed, not the text after the cursor, and
// never half of a pair.
using TopicTypingTest = PasteLimitTest;

TEST_F(TopicTypingTest, TypingPastTheLimitKeepsTheTextAfterTheCursor) {
  QQuickItem *field = openField(
      PasteCase{"room_topic", "RoomsScreen", "Halvarn.Rooms", true, "topicInput", 500, 250, 248});
  ASSERT_NE(field, nullptr);
  const QString emoji = QStringLiteral("😀");
  const struct {
    QString text;
    QString typed;
  } cases[] = {
      {QStringLiteral("a").repeated(10) + emoji.repeated(245), QStringLiteral("z")},
      {QStringLiteral("a").repeated(10) + emoji.repeated(245), emoji},
      {QStringLiteral("a").repeated(9) + emoji.repeated(245), emoji},
  };
  for (const auto &c : cases) {
    field->setProperty("text", c.text);
    field->setProperty("cursorPosition", 5);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c.typed);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c.typed);
    QGuiApplication::sendEvent(window->window(), &press);
    QGuiApplication::sendEvent(window->window(), &release);
    test::drain();
    EXPECT_EQ(field->property("text").toString(), c.text) << c.typed.toStdString();
    EXPECT_EQ(field->property("cursorPosition").toInt(), 5) << c.typed.toStdString();
  }
}

}  // namespace
}  // namespace hv
