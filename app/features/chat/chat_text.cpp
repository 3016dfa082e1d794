/*
 * Makes the chat's visible texts: counts with Russian plurals, times, day names, countdowns, pulse
 * states and message bodies with clickable links. The functions of the chat_text namespace keep no
 * state of their own and work from their arguments, with times shown in the local zone. The
 * ChatText object adds what needs the running application: the clipboard, and the current date,
 * renewed by a timer that arms itself again after each midnight.
 */
#include "features/chat/chat_text.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace hv::chat_text {

// Picks the form by the last digit, except that 11 to 14 take `many`. So 21 gives `one`, 22 gives
// `few`, and 11, 12 and 112 give `many`; a negative number counts by its size.
QString plural(qint64 n, const QString &one, const QString &few, const QString &many) {
  const qint64 m = n < 0 ? -n : n;
  const qint64 last = m % 10;
  const qint64 lastTwo = m % 100;
  if (last == 1 && lastTwo != 11) return one;
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return few;
  return many;
}

QString membersLine(qint64 count) {
  return QStringLiteral("%1 %2 · роли проверяются сервером")
      .arg(count)
      .arg(plural(count, QStringLiteral("человек"), QStringLiteral("человека"),
                  QStringLiteral("человек")));
}

QString timeLabel(const QDateTime &at) {
  if (!at.isValid()) return {};
  return at.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString dayLabel(const QDateTime &at, const QDateTime &now) {
  if (!at.isValid()) return {};
  // Days are compared by local calendar date, not by hours passed: a message of 23:59 is already
  // "Вчера" at 00:01.
  const QDate day = at.toLocalTime().date();
  const QDate today = now.toLocalTime().date();
  if (day == today) return QStringLiteral("Сегодня");
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  static const QLocale russian(QLocale::Russian, QLocale::Russia);
  // "MMMM" of the Russian locale is the genitive month name after a day ("16 декабря").
  const QString format =
      day.year() == today.year() ? QStringLiteral("d MMMM") : QStringLiteral("d MMMM yyyy");
  return russian.toString(day, format);
}

// Minutes are not folded into hours: 125 gives "02:05" and 86400 gives "1440:00". Negative input
// shows as "00:00".
QString countdown(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

qint64 secondsLeft(const QDateTime &now, const QDateTime &expiresAt) {
  if (!expiresAt.isValid()) return 0;
  const qint64 ms = now.msecsTo(expiresAt);
  const qint64 s = ms / 1000;  // toward zero
  // Whole seconds within one day: 1999 ms left gives 1, a time already past gives 0, and anything
  // longer than a day gives 86400.
  return std::clamp<qint64>(s, 0, 86400);
}

QString pulseStatusLabel(const QString &status, qint64 openedCount, const QString &redeemedBy) {
  if (status == QLatin1String("opened")) return QStringLiteral("Пропуск открыт");
  if (status == QLatin1String("redeemed")) {
    return redeemedBy.isEmpty() ? QStringLiteral("Принят")
                                : QStringLiteral("Принят: ") + redeemedBy;
  }
  if (status == QLatin1String("expired")) return QStringLiteral("Импульс погас");
  if (status == QLatin1String("revoked")) return QStringLiteral("Отозван");
  // Any status not named above is described by the count: 0 is still waiting, and 3 gives "Открыт
  // 3 раза".
  if (openedCount < 1) return QStringLiteral("Ждёт получателя");
  return QStringLiteral("Открыт %1 %2")
      .arg(openedCount)
      .arg(plural(openedCount, QStringLiteral("раз"), QStringLiteral("раза"),
                  QStringLiteral("раз")));
}

QString pulseStatusRole(const QString &status) {
  if (status == QLatin1String("opened")) return QStringLiteral("accent");
  if (status == QLatin1String("redeemed")) return QStringLiteral("online");
  if (status == QLatin1String("expired") || status == QLatin1String("revoked"))
    return QStringLiteral("error");
  return QStringLiteral("primary");
}

namespace {
// Escaped text whose runs of spaces stay as typed (rich text would fold them into one): the
// first of a run stays a breaking space, the rest are non-breaking.
QString escapedKeepingSpaces(const QString &text) {
  // Escaping comes first; done afterwards, it would turn the inserted "&nbsp;" into visible text.
  // "a", three spaces and "b" become "a &nbsp;&nbsp;b".
  const QString escaped = text.toHtmlEscaped();
  QString out;
  out.reserve(escaped.size());
  bool afterSpace = false;
  for (const QChar ch : escaped) {
    if (ch == QLatin1Char(' ')) {
      out += afterSpace ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
      afterSpace = true;
    } else {
      out += ch;
      afterSpace = false;
    }
  }
  return out;
}
}  // namespace

// Copies the body piece by piece, with `at` marking the first character not yet written: plain
// text before a link is escaped, then the link is wrapped in an anchor.
QString linkified(const QString &body, const QString &linkColor) {
  // Links end at whitespace or '<'; trailing punctuation belongs to the sentence.
  static const QRegularExpression link(QStringLiteral(R"((?i)\bhttps?://[^\s<>"]+)"));
  static const QRegularExpression trailing(QStringLiteral(R"([.,;:!?)\]}'»]+$)"));
  QString out;
  qsizetype at = 0;
  auto it = link.globalMatch(body);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    QString url = m.captured(0);
    const QRegularExpressionMatch tail = trailing.match(url);
    if (tail.hasMatch()) url.chop(tail.capturedLength(0));
    // `at` stays where it was, so the skipped match is written as plain text with the next piece.
    if (url.size() <= 8) continue;  // nothing after the scheme
    out += escapedKeepingSpaces(body.mid(at, m.capturedStart(0) - at));
    // The escaped address serves as both target and label, so an "&" in it stays valid in either
    // place.
    const QString escaped = url.toHtmlEscaped();
    out += linkColor.isEmpty()
               ? QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped)
               : QStringLiteral("<a href=\"%1\" style=\"color:%2\">%1</a>").arg(escaped, linkColor);
    // Advances by the shortened length, so punctuation cut from the end is written as plain text:
    // a link followed by ")." gets both characters back outside the anchor.
    at = m.capturedStart(0) + url.size();
  }
  out += escapedKeepingSpaces(body.mid(at));
  // Done last, so that the tags are not escaped; a link cannot be split by it, as the pattern
  // stops at whitespace.
  out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return out;
}

