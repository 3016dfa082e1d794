// The list elements of the section screens: the pull-to-refresh gesture (mouse wheel,
// touchpad and drag), the refreshable list with its indicators, the body by a holder's
// state, and the snack bar.
#include "elements/list_phase.h"
#include "elements/pull_to_refresh.h"
#include "qml_fixture.h"

#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

TEST(PullToRefresh, WheelAndTouchpadPullOnlyAtTheTop) {
  struct Step {
    qreal pixel;
    qreal angle;
    bool atTop;
    bool momentum;
    bool taken;     // the list must not also scroll with it
    qreal pulled;   // after the step
    int triggered;  // so far
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"two notches of a mouse wheel beyond the top",
       {{0, 120, true, false, true, 40, 0}, {0, 120, true, false, true, 0, 1}}},
      {"touchpad pixels add up",
       {{0, 0, true, false, false, 0, 0},  // nothing moved
        {30, 90, true, false, true, 30, 0},
        {30, 90, true, false, true, 60, 0},
        {25, 75, true, false, true, 0, 1}}},
      {"not at the top the list scrolls",
       {{0, 120, false, false, false, 0, 0}, {30, 90, false, false, false, 0, 0}}},
      {"scrolling down abandons a pull",
       {{0, 120, true, false, true, 40, 0},
        {0, -120, true, false, false, 0, 0},
        {0, 120, true, false, true, 40, 0}}},
      {"coasting after the fingers left never pulls",
       {{40, 120, true, true, true, 0, 0}, {40, 120, true, true, true, 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PullToRefresh pull;
    QSignalSpy triggered(&pull, &PullToRefresh::triggered);
    for (const Step &s : c.steps) {
      EXPECT_EQ(pull.wheel(s.pixel, s.angle, s.atTop, s.momentum), s.taken);
      EXPECT_DOUBLE_EQ(pull.pulled(), s.pulled);
      EXPECT_EQ(triggered.count(), s.triggered);
    }
  }
}

TEST(PullToRefresh, DisabledWhileRefreshingAndDragNeedsTheThreshold) {
  PullToRefresh pull;
  QSignalSpy triggered(&pull, &PullToRefresh::triggered);
  pull.setEnabled(false);
  EXPECT_FALSE(pull.wheel(0, 120, true));
  EXPECT_FALSE(pull.releaseDrag(200));
  EXPECT_EQ(triggered.count(), 0);
  pull.setEnabled(true);
  EXPECT_FALSE(pull.releaseDrag(79));
  EXPECT_TRUE(pull.releaseDrag(80));
  EXPECT_EQ(triggered.count(), 1);
  pull.wheel(0, 120, true);
  EXPECT_DOUBLE_EQ(pull.progress(), 0.5);
  pull.setEnabled(false);  // a refresh started: the half pull is forgotten
  EXPECT_DOUBLE_EQ(pull.pulled(), 0);
}

TEST(ListPhase, ShownValueStaysWhileTheHolderReloadsOrFails) {
  struct Case {
    bool loading, hasValue, hasError;
    int count;
    bool spinner, failed, empty, rows, reloading, staleError;
  };
  const Case cases[] = {
      // Nothing to show yet.
      {true, false, false, 0, true, false, false, false, false, false},
      {false, false, true, 0, false, true, false, false, false, false},
      {true, false, true, 0, false, true, false, false, false, false},
      // A value.
      {false, true, false, 0, false, false, true, false, false, false},
      {false, true, false, 3, false, false, false, true, false, false},
      // Loading again: what is shown stays, with the progress line.
      {true, true, false, 3, false, false, false, true, true, false},
      {true, true, false, 0, false, false, true, false, true, false},
      // A failed reload keeps the rows and puts the error above them.
      {false, true, true, 3, false, false, false, true, false, true},
      {false, true, true, 0, false, true, false, false, false, false},
  };
  for (const Case &c : cases) {
    ListPhase phase;
    phase.setLoading(c.loading);
    phase.setHasValue(c.hasValue);
    phase.setHasError(c.hasError);
    phase.setCount(c.count);
    SCOPED_TRACE(testing::Message() << "loading " << c.loading << " value " << c.hasValue
                                    << " error " << c.hasError << " count " << c.count);
    EXPECT_EQ(phase.spinner(), c.spinner);
    EXPECT_EQ(phase.failed(), c.failed);
    EXPECT_EQ(phase.empty(), c.empty);
    EXPECT_EQ(phase.rows(), c.rows);
    EXPECT_EQ(phase.reloading(), c.reloading);
    EXPECT_EQ(phase.staleError(), c.staleError);
    EXPECT_EQ(int(phase.spinner()) + phase.failed() + phase.empty() + phase.rows(), 1);
  }
}

using ListElementsTest = QmlFixture;

const char *const kList = R"(
HvRefreshableList {
    width: 300; height: 300
    model: 50
    delegate: Rectangle { width: 300; height: 40; color: "#222" }
})";

void wheel(QQuickWindow *window, QPoint angle, QPoint pixel = {},
           Qt::ScrollPhase phase = Qt::NoScrollPhase) {
  const QPointF at(150, 150);
  QWheelEvent event(at, window->mapToGlobal(at.toPoint()), pixel, angle, Qt::NoButton,
                    Qt::NoModifier, phase, false);
  QCoreApplication::sendEvent(window, &event);
  QCoreApplication::processEvents();
}

TEST_F(ListElementsTest, WheelBeyondTheTopAsksForARefreshOnce) {
  QQuickItem *list = show(QString::fromLatin1(kList));
  ASSERT_TRUE(list);
  QSignalSpy asked(list, SIGNAL(refreshRequested()));
  wheel(window.get(), {0, 120});
  EXPECT_EQ(asked.count(), 0);
  EXPECT_GT(list->property("pullProgress").toReal(), 0);
  wheel(window.get(), {0, 120});
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(list->property("contentY").toReal(), list->property("originY").toReal());

  // A touchpad pull that stops short springs back when the fingers leave.
  wheel(window.get(), {0, 60}, {0, 20}, Qt::ScrollUpdate);
  EXPECT_GT(list->property("pullProgress").toReal(), 0);
  wheel(window.get(), {}, {}, Qt::ScrollEnd);
  EXPECT_EQ(list->property("pullProgress").toReal(), 0);
  EXPECT_EQ(asked.count(), 1);

  // Away from the top the wheel scrolls the list and pulls nothing.
  list->setProperty("contentY", 400);
  wheel(window.get(), {0, 120});
  wheel(window.get(), {0, 120});
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(list->property("pullProgress").toReal(), 0);
}

TEST_F(ListElementsTest, IndicatorsFollowRefreshingAndReloading) {
  QQuickItem *list = show(QString::fromLatin1(kList));
  ASSERT_TRUE(list);
  auto shownNamed = [&](const char *name) {
    auto *item = list->findChild<QQuickItem *>(QLatin1String(name));
    return item && item->isVisible();
  };
  EXPECT_FALSE(shownNamed("reloadLine"));
  EXPECT_FALSE(shownNamed("pullIndicator"));
  list->setProperty("reloading", true);
  EXPECT_TRUE(shownNamed("reloadLine"));
  list->setProperty("refreshing", true);
  EXPECT_TRUE(shownNamed("pullIndicator"));
  EXPECT_FALSE(shownNamed("reloadLine"));  // one indicator at a time
  // No second refresh is asked for while one runs.
  QSignalSpy asked(list, SIGNAL(refreshRequested()));
  wheel(window.get(), {0, 120});
  wheel(window.get(), {0, 120});
  wheel(window.get(), {0, 120});
  EXPECT_EQ(asked.count(), 0);
}

TEST_F(ListElementsTest, SnackBarShowsPlainTextAboveTheBottomCentre) {
  window->resize(480, 360);
  QQuickItem *holder = show(QStringLiteral(
      "Item { width: 480; height: 360; property alias bar: bar; HvSnackBar { id: bar } }"));
  ASSERT_TRUE(holder);
  auto *bar = holder->property("bar").value<QObject *>();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->property("duration").toInt(), 4000);
  QMetaObject::invokeMethod(bar, "show", Q_ARG(QVariant, QStringLiteral("<b>Нет прав.</b>")));
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar->property("visible").toBool());
  auto *text = bar->property("contentItem").value<QQuickItem *>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("<b>Нет прав.</b>"));
  EXPECT_EQ(text->property("textFormat").toInt(), 0);
  const qreal x = bar->property("x").toReal();
  const qreal w = bar->property("width").toReal();
  EXPECT_NEAR(x + w / 2, 240, 1);
  EXPECT_GT(bar->property("y").toReal(), 360 / 2);
  QMetaObject::invokeMethod(bar, "show", Q_ARG(QVariant, QStringLiteral("Второй")));
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("Второй"));
}

}  // namespace
}  // namespace hv::test
