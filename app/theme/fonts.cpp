#include "theme/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

namespace hv {

bool registerFonts() {
  static const char *const files[] = {
      "Inter-Regular.otf",      "Inter-Medium.otf",   "Inter-SemiBold.otf",        "Inter-Bold.otf",
      "Unbounded-SemiBold.ttf", "Unbounded-Bold.ttf", "MaterialIcons-Regular.ttf",
  };
  bool all = true;
  for (const char *file : files) {
    const QString path = QStringLiteral(":/halvarn/fonts/") + QLatin1String(file);
    if (QFontDatabase::addApplicationFont(path) < 0) all = false;
  }
  QFont body = QGuiApplication::font();
  body.setFamilies({QStringLiteral("Inter")});
  QGuiApplication::setFont(body);
  return all;
}

}  // namespace hv