ScrollDecision autoScroll(int count, int seenCount, bool listShown, qreal distanceToEnd) {
  // A shrunken list keeps the old mark: going from 10 rows to 9 and back to 10 does not scroll.
  if (count <= seenCount) return {false, seenCount};
  // The new rows count as seen even though the list stays put, so the same rows do not cause a
  // scroll later. A list that is not shown skips the distance check.
  if (listShown && distanceToEnd >= kReadingOlderDistance) return {false, count};
  return {true, count};
}

}  // namespace hv::chat_text

namespace hv {

QVariantMap ChatText::autoScroll(int count, int seenCount, bool listShown, qreal distanceToEnd) {
  const chat_text::ScrollDecision d =
      chat_text::autoScroll(count, seenCount, listShown, distanceToEnd);
  return {{QStringLiteral("scroll"), d.scroll}, {QStringLiteral("seenCount"), d.seenCount}};
}

ChatText::ChatText(QObject *parent) : QObject(parent), today_(QDate::currentDate()) {
  midnight_.setSingleShot(true);
  connect(&midnight_, &QTimer::timeout, this, &ChatText::dayMayHaveChanged);
  scheduleMidnight();
}

void ChatText::scheduleMidnight() {
  const QDateTime now = QDateTime::currentDateTime();
  // One second past midnight, so that the date has already changed when the timer fires.
  const QDateTime next(now.date().addDays(1), QTime(0, 0, 1));
  // The bounds keep the wait between a second and a day, whatever the clock or a daylight-saving
  // change does; waking early is harmless, as the handler finds the same date and waits again.
  midnight_.start(std::clamp<qint64>(now.msecsTo(next), 1000, 24 * 3600 * 1000));
}

void ChatText::dayMayHaveChanged() {
  const QDate day = QDate::currentDate();
  if (day != today_) {
    today_ = day;
    emit todayChanged();
  }
  // The timer is single-shot, so it must be armed again even when the date has not changed.
  scheduleMidnight();
}

void ChatText::copy(const QString &text) {
  if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace hv
