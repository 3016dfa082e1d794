#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQuickItem;

namespace hv {

// Pasting into a text field with a limit. The field's own editing would take the whole
// clipboard first and lay it out (seconds for a text of megabytes, with the window frozen)
// only to cut it back to the limit afterwards; a field that pastes through here gets at
// most its limit in characters as readers count them.
class PasteLimit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The text cut to at most `limit` user-perceived characters, never inside one.
  static QString cut(const QString &text, int limit);

  // The clipboard's text cut to `limit` characters.
  Q_INVOKABLE static QString clipboardText(int limit);

  // Replaces the selection of a TextEdit or TextInput (or inserts at its cursor) with the
  // clipboard's text cut to `limit`; does nothing on a read-only field.
  Q_INVOKABLE static void pasteInto(QQuickItem *field, int limit);
};

}  // namespace hv
