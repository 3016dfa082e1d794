#include "theme/fonts.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Halvarn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ElementsPlugin)

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  // As the application starts: its fonts and the Material style before any engine.
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
