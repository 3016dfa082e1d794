// The shared controls screens are built from: the text field (its lines, its limit for typing
// and pasting, Enter), the page with its keys back, the list frame by a holder's state, and
// what every control tells assistive technology and shows under keyboard focus.
#include "qml_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

class SharedControlsTest : public QmlFixture {
 protected:
  SharedControlsTest() {
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The field's editor: the item that takes the keys.
  static QQuickItem *editorOf(QQuickItem *field) {
    return field->property("input").value<QQuickItem *>();
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window.get(), key, modifiers);
    QCoreApplication::processEvents();
  }
  // The first item named `name` among the visual children of `root`.
  static QQuickItem *named(QQuickItem *root, const char *name) {
    if (root->objectName() == QLatin1String(name)) return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
      if (QQuickItem *found = named(child, name)) return found;
    }
    return nullptr;
  }
  // Types `text` as one key event, as an input method delivers a character of several units.
  void type(const QString &text) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QGuiApplication::sendEvent(window.get(), &down);
    QGuiApplication::sendEvent(window.get(), &up);
    QCoreApplication::processEvents();
  }
};

TEST_F(SharedControlsTest, TextFieldShowsItsLinesOnlyWhenTheyApply) {
  const struct {
    const char *qml;
    const char *shown;   // a line that must show, if any
    const char *hidden;  // one that must not, if any
  } cases[] = {
      {"HvTextField { width: 300; label: 'Название'; text: 'Клуб' }", "Название", nullptr},
      {"HvTextField { width: 300; label: 'E-mail'; errorText: 'Укажите e-mail' }", "Укажите e-mail",
       nullptr},
      {"HvTextField { width: 300; maximumLength: 80; text: 'Клуб' }", nullptr, "4/80"},
      {"HvTextField { width: 300; maximumLength: 80; showCounter: true; text: 'Клуб' }", "4/80",
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.qml);
    QQuickItem *field = show(QString::fromUtf8(c.qml));
    ASSERT_TRUE(field);
    if (c.shown) {
      EXPECT_EQ(visibleTextsShowing(field, QString::fromUtf8(c.shown)).size(), 1);
    }
    if (c.hidden) {
      EXPECT_TRUE(visibleTextsShowing(field, QString::fromUtf8(c.hidden)).isEmpty());
    }
    delete field;
  }
}

