#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <utility>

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

  // How a field counts its limit: in user-perceived characters, in UTF-16 code units (a
  // QML field's `length`), or in code points (as the service counts a message's text).
  enum Count { Characters, CodeUnits, CodePoints };
  Q_ENUM(Count)

  // The most a message's text may hold, in code points as the service counts them: the
  // composer, the edit dialog and their counters share it.
  static constexpr int kMessageLimit = 4000;
  Q_PROPERTY(int messageLimit READ messageLimit CONSTANT)
  static int messageLimit() { return kMessageLimit; }
  // The length of `text` in code points.
  Q_INVOKABLE static int codePoints(const QString &text);
  // The length of `text` in user-perceived characters.
  static int characters(const QString &text);
  // The length of `text` as `count` counts it, for a field's counter.
  Q_INVOKABLE static int lengthOf(const QString &text, Count count);

  // The text cut to at most `limit` user-perceived characters, never inside one.
  static QString cut(const QString &text, int limit);
  // The text cut to at most `limit` code units, never inside a user-perceived character.
  static QString cutToCodeUnits(const QString &text, int limit);
  // The text cut to at most `limit` code points, never inside a user-perceived character.
  static QString cutToCodePoints(const QString &text, int limit);
  // The range [first, second) to take out of `text`, which an edit ending at `cursor` left
  // longer than `limit` code units: the units just before the cursor (the end when fewer
  // precede it), never half a pair.
  static std::pair<int, int> excessBefore(const QString &text, int cursor, int limit);
  // The same for a limit in code points or in user-perceived characters (`count`): whole
  // user-perceived characters just before the cursor (the end when fewer precede it), so
  // that a flag or a joined emoji typed at the limit goes whole.
  static std::pair<int, int> excessCharactersBefore(const QString &text, int cursor, int limit,
                                                    Count count = CodePoints);

  // Replaces the selection of a TextEdit or TextInput (or inserts at its cursor) with as
  // much of the clipboard's text as fits beside the rest of the field's text within
  // `limit`; does nothing on a read-only field.
  Q_INVOKABLE static void pasteInto(QQuickItem *field, int limit, Count count = Characters);

  // Takes back what the last edit put past `limit` (code units, see excessBefore; code
  // points or characters, see excessCharactersBefore); true when there was any.
  Q_INVOKABLE static bool keepWithin(QQuickItem *field, int limit, Count count = CodeUnits);
};

}  // namespace hv
