#include "elements/avatar_rules.h"

#include <QTextBoundaryFinder>
#include <QUrl>

namespace hv {

QString AvatarRules::initialOf(const QString &name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  return trimmed.left(end > 0 ? end : 1).toUpper();
}

bool AvatarRules::isLoadableImageUrl(const QString &url) {
  if (url.isEmpty()) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative()) return false;
  const QString scheme = parsed.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  return !parsed.host().isEmpty();
}

}  // namespace hv
