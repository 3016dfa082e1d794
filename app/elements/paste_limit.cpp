#include "elements/paste_limit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTextBoundaryFinder>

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

QString PasteLimit::clipboardText(int limit) {
  const QClipboard *clipboard = QGuiApplication::clipboard();
  return clipboard ? cut(clipboard->text(), limit) : QString();
}

void PasteLimit::pasteInto(QQuickItem *field, int limit) {
  if (!field || field->property("readOnly").toBool()) return;
  const QString piece = clipboardText(limit);
  if (piece.isEmpty()) return;
  const int start = field->property("selectionStart").toInt();
  const int end = field->property("selectionEnd").toInt();
  if (end > start) QMetaObject::invokeMethod(field, "remove", Q_ARG(int, start), Q_ARG(int, end));
  const int at = field->property("cursorPosition").toInt();
  QMetaObject::invokeMethod(field, "insert", Q_ARG(int, at), Q_ARG(QString, piece));
}

}  // namespace hv
