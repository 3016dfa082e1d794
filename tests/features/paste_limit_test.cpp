// Pasting into the fields that have a limit: a text of megabytes comes in cut to the limit,
// so the field never takes (and lays out) more than it keeps; a selection is replaced.
#include "elements/paste_limit.h"
#include "screens_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextDocument>

#include <algorithm>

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

struct PasteCase {
  const char *name;
  const char *screen;
  const char *module;
  bool member;        // a member opening the create dialog; else a visitor asking for access
  const char *field;  // objectName of the TextArea
  int limit;          // in characters as readers count them
  int keptLetters;    // two-unit letters the field keeps (the topic counts code units)
};

class PasteLimitTest : public test::ScreensTest, public ::testing::WithParamInterface<PasteCase> {
 protected:
  QQuickItem *openField(const PasteCase &c) {
    // Signed in by the stored token, with access or still asking for it.
    const test::DevServer::User user = service->createUser(QStringLiteral("Вставка"), c.member);
    proxy = std::make_unique<test::ApiProxy>(api());
    client = std::make_unique<test::Client>(proxy->apiBaseUrl());
    test::wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    app = std::make_unique<HvApp>(client->providers, InitialInvite{});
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

INSTANTIATE_TEST_SUITE_P(
    Fields, PasteLimitTest,
    ::testing::Values(PasteCase{"access_request", "AccessScreen", "Halvarn.Access", false,
                                "messageInput", 1000, 1000},
                      PasteCase{"room_topic", "RoomsScreen", "Halvarn.Rooms", true, "topicInput",
                                500, 250}),
    [](const ::testing::TestParamInfo<PasteCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv
