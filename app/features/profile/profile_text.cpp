#include "features/profile/profile_text.h"

namespace hv {

QString ProfileText::date(const QVariant &time) {
  if (!time.isValid() || time.isNull()) return {};
  return date(time.toDateTime());
}

QString ProfileText::date(const QDateTime &time) {
  if (!time.isValid()) return {};
  return time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

QString ProfileText::accountLine(const QString &username, const QString &email) {
  return QStringLiteral("@") + username + QStringLiteral(" · ") + email;
}

QString ProfileText::productLine() { return QStringLiteral("Sanctum · Reverb · LiveKit · Qt"); }

}  // namespace hv
