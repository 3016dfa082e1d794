// Voice calls, and the voice room screen in them: a GUI application with the program's fonts
// and style.
#include "theme/fonts.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
