#include "theme/fonts.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include <gtest/gtest.h>


int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  // As the application starts: its fonts and the Material style before any engine.
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
