// The shared display elements as a screen uses them: counts, optional parts, member text
// that must never be read as markup, and the painted brand gradients.
#include "qml_fixture.h"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

using ElementsTest = QmlFixture;

TEST_F(ElementsTest, CountBadgeShowsUpTo99ThenCapsAndHidesWhenNothingIsUnread) {
  const struct {
    int count;
    bool visible;
    const char *text;
  } cases[] = {{-3, false, nullptr}, {0, false, nullptr}, {1, true, "1"},      {9, true, "9"},
               {99, true, "99"},     {100, true, "99+"},  {12345, true, "99+"}};
  QQuickItem *badge = show(QStringLiteral("HvCountBadge {}"));
  ASSERT_TRUE(badge);
  for (const auto &c : cases) {
    badge->setProperty("count", c.count);
    EXPECT_EQ(badge->isVisible(), c.visible) << c.count;
    if (c.text) {
      EXPECT_EQ(visibleTextsShowing(badge, QLatin1String(c.text)).size(), 1) << c.count;
    }
  }
}

TEST_F(ElementsTest, MemberTextIsShownLiterallyNeverAsMarkup) {
  const QString markup = QStringLiteral("<b>x</b>");
  const struct {
    const char *qml;
    int literalTexts;  // Text items expected to show the markup as typed
  } cases[] = {
      {"HvBadge { label: '<b>x</b>'; icon: 'lock' }", 1},
      {"HvEmpty { width: 400; title: '<b>x</b>'; subtitle: '<b>x</b>'; icon: 'forum' }", 2},
      {"HvError { width: 400; message: '<b>x</b>'; showRetry: true }", 1},
      {"HvSectionTitle { width: 400; title: '<b>x</b>'; subtitle: '<b>x</b>' }", 2},
      {"HvLogo { showName: true; subtitle: '<b>x</b>' }", 1},
      {"HvAvatar { name: '<b>x</b>' }", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.qml);
    QQuickItem *item = show(QString::fromUtf8(c.qml));
    ASSERT_TRUE(item);
    const auto literal = visibleTextsShowing(item, markup);
    EXPECT_EQ(literal.size(), c.literalTexts);
    for (QQuickItem *text : literal) {
      EXPECT_EQ(text->property("textFormat").toInt(), 0 /* Text.PlainText */);
      // As typed, the line is as wide as all eight characters.
      const QFontMetricsF metrics(text->property("font").value<QFont>());
      EXPECT_GE(text->property("contentWidth").toReal(), 0.9 * metrics.horizontalAdvance(markup));
    }
    delete item;
  }
}

TEST_F(ElementsTest, ErrorOffersRetryOnlyWhenAskedAndReportsTheClick) {
  QQuickItem *box = show(QStringLiteral("HvError { width: 420; message: 'Сеть недоступна' }"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(visibleTextsShowing(box, QStringLiteral("Повторить")).isEmpty());

  box->setProperty("showRetry", true);
  QSignalSpy retried(box, SIGNAL(retry()));
  const auto labels = visibleTextsShowing(box, QStringLiteral("Повторить"));
  ASSERT_EQ(labels.size(), 1);
  QCoreApplication::processEvents();
  const QPointF centre = labels.front()->mapToScene(
      QPointF(labels.front()->width() / 2, labels.front()->height() / 2));
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(retried.count(), 1);
}

TEST_F(ElementsTest, EmptyStateShowsItsActionOnlyWhenGiven) {
  QQuickItem *bare = show(QStringLiteral("HvEmpty { width: 400; title: 'Комнат пока нет' }"));
  ASSERT_TRUE(bare);
  QQuickItem *withAction = show(QStringLiteral(
      "HvEmpty { width: 400; title: 'Комнат пока нет'; Button { text: 'Создать комнату' } }"));
  ASSERT_TRUE(withAction);
  EXPECT_TRUE(visibleTextsShowing(bare, QStringLiteral("Создать комнату")).isEmpty());
  EXPECT_EQ(visibleTextsShowing(withAction, QStringLiteral("Создать комнату")).size(), 1);
  // The action adds its own height (and a gap) to the box; a loader that loads nothing is
  // no action.
  EXPECT_GT(withAction->implicitHeight(), bare->implicitHeight() + 30);
  QQuickItem *idleLoader =
      show(QStringLiteral("HvEmpty { width: 400; title: 'Комнат пока нет'; Loader {} }"));
  ASSERT_TRUE(idleLoader);
  EXPECT_EQ(idleLoader->implicitHeight(), bare->implicitHeight());
}

TEST_F(ElementsTest, GradientTextBreaksAtNewlinesAndWrapsWhenNarrow) {
  QQuickItem *text = show(QStringLiteral(
      "GradientText { text: 'Свой круг.\\nБез случайных\\nлюдей.'; font.pixelSize: 38 }"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->property("lineCount").toInt(), 3);
  const qreal natural = text->implicitWidth();
  text->setWidth(natural / 2);
  EXPECT_GT(text->property("lineCount").toInt(), 3);
  EXPECT_DOUBLE_EQ(text->implicitWidth(), natural) << "the natural width does not follow the width";
}

// Sums the colour of the painted (non-background) pixels in a column band of the shot.
QColor paintedAverage(const QImage &shot, const QRect &band) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < 200) continue;  // background and faint edges
      r += c.red(), g += c.green(), b += c.blue(), ++n;
    }
  }
  return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

TEST_F(ElementsTest, GradientTextRunsFromLightVioletToPink) {
  QQuickItem *text =
      show(QStringLiteral("GradientText { x: 10; y: 10; text: 'МММММ'; font.pixelSize: 40 }"));
  ASSERT_TRUE(text);
  const QImage shot = grab();
  const int w = int(text->width());
  const int h = int(text->height());
  const QColor left = paintedAverage(shot, QRect(10, 10, w / 8, h));
  const QColor right = paintedAverage(shot, QRect(10 + w - w / 8, 10, w / 8, h));
  ASSERT_TRUE(left.isValid() && right.isValid()) << "no text painted";
  // Light violet #C4B5FD on the left, pink #EC4899 on the right.
  EXPECT_GT(left.blue(), 200);
  EXPECT_GT(left.green(), 140);
  EXPECT_LT(right.green(), 110);
  EXPECT_GT(right.red(), 200);
}

TEST_F(ElementsTest, LogoTileGoesFromVioletToPinkAndGlows) {
  QQuickItem *logo = show(QStringLiteral("HvLogo { x: 100; y: 100; size: 58 }"));
  ASSERT_TRUE(logo);
  const QImage shot = grab();
  const QColor upperLeft = shot.pixelColor(100 + 12, 100 + 12);
  const QColor lowerRight = shot.pixelColor(100 + 58 - 12, 100 + 58 - 12);
  EXPECT_GT(upperLeft.blue(), lowerRight.blue());
  EXPECT_LT(upperLeft.red(), lowerRight.red());
  EXPECT_GT(upperLeft.blue(), 200);  // near #8B5CF6
  EXPECT_GT(lowerRight.red(), 200);  // near #EC4899
  // The glow lightens the background just outside the tile, and fades out further away.
  const QColor background(0x0B, 0x07, 0x14);
  const QColor near = shot.pixelColor(100 + 29, 100 + 58 + 4);
  const QColor far = shot.pixelColor(100 + 29, 100 + 58 + 45);
  EXPECT_GT(near.blue(), background.blue() + 8);
  EXPECT_LE(std::abs(far.blue() - background.blue()), 2);
}

}  // namespace
}  // namespace hv::test
