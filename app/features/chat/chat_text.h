#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

namespace hv::chat_text {

// Russian plural forms: `one` for 1, 21, 31…; `few` for 2–4, 22–24…; `many` otherwise.
QString plural(qint64 n, const QString &one, const QString &few, const QString &many);
// "5 человек · роли проверяются сервером" with the count in its Russian form.
QString membersLine(qint64 count);
// A message's time: "HH:mm" in local time, empty without a time.
QString timeLabel(const QDateTime &at);
// The day separator: "Сегодня", "Вчера", else "16 декабря" (this year) or "16 декабря 2025".
QString dayLabel(const QDateTime &at, const QDateTime &now);
// The pulse countdown: whole minutes (at least two digits), ":", seconds (two digits).
QString countdown(qint64 seconds);
// Seconds from `now` to `expiresAt`, truncated toward zero, within [0, 86400].
qint64 secondsLeft(const QDateTime &now, const QDateTime &expiresAt);
// The pulse status chip's label and its colour role ("accent", "online", "error", "primary").
QString pulseStatusLabel(const QString &status, qint64 openedCount, const QString &redeemedBy);
QString pulseStatusRole(const QString &status);
// A message body as rich text for display: everything escaped, http(s) links made
// clickable, other schemes left as text, line breaks kept.
QString linkified(const QString &body, const QString &linkColor = {});

// Whether a newly published message count should scroll the list to its end.
struct ScrollDecision {
  bool scroll = false;
  int seenCount = 0;  // the largest count seen, after this publication
};
ScrollDecision autoScroll(int count, int seenCount, bool listShown, qreal distanceToEnd);
inline constexpr qreal kReadingOlderDistance = 220;

}  // namespace hv::chat_text

namespace hv {

// The same rules for the chat screen's QML.
class ChatText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // The local date; it changes at midnight, so that "Сегодня" and "Вчера" move on with it.
  Q_PROPERTY(QDate today READ today NOTIFY todayChanged)

 public:
  explicit ChatText(QObject *parent = nullptr);
  QDate today() const { return today_; }
  Q_INVOKABLE static QString plural(qint64 n, const QString &one, const QString &few,
                                    const QString &many) {
    return chat_text::plural(n, one, few, many);
  }
  Q_INVOKABLE static QString membersLine(qint64 count) { return chat_text::membersLine(count); }
  Q_INVOKABLE static QString timeLabel(const QDateTime &at) { return chat_text::timeLabel(at); }
  Q_INVOKABLE static QString dayLabel(const QDateTime &at) {
    return chat_text::dayLabel(at, QDateTime::currentDateTime());
  }
  Q_INVOKABLE static QString linkified(const QString &body, const QColor &linkColor = {}) {
    return chat_text::linkified(body, linkColor.isValid() ? linkColor.name() : QString());
  }
  // The day separator as of `today` (bind to `today` so that it rolls over at midnight).
  Q_INVOKABLE static QString dayLabelOn(const QDateTime &at, const QDate &today) {
    return chat_text::dayLabel(at, QDateTime(today, QTime::currentTime()));
  }
  // `text` to the clipboard as plain text.
  Q_INVOKABLE static void copy(const QString &text);
  // {scroll, seenCount}
  Q_INVOKABLE static QVariantMap autoScroll(int count, int seenCount, bool listShown,
                                            qreal distanceToEnd);

 signals:
  void todayChanged();

 private:
  void scheduleMidnight();
  void dayMayHaveChanged();

  QDate today_;
  QTimer midnight_;
};

}  // namespace hv
