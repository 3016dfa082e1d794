#include "theme/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace hv {

namespace {

bool install(QCoreApplication *app, const QLocale &locale, const QString &catalogue,
             const QString &folder) {
  auto *translator = new QTranslator(app);
  if (translator->load(locale, catalogue, QStringLiteral("_"), folder) &&
      QCoreApplication::installTranslator(translator)) {
    return true;
  }
  delete translator;
  return false;
}

}  // namespace

bool installToolkitTranslations(QCoreApplication *app) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  QLocale::setDefault(russian);

  // A deployed program carries one catalogue merged from the Qt modules it uses ("qt_ru",
  // as windeployqt makes it); a development build uses the installed Qt's per module.
  const QString deployed = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
  if (install(app, russian, QStringLiteral("qt"), deployed)) return true;
  const QString installed = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const bool base = install(app, russian, QStringLiteral("qtbase"), installed);
  const bool declarative = install(app, russian, QStringLiteral("qtdeclarative"), installed);
  return base && declarative;
}

}  // namespace hv