// A limit counts UTF-16 units, as the field's length does: what goes past it is what was just
// typed or the end of what was pasted, never the text after the cursor, never half a pair.
TEST_F(SharedControlsTest, TextFieldLimitHoldsForTypingAndPastingWithoutSplittingACharacter) {
  const QString emoji = QStringLiteral("😀");
  QQuickItem *field = show(QStringLiteral("HvTextField { width: 300; maximumLength: 6 }"));
  ASSERT_TRUE(field);
  QQuickItem *editor = editorOf(field);
  ASSERT_TRUE(editor);
  editor->forceActiveFocus();
  ASSERT_TRUE(editor->hasActiveFocus());

  const struct {
    const char *name;
    QString text;  // before
    int cursor;
    QString typed;  // typed as one event; empty: the clipboard is pasted
    QString clipboard;
    QString after;
  } cases[] = {
      {"typing past the limit takes back what was typed",
       QStringLiteral("abcdef"),
       2,
       QStringLiteral("z"),
       {},
       QStringLiteral("abcdef")},
      {"a pair that does not fit whole is not typed",
       QStringLiteral("abcde"),
       5,
       emoji,
       {},
       QStringLiteral("abcde")},
      {"a pair that fits is typed",
       QStringLiteral("abcd"),
       4,
       emoji,
       {},
       QStringLiteral("abcd") + emoji},
      {"a paste takes what fits, up to a whole character",
       QStringLiteral("abc"),
       1,
       {},
       emoji + emoji + emoji,
       QStringLiteral("a") + emoji + QStringLiteral("bc")},
      {"a full field takes nothing",
       QStringLiteral("abcdef"),
       3,
       {},
       QStringLiteral("xyz"),
       QStringLiteral("abcdef")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    field->setProperty("text", c.text);
    editor->setProperty("cursorPosition", c.cursor);
    if (c.typed.isEmpty()) {
      QGuiApplication::clipboard()->setText(c.clipboard);
      press(Qt::Key_V, Qt::ControlModifier);
    } else {
      type(c.typed);
    }
    EXPECT_EQ(field->property("text").toString(), c.after);
  }
  // A paste of megabytes comes in cut, with the counter at the limit.
  field->setProperty("text", QString());
  QGuiApplication::clipboard()->setText(QStringLiteral("e\u0301").repeated(1024 * 1024));
  press(Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("e\u0301").repeated(3));
}

TEST_F(SharedControlsTest, TextFieldTakesEnterItself) {
  QQuickItem *holder = show(QStringLiteral(
      "Item { width: 300; height: 100; property int seen: 0; property alias field: field\n"
      "  Keys.onReturnPressed: seen++\n"
      "  HvTextField { id: field; width: 300 } }"));
  ASSERT_TRUE(holder);
  auto *field = holder->property("field").value<QQuickItem *>();
  QSignalSpy accepted(field, SIGNAL(accepted()));
  editorOf(field)->forceActiveFocus();
  press(Qt::Key_Return);
  press(Qt::Key_Enter);
  EXPECT_EQ(accepted.count(), 2);
  EXPECT_EQ(holder->property("seen").toInt(), 0);
}

// A page over another in a stack: which keys take the member back, and when a text field
// keeps Backspace and the page keeps Esc for itself.
TEST_F(SharedControlsTest, PageKeysGoBack) {
  const struct {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool inField;  // the page's text field has the keyboard
    bool escapeCancels;
    int depth;  // after the key
    int cancels;
  } cases[] = {
      {"Esc", Qt::Key_Escape, Qt::NoModifier, false, false, 1, 0},
      {"Esc while typing", Qt::Key_Escape, Qt::NoModifier, true, false, 1, 0},
      {"Alt+Left", Qt::Key_Left, Qt::AltModifier, false, false, 1, 0},
      {"Alt+Left while typing", Qt::Key_Left, Qt::AltModifier, true, false, 1, 0},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, false, false, 1, 0},
      {"Backspace while typing", Qt::Key_Backspace, Qt::NoModifier, true, false, 2, 0},
      {"Esc kept by the page", Qt::Key_Escape, Qt::NoModifier, false, true, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem *stack = show(QStringLiteral(
        "StackView { width: 480; height: 360; initialItem: Item {}\n"
        "  function open() { push(page) }\n"
        "  Component { id: page; HvPage { title: 'Комната'\n"
        "    property alias field: field\n"
        "    TextField { id: field; anchors.top: appBar.bottom; width: 200; text: 'абв' } } } }"));
    ASSERT_TRUE(stack);
    QMetaObject::invokeMethod(stack, "open");
    ASSERT_TRUE(waitUntil([&] { return stack->property("depth").toInt() == 2; }));
    auto *page = stack->property("currentItem").value<QQuickItem *>();
    ASSERT_TRUE(page);
    page->setProperty("escapeCancels", c.escapeCancels);
    QSignalSpy cancels(page, SIGNAL(cancelRequested()));
    auto *field = page->property("field").value<QQuickItem *>();
    if (c.inField) {
      field->forceActiveFocus();
    } else {
      page->forceActiveFocus();
    }
    press(c.key, c.modifiers);
    EXPECT_TRUE(waitUntil([&] { return stack->property("busy").toBool() == false; }));
    EXPECT_EQ(stack->property("depth").toInt(), c.depth);
    EXPECT_EQ(cancels.count(), c.cancels);
    if (c.inField && c.key == Qt::Key_Backspace) {
      EXPECT_EQ(field->property("text").toString(), QStringLiteral("аб"));
    }
    delete stack;
  }
}

TEST_F(SharedControlsTest, ListScreenShowsOneBodyByTheHoldersState) {
  QQuickItem *screen = show(QStringLiteral(
      "HvListScreen { width: 480; height: 360; title: 'Свои комнаты'; errorText: 'Нет сети'\n"
      "  emptyTitle: 'Комнат пока нет'; model: count\n"
      "  emptyAction: Button { text: 'Создать комнату' }\n"
      "  delegate: Text { required property int index; text: 'ряд ' + index } }"));
  ASSERT_TRUE(screen);
  const struct {
    const char *name;
    bool loading, hasValue, hasError;
    int count;
    const char *shown;  // objectName of the one body shown; null: the rows
  } cases[] = {
      {"first load", true, false, false, 0, "loadingView"},
      {"failed with nothing to show", false, false, true, 0, "errorView"},
      {"empty", false, true, false, 0, "emptyView"},
      {"rows", false, true, false, 2, nullptr},
      {"rows kept while reloading", true, true, false, 2, nullptr},
  };
  const char *const bodies[] = {"loadingView", "errorView", "emptyView"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    screen->setProperty("loading", c.loading);
    screen->setProperty("hasValue", c.hasValue);
    screen->setProperty("hasError", c.hasError);
    screen->setProperty("count", c.count);
    QCoreApplication::processEvents();
    auto *list = screen->property("list").value<QQuickItem *>();
    for (const char *body : bodies) {
      QQuickItem *item = named(list, body);
      ASSERT_TRUE(item) << body;
      EXPECT_EQ(item->isVisible(), c.shown && qstrcmp(body, c.shown) == 0) << body;
    }
    EXPECT_EQ(visibleTextsShowing(list, QStringLiteral("ряд 1")).size(), c.shown ? 0 : 1);
  }
  // The empty box carries the action it was given; "Повторить" asks for a retry.
  screen->setProperty("hasValue", false);
  screen->setProperty("hasError", true);
  screen->setProperty("count", 0);
  QSignalSpy retries(screen, SIGNAL(retryRequested()));
  QQuickItem *error = named(screen, "errorView");
  QMetaObject::invokeMethod(error, "retry");
  EXPECT_EQ(retries.count(), 1);
  screen->setProperty("hasValue", true);
  screen->setProperty("hasError", false);
  QCoreApplication::processEvents();
  EXPECT_EQ(visibleTextsShowing(screen, QStringLiteral("Создать комнату")).size(), 1);
}

// What assistive technology reads of each shared control: its role and its name.
TEST_F(SharedControlsTest, ControlsCarryAnAccessibleRoleAndName) {
  const struct {
    const char *qml;
    QAccessible::Role role;
    const char *name;
    bool editor;  // the field's editor carries them, not the field's frame
  } cases[] = {
      {"HvFilledButton { text: 'Войти' }", QAccessible::Button, "Войти", false},
      {"HvTextButton { text: 'Отмена' }", QAccessible::Button, "Отмена", false},
      {"HvIconButton { iconName: 'close'; toolTip: 'Закрыть' }", QAccessible::Button, "Закрыть",
       false},
      {"HvSwitch { text: 'Не беспокоить' }", QAccessible::CheckBox, "Не беспокоить", false},
      {"HvTextField { width: 200; label: 'Название' }", QAccessible::EditableText, "Название",
       true},
      {"HvTextField { width: 200; hint: 'Найти комнату' }", QAccessible::EditableText,
       "Найти комнату", true},
      {"HvRefreshableList { width: 200; height: 100; Accessible.name: 'Комнаты' }",
       QAccessible::List, "Комнаты", false},
      {"HvError { width: 300; message: 'Нет сети' }", QAccessible::AlertMessage, "Нет сети", false},
      {"HvEmpty { width: 300; title: 'Пока тихо' }", QAccessible::Grouping, "Пока тихо", false},
      {"HvBadge { label: 'E2E' }", QAccessible::StaticText, "E2E", false},
      {"HvAvatar { name: 'Анна' }", QAccessible::Graphic, "Анна", false},
      {"HvScreenHeader { width: 300; title: 'Уведомления' }", QAccessible::Heading, "Уведомления",
       false},
      {"HvSectionTitle { width: 300; title: 'Участники' }", QAccessible::Heading, "Участники",
       false},
      {"HvPage { width: 300; height: 200; title: 'Пропуск' }", QAccessible::Pane, "Пропуск", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.qml);
    QQuickItem *item = show(QString::fromUtf8(c.qml));
    ASSERT_TRUE(item);
    QQuickItem *target = c.editor ? editorOf(item) : item;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), c.role);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.name));
    delete item;
  }
}

