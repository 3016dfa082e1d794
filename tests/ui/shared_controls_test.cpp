// The shared controls screens are built from: the text field and the multi-line one (their
// lines, their limits for typing and pasting, Enter), the page with its keys back, the list frame
// by a holder's state, and what every control tells assistive technology and shows under keyboard
// focus.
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

// A multi-line field's limit in code points (the message's, as the composer and the edit
// dialog count it) or in characters: what goes past it is what was just typed or the end
// of what was pasted, whole, never half a flag or a joined emoji; the counter counts alike.
TEST_F(SharedControlsTest, TextAreaLimitHoldsInItsCountWithoutSplittingACharacter) {
  const QString flag = QStringLiteral("🇷🇺");         // two code points, one character
  const QString coder = QStringLiteral("👩\u200D💻");  // three code points, one character
  const QString message = QStringLiteral("a").repeated(3999);
  const struct {
    const char *name;
    const char *qml;
    QString text;   // before, the cursor at its end but for a paste
    QString typed;  // typed as one event; empty: the clipboard is pasted after the first unit
    QString clipboard;
    QString after;
    QString counter;
  } cases[] = {
      {"a flag that fits is typed",
       "maximumLength: 6; count: PasteLimit.CodePoints",
       QStringLiteral("abcd"),
       flag,
       {},
       QStringLiteral("abcd") + flag,
       QStringLiteral("6/6")},
      {"a flag one point over goes whole",
       "maximumLength: 6; count: PasteLimit.CodePoints",
       QStringLiteral("abcde"),
       flag,
       {},
       QStringLiteral("abcde"),
       QStringLiteral("5/6")},
      {"a joined emoji over goes whole",
       "maximumLength: 6; count: PasteLimit.CodePoints",
       QStringLiteral("abcd"),
       coder,
       {},
       QStringLiteral("abcd"),
       QStringLiteral("4/6")},
      {"a paste takes the flags that fit",
       "maximumLength: 6; count: PasteLimit.CodePoints",
       QStringLiteral("abc"),
       {},
       flag + flag + flag,
       QStringLiteral("a") + flag + QStringLiteral("bc"),
       QStringLiteral("5/6")},
      {"a paste ends before a joined emoji that does not fit",
       "maximumLength: 6; count: PasteLimit.CodePoints",
       QStringLiteral("abc"),
       {},
       QStringLiteral("x") + coder,
       QStringLiteral("axbc"),
       QStringLiteral("4/6")},
      {"the message limit keeps a flag out at 3999",
       "maximumLength: PasteLimit.messageLimit; count: PasteLimit.CodePoints",
       message,
       flag,
       {},
       message,
       QStringLiteral("3999/4000")},
      {"the message limit takes an emoji at 3999",
       "maximumLength: PasteLimit.messageLimit; count: PasteLimit.CodePoints",
       message,
       QStringLiteral("😀"),
       {},
       message + QStringLiteral("😀"),
       QStringLiteral("4000/4000")},
      {"a joined emoji is one character",
       "maximumLength: 3; count: PasteLimit.Characters",
       QStringLiteral("ab"),
       coder,
       {},
       QStringLiteral("ab") + coder,
       QStringLiteral("3/3")},
      {"a character over goes whole",
       "maximumLength: 3; count: PasteLimit.Characters",
       QStringLiteral("abc"),
       flag,
       {},
       QStringLiteral("abc"),
       QStringLiteral("3/3")},
      {"a paste of characters takes what fits",
       "maximumLength: 3; count: PasteLimit.Characters",
       QStringLiteral("a"),
       {},
       flag + coder + flag,
       QStringLiteral("a") + flag + coder,
       QStringLiteral("3/3")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem *field = show(QStringLiteral("HvTextArea { width: 300; showCounter: true; %1 }")
                                 .arg(QString::fromUtf8(c.qml)));
    ASSERT_TRUE(field);
    QQuickItem *editor = editorOf(field);
    ASSERT_TRUE(editor);
    editor->forceActiveFocus();
    field->setProperty("text", c.text);
    if (c.typed.isEmpty()) {
      editor->setProperty("cursorPosition", 1);
      QGuiApplication::clipboard()->setText(c.clipboard);
      press(Qt::Key_V, Qt::ControlModifier);
    } else {
      editor->setProperty("cursorPosition", int(c.text.size()));
      type(c.typed);
    }
    EXPECT_EQ(field->property("text").toString(), c.after);
    EXPECT_EQ(visibleTextsShowing(field, c.counter).size(), 1) << c.counter.toStdString();
    delete field;
  }
}

// Enter accepts and Shift+Enter starts a line, or Enter starts a line and Ctrl+Enter
// accepts; either way the field takes the key, and a new line is a plain "\n" in place of
// the selection. Tab leaves the field.
TEST_F(SharedControlsTest, TextAreaEnterAcceptsOrStartsALineAsItsModeSays) {
  const struct {
    const char *mode;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool accepts;
  } cases[] = {
      {"Accepts", Qt::Key_Return, Qt::NoModifier, true},
      {"Accepts", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Accepts", Qt::Key_Return, Qt::ShiftModifier, false},
      {"NewLine", Qt::Key_Return, Qt::NoModifier, false},
      {"NewLine", Qt::Key_Return, Qt::ShiftModifier, false},
      {"NewLine", Qt::Key_Return, Qt::ControlModifier, true},
      {"NewLine", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.key) + " " +
                 std::to_string(c.modifiers.toInt()));
    QQuickItem *holder = show(
        QStringLiteral(
            "Item { width: 300; height: 200; property int seen: 0; property alias field: field\n"
            "  property alias next: next\n"
            "  Keys.onReturnPressed: seen++\n  Keys.onEnterPressed: seen++\n"
            "  Column { HvTextArea { id: field; width: 300; enter: HvTextArea.%1 }\n"
            "    HvTextButton { id: next; text: 'Дальше' } } }")
            .arg(QLatin1String(c.mode)));
    ASSERT_TRUE(holder);
    auto *field = holder->property("field").value<QQuickItem *>();
    QQuickItem *editor = editorOf(field);
    QSignalSpy accepted(field, SIGNAL(accepted()));
    editor->forceActiveFocus();
    field->setProperty("text", QStringLiteral("абв"));
    editor->setProperty("cursorPosition", 1);
    QMetaObject::invokeMethod(editor, "select", Q_ARG(int, 1), Q_ARG(int, 2));
    press(c.key, c.modifiers);
    EXPECT_EQ(accepted.count(), c.accepts ? 1 : 0);
    EXPECT_EQ(field->property("text").toString(),
              c.accepts ? QStringLiteral("абв") : QStringLiteral("а\nв"));
    EXPECT_EQ(holder->property("seen").toInt(), 0);

    press(Qt::Key_Tab);
    EXPECT_TRUE(holder->property("next").value<QQuickItem *>()->hasActiveFocus());
    EXPECT_FALSE(field->property("text").toString().contains(u'\t'));
    delete holder;
  }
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
      {"HvOutlinedButton { text: 'QR' }", QAccessible::Button, "QR", false},
      {"HvIconButton { iconName: 'close'; toolTip: 'Закрыть' }", QAccessible::Button, "Закрыть",
       false},
      {"HvSwitch { text: 'Не беспокоить' }", QAccessible::CheckBox, "Не беспокоить", false},
      {"HvTextField { width: 200; label: 'Название' }", QAccessible::EditableText, "Название",
       true},
      {"HvTextField { width: 200; hint: 'Найти комнату' }", QAccessible::EditableText,
       "Найти комнату", true},
      {"HvTextArea { width: 200; label: 'Тема' }", QAccessible::EditableText, "Тема", true},
      {"HvTextArea { width: 200; hint: 'Написать в комнату…' }", QAccessible::EditableText,
       "Написать в комнату…", true},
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
      {"HvOutlinedButton { text: 'QR' }", false, Qt::TabFocusReason, true},
      {"HvOutlinedButton { text: 'QR' }", false, Qt::MouseFocusReason, false},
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
