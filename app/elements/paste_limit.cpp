#include "elements/paste_limit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace hv {

QString PasteLimit::cut(const QString &text, int limit) {
  if (limit <= 0) return {};
  // The finder works out the attributes of all it is given, which for megabytes takes tens
  // of milliseconds: it gets a window a little past the limit, widened only while the window
  // holds too few characters. A boundary depends on what comes before it and on the next
  // unit only, so every one found inside the window is one of the whole text; only the
  // window's own end may not be.
  for (qsizetype window = qsizetype(limit) * 2 + 16;; window *= 2) {
    const bool whole = window >= text.size();
    const QString part = whole ? text : text.left(window);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
      const qsizetype next = finder.toNextBoundary();
      if (next < 0) break;
      end = next;
      ++count;
    }
    if (whole) return count < limit || end >= text.size() ? text : text.left(end);
    if (count == limit && end < part.size()) return text.left(end);
  }
}

QString PasteLimit::cutToCodeUnits(const QString &text, int limit) {
  if (limit <= 0) return {};
  if (text.size() <= limit) return text;
  // Whether the limit falls between characters depends on the text before it and on the
  // code point after it: two units past the limit are enough to tell.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(qsizetype(limit) + 2));
  finder.setPosition(limit);
  if (!finder.isAtBoundary()) finder.toPreviousBoundary();
  return text.left(std::max<qsizetype>(finder.position(), 0));
}

int PasteLimit::codePoints(const QString &text) {
  int n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++n;
  }
  return n;
}

int PasteLimit::characters(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() > 0) ++n;
  return n;
}

int PasteLimit::lengthOf(const QString &text, Count count) {
  switch (count) {
    case Characters:
      return characters(text);
    case CodePoints:
      return codePoints(text);
    case CodeUnits:
      break;
  }
  return int(text.size());
}

QString PasteLimit::cutToCodePoints(const QString &text, int limit) {
  if (limit <= 0) return {};
  if (text.size() <= limit) return text;  // never more code points than units
  // The unit where the limit falls, then back to the character boundary at or before it.
  qsizetype unit = 0;
  for (int points = 0; unit < text.size() && points < limit; ++points) {
    unit +=
        text[unit].isHighSurrogate() && unit + 1 < text.size() && text[unit + 1].isLowSurrogate()
            ? 2
            : 1;
  }
  if (unit >= text.size()) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(unit + 2));
  finder.setPosition(unit);
  if (!finder.isAtBoundary()) finder.toPreviousBoundary();
  return text.left(std::max<qsizetype>(finder.position(), 0));
}

std::pair<int, int> PasteLimit::excessCharactersBefore(const QString &text, int cursor, int limit,
                                                       Count count) {
  const int size = int(text.size());
  const auto measure = [count](const QString &piece) {
    return count == Characters ? characters(piece) : codePoints(piece);
  };
  const int excess = measure(text) - std::max(limit, 0);
  if (excess <= 0) return {0, 0};
  int to = std::clamp(cursor, 0, size);
  // Less before the cursor than the excess: the text was set whole, and its start is what
  // to keep.
  if (measure(text.left(to)) < excess) to = size;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(to);
  if (!finder.isAtBoundary()) to = int(finder.toNextBoundary());
  if (to < 0) to = size;
  finder.setPosition(to);
  int from = to;
  int taken = 0;
  while (taken < excess) {
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous < 0) break;
    taken += count == Characters ? 1 : codePoints(text.mid(previous, from - previous));
    from = int(previous);
  }
  return {from, to};
}

std::pair<int, int> PasteLimit::excessBefore(const QString &text, int cursor, int limit) {
  const int size = int(text.size());
  const int excess = size - std::max(limit, 0);
  if (excess <= 0) return {0, 0};
  // Fewer units before the cursor than the excess: the text was not typed there but set
  // whole, and its start is what to keep.
  int to = cursor < excess ? size : std::min(cursor, size);
  int from = to - excess;
  const auto splits = [&](int at) {
    return at > 0 && at < size && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
  };
  if (splits(from)) --from;
  if (splits(to)) ++to;
  return {from, to};
}

void PasteLimit::pasteInto(QQuickItem *field, int limit, Count count) {
  if (!field || field->property("readOnly").toBool()) return;
  const int start = field->property("selectionStart").toInt();
  const int end = field->property("selectionEnd").toInt();
  const int length = field->property("length").toInt();
  // The room left once the selection is gone: the rest of the text stays.
  int room = limit - (length - (end - start));
  if (count != CodeUnits) {
    QString before;
    QString after;
    QMetaObject::invokeMethod(field, "getText", Q_RETURN_ARG(QString, before), Q_ARG(int, 0),
                              Q_ARG(int, start));
    QMetaObject::invokeMethod(field, "getText", Q_RETURN_ARG(QString, after), Q_ARG(int, end),
                              Q_ARG(int, length));
    if (count == CodePoints) {
      room = limit - codePoints(before) - codePoints(after);
    } else {
      QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, before + after);
      room = limit;
      while (room > 0 && finder.toNextBoundary() >= 0) --room;
    }
  }
  if (room <= 0) return;
  const QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const QString piece = count == Characters   ? cut(clipboard->text(), room)
                        : count == CodePoints ? cutToCodePoints(clipboard->text(), room)
                                              : cutToCodeUnits(clipboard->text(), room);
  if (piece.isEmpty()) return;
  if (end > start) QMetaObject::invokeMethod(field, "remove", Q_ARG(int, start), Q_ARG(int, end));
  const int at = field->property("cursorPosition").toInt();
  QMetaObject::invokeMethod(field, "insert", Q_ARG(int, at), Q_ARG(QString, piece));
}

bool PasteLimit::keepWithin(QQuickItem *field, int limit, Count count) {
  if (!field) return false;
  const int length = field->property("length").toInt();
  if (length <= limit) return false;  // within in units, so within in code points
  QString text;
  QMetaObject::invokeMethod(field, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                            Q_ARG(int, length));
  const int cursor = field->property("cursorPosition").toInt();
  const auto [from, to] = count == CodeUnits ? excessBefore(text, cursor, limit)
                                             : excessCharactersBefore(text, cursor, limit, count);
  if (from >= to) return false;
  QMetaObject::invokeMethod(field, "remove", Q_ARG(int, from), Q_ARG(int, to));
  return true;
}

}  // namespace hv
