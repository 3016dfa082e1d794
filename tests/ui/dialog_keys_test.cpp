// The keys of every dialog built on the shared frame: Enter accepts from whatever control has
// the keyboard (a field, a switch, the accept button, one that was busy a moment ago), except
// a multi-line text field, which takes it as a new line, and a footer button, which it
// presses; Esc cancels.
#include "qml_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

class DialogKeysTest : public QmlFixture {
 protected:
  DialogKeysTest() {
    window->resize(900, 700);
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // Makes the dialog of `qml` (a file of the application's modules, or an inline frame) in
  // the window and opens it.
  QObject *openDialog(const QString &source) {
    holder = show(QStringLiteral("Item {\n anchors.fill: parent\n property var dialog: null\n"
                                 " Component.onCompleted: dialog = %1\n}")
                      .arg(source));
    if (!holder) return nullptr;
    auto *dialog = holder->property("dialog").value<QObject *>();
    if (!dialog) {
      ADD_FAILURE() << "no dialog";
      return nullptr;
    }
    accepted = std::make_unique<QSignalSpy>(dialog, SIGNAL(acceptRequested()));
    QMetaObject::invokeMethod(dialog, "open");
    EXPECT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    return dialog;
  }
  void closeDialog(QObject *dialog) {
    QMetaObject::invokeMethod(dialog, "close");
    waitUntil([&] { return !dialog->property("visible").toBool(); });
    delete holder;
    holder = nullptr;
  }
  QQuickItem *named(const char *name) {
    return findChildItem(window->contentItem(), QLatin1String(name));
  }
  static QQuickItem *findChildItem(QQuickItem *root, QLatin1String name) {
    if (root->objectName() == name) return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
      if (QQuickItem *found = findChildItem(child, name)) return found;
    }
    return nullptr;
  }
  void press(Qt::Key key) {
    QTest::keyClick(window.get(), key);
    QCoreApplication::processEvents();
  }

  QQuickItem *holder = nullptr;
  std::unique_ptr<QSignalSpy> accepted;
};

const char *const kFrame =
    "Qt.createQmlObject(\"import QtQuick; import QtQuick.Controls; import Halvarn.Elements; "
    "HvDialog { id: frame; title: 'Проба'; acceptText: 'Готово'; "
    "HvTextField { objectName: 'field'; width: 200 } "
    "HvSwitch { objectName: 'toggle' } "
    "HvTextArea { input.objectName: 'area'; width: 200 } "
    "HvTextArea { input.objectName: 'acceptingArea'; width: 200; enter: HvTextArea.Accepts; "
    "onAccepted: frame.acceptRequested() } }\", this)";

QString fromFile(const char *module, const char *file) {
  return QStringLiteral("Qt.createComponent('qrc:/qt/qml/Halvarn/%1/%2.qml').createObject(this)")
      .arg(QLatin1String(module), QLatin1String(file));
}

// Enter on each control of the frame: accepted, a new line, or the footer button pressed. A
// multi-line field that accepts on Enter (the edit dialog's) accepts once.
TEST_F(DialogKeysTest, EnterAcceptsFromAnyControlButAMultiLineField) {
  const struct {
    const char *focus;
    bool accepts;
    bool closes;  // without a result
  } cases[] = {
      {"field", true, false},
      {"toggle", true, false},
      {"acceptButton", true, false},
      {"area", false, false},
      {"cancelButton", false, true},
      {"acceptingArea", true, false},  // once: the dialog does not take the key again
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.focus);
    QObject *dialog = openDialog(QString::fromLatin1(kFrame));
    ASSERT_NE(dialog, nullptr);
    QQuickItem *target = named(c.focus);
    ASSERT_NE(target, nullptr);
    target->forceActiveFocus();
    ASSERT_TRUE(waitUntil([&] { return target->hasActiveFocus(); }));
    press(Qt::Key_Return);
    EXPECT_EQ(accepted->count(), c.accepts ? 1 : 0);
    EXPECT_EQ(!dialog->property("opened").toBool(), c.closes);
    if (QString::fromLatin1(c.focus) == QLatin1String("area")) {
      EXPECT_EQ(target->property("text").toString(), QStringLiteral("\n"));
    }
    closeDialog(dialog);
  }
}

// A busy accept button gives the keyboard back to the fields once the wait is over, so that
// Enter accepts again; while busy it accepts nothing.
TEST_F(DialogKeysTest, EnterWorksAfterABusyWait) {
  QObject *dialog = openDialog(QString::fromLatin1(kFrame));
  ASSERT_NE(dialog, nullptr);
  QQuickItem *accept = named("acceptButton");
  accept->forceActiveFocus();
  dialog->setProperty("busy", true);
  ASSERT_TRUE(waitUntil([&] { return !accept->isEnabled(); }));
  press(Qt::Key_Return);
  EXPECT_EQ(accepted->count(), 0);
  dialog->setProperty("busy", false);
  ASSERT_TRUE(waitUntil([&] { return accept->isEnabled(); }));
  QCoreApplication::processEvents();
  press(Qt::Key_Return);
  EXPECT_EQ(accepted->count(), 1);
  closeDialog(dialog);
}

// Every dialog of the application: Enter on its accept button accepts, Esc cancels.
TEST_F(DialogKeysTest, EveryDialogAcceptsOnEnterAndCancelsOnEsc) {
  const struct {
    const char *module;
    const char *file;
  } dialogs[] = {
      {"Rooms", "CreateRoomDialog"},   {"Rooms", "CreateVoiceRoomDialog"},
      {"Rooms", "InviteCodeDialog"},   {"Chat", "EditMessageDialog"},
      {"Chat", "DeleteMessageDialog"}, {"Chat", "RoomKeyDialog"},
  };
  for (const auto &d : dialogs) {
    SCOPED_TRACE(d.file);
    QObject *dialog = openDialog(fromFile(d.module, d.file));
    ASSERT_NE(dialog, nullptr);
    QQuickItem *accept = named("acceptButton");
    ASSERT_NE(accept, nullptr);
    accept->forceActiveFocus();
    ASSERT_TRUE(waitUntil([&] { return accept->hasActiveFocus(); }));
    press(Qt::Key_Return);
    EXPECT_EQ(accepted->count(), 1);
    closeDialog(dialog);

    dialog = openDialog(fromFile(d.module, d.file));
    ASSERT_NE(dialog, nullptr);
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(accepted->count(), 0);
    closeDialog(dialog);
  }
}

}  // namespace
}  // namespace hv::test