// A button shows its ring when the keyboard brought the focus, not after a click; the field's
// border is its ring whenever it has the keyboard.
TEST_F(SharedControlsTest, KeyboardFocusShowsARing) {
  const struct {
    const char *qml;
    bool editor;
    Qt::FocusReason reason;
    bool ring;
  } cases[] = {
      {"HvFilledButton { text: 'Войти' }", false, Qt::TabFocusReason, true},
      {"HvFilledButton { text: 'Войти' }", false, Qt::MouseFocusReason, false},
      {"HvTextButton { text: 'Отмена' }", false, Qt::TabFocusReason, true},
      {"HvTextButton { text: 'Отмена' }", false, Qt::MouseFocusReason, false},
      {"HvIconButton { iconName: 'close'; toolTip: 'Закрыть' }", false, Qt::TabFocusReason, true},
      {"HvIconButton { iconName: 'close'; toolTip: 'Закрыть' }", false, Qt::MouseFocusReason,
       false},
      {"HvTextField { width: 200; label: 'Название' }", true, Qt::TabFocusReason, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.qml);
    QQuickItem *item = show(QString::fromUtf8(c.qml));
    ASSERT_TRUE(item);
    QQuickItem *control = c.editor ? editorOf(item) : item;
    auto *background = control->property("background").value<QQuickItem *>();
    ASSERT_TRUE(background);
    auto *border = background->property("border").value<QObject *>();
    ASSERT_TRUE(border);
    const qreal idle = border->property("width").toReal();
    control->forceActiveFocus(c.reason);
    QCoreApplication::processEvents();
    EXPECT_EQ(border->property("width").toReal() > idle, c.ring);
    delete item;
  }
}

}  // namespace
}  // namespace hv::test
