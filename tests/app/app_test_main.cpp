// The root's window needs a GUI application; everything else here runs in it as well.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
