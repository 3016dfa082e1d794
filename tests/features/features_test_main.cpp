// The screens' rules and the shell. A widget application, as the program runs: the tray icon
// needs one.
#include "theme/fonts.h"

#include <QApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
