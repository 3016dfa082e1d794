// The main of every test program. The program's CMake target picks the application it makes
// (hv_test_main, hv_test_main_gui or hv_test_main_widgets; see tests/CMakeLists.txt): one
// without windows, or one with them that starts as the program does, the program's fonts and
// the Material style in place before any engine loads.
#include <QStandardPaths>

#include <gtest/gtest.h>

#if HV_TEST_WINDOWS
#include "theme/fonts.h"

#include <QQuickStyle>
#endif
#if HV_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#elif HV_TEST_WINDOWS
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  TestApplication app(argc, argv);
#if HV_TEST_WINDOWS
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
