/*
 * Tests the range slider through its setters, geometry queries, the free thumb-point function,
 * mouse and key input and its rendered pixels. The fixture wires every event callback of one
 * slider to append a text line to a shared log, so a test can compare the exact order of
 * notifications. Table-driven tests instead build a fresh slider for each case, so no position or
 * log carries over from one row to the next. The drag tests call Show first so that mouse events
 * reach an exposed window, while the pixel tests grab the widget offscreen and check colours
 * against the ruler and thumb rectangles the slider itself reports.
 */
#include "pages/widgets/range_slider.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yrn {
namespace {

using Log = std::vector<std::string>;

// A slider whose every event writes one line into a log.
class RangeSlider : public ::testing::Test {
 protected:
  // Each lambda captures this, so the log lives exactly as long as the fixture's slider; only the
  // plain drag test counts the "fast" lines.
  RangeSlider() {
    fSlider.OnBeforeChange = [this](TvpRangeSlider&) { fLog.push_back("before"); };
    fSlider.OnChange = [this](TvpRangeSlider&) { fLog.push_back("change"); };
    fSlider.OnChangeFast = [this](TvpRangeSlider&) { fLog.push_back("fast"); };
    fSlider.OnMinChange = [this](TvpRangeSlider&, int v) { fLog.push_back("min " + std::to_string(v)); };
    fSlider.OnMaxChange = [this](TvpRangeSlider&, int v) { fLog.push_back("max " + std::to_string(v)); };
    fSlider.OnMinPosChange = [this](TvpRangeSlider&, int v) {
      fLog.push_back("minpos " + std::to_string(v));
    };
    fSlider.OnMaxPosChange = [this](TvpRangeSlider&, int v) {
      fLog.push_back("maxpos " + std::to_string(v));
    };
  }
  // ASSERT_TRUE in a void helper only returns from the helper, so a window that never shows still
  // lets the calling test run on and fail there.
  void Show() {
    fSlider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fSlider));
  }
  // The centre of a thumb, and the pixel of a value along the ruler.
  QPoint ThumbCentre(bool aMaximum) const { return fSlider.ThumbRect(aMaximum).center(); }

  // Default-constructed; the Defaults test pins the starting size, range and positions every other
  // fixture test begins from.
  TvpRangeSlider fSlider;
  Log fLog;
};

TEST_F(RangeSlider, Defaults) {
  EXPECT_EQ(fSlider.width(), 200);
  EXPECT_EQ(fSlider.height(), 32);
  EXPECT_EQ(fSlider.Min(), 0);
  EXPECT_EQ(fSlider.Max(), 10);
  EXPECT_EQ(fSlider.MinPosition(), 0);
  EXPECT_EQ(fSlider.MaxPosition(), 10);
  EXPECT_EQ(fSlider.RulerColor(), QColor(255, 165, 0));
  EXPECT_TRUE(fSlider.TickVisible());
  EXPECT_EQ(fSlider.focusPolicy(), Qt::StrongFocus);
  // Thumbs 10 pixels wide: 200 - 2 x 10 - 6.
  EXPECT_EQ(fSlider.RullerLength(), 174);
  // The ruler starts at 13, the 10-pixel thumb plus half of the 6-pixel margin, leaving 13 pixels
  // on the right as well.
  EXPECT_EQ(fSlider.RullerRect(), QRect(13, 6, 174, 11));
}

// Each case lists the callback lines in the order they must arrive: a clamped setter reports
// "before", then the clamped value, then "change".
TEST_F(RangeSlider, SettersClampAndReportInOrder) {
  struct Case {
    const char* Name;
    std::function<void(TvpRangeSlider&)> Act;
    int WantMinPos, WantMaxPos;
    Log WantLog;
  };
  const Case cases[] = {
      {"Min 5 clamps the minimum position", [](TvpRangeSlider& s) { s.SetMin(5); }, 5, 10,
       {"before", "min 5", "change"}},
      {"Max 4 clamps the maximum position", [](TvpRangeSlider& s) { s.SetMax(4); }, 0, 4,
       {"before", "max 4", "change"}},
      {"MinPosition beyond MaxPosition", [](TvpRangeSlider& s) {
         // The direct setter logs only "before"; SetMinPosition(12) then clamps to MaxPosition 8,
         // so its own "before" is followed by "minpos 8", not 12.
         s.SetMaxPositionDirect(8);
         s.SetMinPosition(12);
       }, 8, 8, {"before", "before", "minpos 8", "change"}},
      {"MaxPosition below MinPosition", [](TvpRangeSlider& s) {
         s.SetMinPositionDirect(2);
         s.SetMaxPosition(-3);
       }, 2, 2, {"before", "before", "maxpos 2", "change"}},
      {"an equal position is ignored", [](TvpRangeSlider& s) { s.SetMinPosition(0); }, 0, 10, {}},
      {"direct setters only warn before", [](TvpRangeSlider& s) { s.SetMaxPositionDirect(7); }, 0, 7,
       {"before"}},
      {"a negative frequency is ignored", [](TvpRangeSlider& s) { s.SetFrequency(-1); }, 0, 10, {}},
      {"an update only stores", [](TvpRangeSlider& s) {
         // Inside BeginUpdate and EndUpdate no callback fires, not even at EndUpdate; raising Max
         // to 20 still leaves MaxPosition at 10.
         s.BeginUpdate();
         s.SetMinPosition(3);
         s.SetMax(20);
         s.EndUpdate();
       }, 3, 10, {}},
  };
  // The lambdas capture the local log by reference, and both it and the slider are rebuilt per
  // case, so each expected log starts empty.
  for (const Case& c : cases) {
    TvpRangeSlider slider;
    Log log;
    slider.OnBeforeChange = [&](TvpRangeSlider&) { log.push_back("before"); };
    slider.OnChange = [&](TvpRangeSlider&) { log.push_back("change"); };
    slider.OnMinChange = [&](TvpRangeSlider&, int v) { log.push_back("min " + std::to_string(v)); };
    slider.OnMaxChange = [&](TvpRangeSlider&, int v) { log.push_back("max " + std::to_string(v)); };
    slider.OnMinPosChange = [&](TvpRangeSlider&, int v) { log.push_back("minpos " + std::to_string(v)); };
    slider.OnMaxPosChange = [&](TvpRangeSlider&, int v) { log.push_back("maxpos " + std::to_string(v)); };
    c.Act(slider);
    EXPECT_EQ(slider.MinPosition(), c.WantMinPos) << c.Name;
    EXPECT_EQ(slider.MaxPosition(), c.WantMaxPos) << c.Name;
    EXPECT_EQ(log, c.WantLog) << c.Name;
  }
}

// A rejected Min or Max throws EvpRangeSlider with the text shown and leaves the 0 to 10 range
// untouched.
TEST_F(RangeSlider, RangeChecksRaiseAndKeepTheOldValue) {
  struct Case {
    std::function<void(TvpRangeSlider&)> Act;
    const char* Text;
  };
  const Case cases[] = {
      {[](TvpRangeSlider& s) { s.SetMax(0); }, "Max <= Min"},
      {[](TvpRangeSlider& s) { s.SetMax(-5); }, "Max <= Min"},
      {[](TvpRangeSlider& s) { s.SetMin(10); }, "Min >= Max"},
      {[](TvpRangeSlider& s) {
         // The range check is not deferred by an update: SetMin(11) against Max 10 throws at once.
         s.BeginUpdate();
         s.SetMin(11);
       }, "Min >= Max"},
  };
  for (const Case& c : cases) {
    TvpRangeSlider slider;
    // ADD_FAILURE rather than FAIL records a missing exception but keeps the loop going, so the
    // remaining cases and the Min/Max checks still run.
    try {
      c.Act(slider);
      ADD_FAILURE() << "no exception for " << c.Text;
    } catch (const EvpRangeSlider& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
    EXPECT_EQ(slider.Min(), 0);
    EXPECT_EQ(slider.Max(), 10);
  }
}

// Each expected array is a hot spot followed by the polygon's vertices, at scale 1.
TEST(RangeSliderThumbs, PointsPerStyleOrientationAndTickSide) {
  using P = std::vector<QPoint>;
  struct Case {
    TvpThumbStyle Style;
    TvpOrientation Orientation;
    TvpTickStyle Ticks;
    bool Maximum;
    TvpPointsArray Want;
  };
  const auto H = TvpOrientation::rsHorizontal;
  const auto V = TvpOrientation::rsVertical;
  const auto BR = TvpTickStyle::rsBottomRight;
  const auto TL = TvpTickStyle::rsTopLeft;
  const Case cases[] = {
      {TvpThumbStyle::rsStandard, H, BR, false, {{3, 3}, P{{0, 0}, {3, 0}, {3, 7}, {0, 4}}}},
      {TvpThumbStyle::rsStandard, H, BR, true, {{0, 3}, P{{3, 4}, {0, 7}, {0, 0}, {3, 0}}}},
      {TvpThumbStyle::rsTriangle, V, TL, false, {{3, 3}, P{{6, 3}, {0, 3}, {3, 0}}}},
      {TvpThumbStyle::rsCorner, H, TL, false, {{6, 3}, P{{6, 0}, {6, 6}, {0, 6}}}},
      {TvpThumbStyle::rsArrow, V, BR, true,
       {{4, 0}, P{{3, 7}, {3, 4}, {0, 4}, {4, 0}, {8, 4}, {5, 4}, {5, 7}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vpThumbPoints(c.Style, c.Orientation, c.Ticks, c.Maximum, 1), c.Want)
        << int(c.Style) << " " << int(c.Orientation) << " " << int(c.Ticks) << " " << c.Maximum;
  }
  // The slider scales its thumbs by 3.
  TvpRangeSlider slider;
  // At scale 3 every coordinate of the standard minimum thumb triples: hot spot (3, 3) becomes (9,
  // 9) and (3, 7) becomes (9, 21).
  EXPECT_EQ(slider.ThumbPoints(false),
            (TvpPointsArray{{9, 9}, P{{0, 0}, {9, 0}, {9, 21}, {0, 12}}}));
  // Switching orientation swaps the default 200 x 32 size to 32 x 200.
  slider.SetOrientation(TvpOrientation::rsVertical);
  EXPECT_EQ(slider.width(), 32);
  EXPECT_EQ(slider.height(), 200);
  EXPECT_EQ(slider.minimumSize(), QSize(10, 50));
}

TEST(RangeSliderTicks, TenThousandOnThreeHundredPixels) {
  TvpRangeSlider slider;
  // The width is chosen so that, after two 10-pixel thumbs and the 6-pixel margin, exactly 300
  // pixels remain for the ruler.
  slider.resize(2 * 10 + 300 + 6, 32);
  slider.SetMax(10000);
  EXPECT_EQ(slider.RullerLength(), 300);
  EXPECT_EQ(slider.TickStep(), 200);  // 300 x 200 div 10000 = 6 pixels
  EXPECT_EQ(TvpRangeSlider::MajorInterval(slider.TickStep()), 1000);
  const std::vector<std::int32_t> ticks = slider.TickValues();
  // Steps of 200 from 0 give 50 values ending at 9800; the maximum 10000 itself is not listed.
  ASSERT_EQ(ticks.size(), 50u);
  EXPECT_EQ(ticks.front(), 0);
  EXPECT_EQ(ticks.back(), 9800);
  // An explicit frequency replaces the computed step, and hiding the ticks empties the list
  // whatever the step.
  slider.SetFrequency(2500);
  EXPECT_EQ(slider.TickStep(), 2500);
  slider.SetTickVisible(false);
  EXPECT_TRUE(slider.TickValues().empty());
}

TEST(RangeSliderTicks, RulerLengthFromTheCallbackSizesTheSlider) {
  TvpRangeSlider slider;
  slider.OnGetRullerLength = [](TvpRangeSlider&, std::int32_t& aLength) { aLength = 12; };
  // The callback's 12 gives a ruler of 30 pixels, and the width then follows the same
  // thumbs-plus-margin rule as in the ticks test.
  slider.MeasureRuller();
  EXPECT_EQ(slider.RullerLength(), 30);
  EXPECT_EQ(slider.width(), 2 * 10 + 30 + 6);
}

TEST(RangeSliderRounding, HalvesGoToTheEvenNeighbour) {
  TvpRangeSlider slider;
  slider.resize(2 * 10 + 50 + 6, 32);  // a ruler of 50 pixels
  slider.SetMax(100);                  // 0.5 pixels per step
  EXPECT_EQ(slider.ValueToPix(1), 0);  // 0.5 -> 0
  EXPECT_EQ(slider.ValueToPix(3), 2);  // 1.5 -> 2
  EXPECT_EQ(slider.ValueToPix(5), 2);  // 2.5 -> 2
  // Back from pixels, 3 / 0.5 gives value 6.
  EXPECT_EQ(slider.PixToValue(3), 6);
}

TEST_F(RangeSlider, ShiftDragKeepsTheSpanUntilAnEndWouldLeaveTheRange) {
  Show();
  fSlider.SetMinPositionDirect(2);
  fSlider.SetMaxPositionDirect(5);
  fLog.clear();
  const QPoint start = ThumbCentre(false);
  // Only used for the release point; the moves below use the exact 17.4.
  const int step = 174 / 10;  // pixels per value, rounded down: 17.4
  QTest::mousePress(&fSlider, Qt::LeftButton, Qt::NoModifier, start);
  // Every move is measured from the press point, not from the last move, so the argument is the
  // total shift in values.
  auto moveTo = [&](int aValues) {
    const QPoint to(start.x() + static_cast<int>(aValues * 17.4), start.y());
    QTest::mouseEvent(QTest::MouseMove, &fSlider, Qt::NoButton, Qt::ShiftModifier, to);
  };
  moveTo(3);
  EXPECT_EQ(fSlider.MinPosition(), 5);
  EXPECT_EQ(fSlider.MaxPosition(), 8);
  // With the span of 3 kept, 2 + 7 would put the maximum at 12, so both thumbs stay where the last
  // legal move left them.
  moveTo(7);  // the maximum would be 12
  EXPECT_EQ(fSlider.MinPosition(), 5);
  EXPECT_EQ(fSlider.MaxPosition(), 8);
  moveTo(5);
  EXPECT_EQ(fSlider.MinPosition(), 7);
  EXPECT_EQ(fSlider.MaxPosition(), 10);
  moveTo(-3);  // the minimum would be -1
  EXPECT_EQ(fSlider.MinPosition(), 7);
  moveTo(-2);
  EXPECT_EQ(fSlider.MinPosition(), 0);
  EXPECT_EQ(fSlider.MaxPosition(), 3);
  EXPECT_EQ(std::count(fLog.begin(), fLog.end(), "change"), 0);  // not during the drag
  // Releasing is what fires the single "change" for the whole drag.
  QTest::mouseRelease(&fSlider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(start.x() - 3 * step, start.y()));
  EXPECT_EQ(std::count(fLog.begin(), fLog.end(), "change"), 1);
  EXPECT_TRUE(fSlider.ChangeByMouseUp());
}

TEST_F(RangeSlider, PlainDragMovesOneThumbAndADragBackFiresNoChange) {
  Show();
  const QPoint start = ThumbCentre(true);
  QTest::mousePress(&fSlider, Qt::LeftButton, Qt::NoModifier, start);
  // 52 pixels is 3 x 17.4 rounded down, so the maximum thumb drops from 10 to 7 while the minimum
  // stays put.
  QTest::mouseMove(&fSlider, QPoint(start.x() - 52, start.y()));  // 3 values
  EXPECT_EQ(fSlider.MaxPosition(), 7);
  EXPECT_EQ(fSlider.MinPosition(), 0);
  // Ending where it started leaves no net change, so no "change" fires, though each of the two
  // moves fired one "fast".
  QTest::mouseMove(&fSlider, start);
  QTest::mouseRelease(&fSlider, Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_EQ(fSlider.MaxPosition(), 10);
  EXPECT_EQ(std::count(fLog.begin(), fLog.end(), "change"), 0);
  EXPECT_EQ(std::count(fLog.begin(), fLog.end(), "fast"), 2);
  // A setter after that drag reports its change again.
  fSlider.SetMinPosition(1);
  EXPECT_EQ(fLog.back(), "change");
}

TEST_F(RangeSlider, ArrowKeys) {
  struct Case {
    TvpOrientation Orientation;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int WantMin, WantMax;
  };
  const auto H = TvpOrientation::rsHorizontal;
  const auto V = TvpOrientation::rsVertical;
  // From 3..6: a plain arrow moves the minimum, Ctrl moves the maximum and Shift moves both; on a
  // vertical slider Up lowers the values and Down raises them.
  const Case cases[] = {
      {H, Qt::Key_Right, Qt::NoModifier, 4, 6},   {H, Qt::Key_Left, Qt::NoModifier, 2, 6},
      {H, Qt::Key_Left, Qt::ControlModifier, 3, 5}, {H, Qt::Key_Right, Qt::ShiftModifier, 4, 7},
      {V, Qt::Key_Up, Qt::NoModifier, 2, 6},      {V, Qt::Key_Down, Qt::NoModifier, 4, 6},
      {V, Qt::Key_Up, Qt::ShiftModifier, 2, 5},
  };
  for (const Case& c : cases) {
    TvpRangeSlider slider;
    slider.SetOrientation(c.Orientation);
    slider.SetMinPositionDirect(3);
    slider.SetMaxPositionDirect(6);
    int changes = 0;
    slider.OnChange = [&](TvpRangeSlider&) { ++changes; };
    QTest::keyClick(&slider, c.Key, c.Modifiers);
    EXPECT_EQ(slider.MinPosition(), c.WantMin) << c.Key << " " << int(c.Orientation);
    EXPECT_EQ(slider.MaxPosition(), c.WantMax) << c.Key << " " << int(c.Orientation);
    EXPECT_GE(changes, 1);
  }
  TvpRangeSlider edge;
  edge.SetMaxPositionDirect(4);
  // Shifting both thumbs would move the minimum to -1, so neither thumb moves.
  QTest::keyClick(&edge, Qt::Key_Left, Qt::ShiftModifier);  // the minimum would leave the range
  EXPECT_EQ(edge.MinPosition(), 0);
  EXPECT_EQ(edge.MaxPosition(), 4);
}

TEST_F(RangeSlider, OverriddenRulerPaintsItsColourWhereTheRulerIs) {
  fSlider.SetOverrideRulerColor(true);
  fSlider.SetTickVisible(false);
  // grab renders without showing the window, so no Show is needed for pixel checks.
  const QImage image = fSlider.grab().toImage();
  const QRect ruler = fSlider.RullerRect();
  EXPECT_EQ(image.pixel(ruler.center()), qRgb(255, 165, 0));
  EXPECT_EQ(image.pixel(ruler.left() + 60, ruler.top()), qRgb(255, 165, 0));
  // One row above the ruler is no longer the ruler colour, so the fill stops exactly at the
  // reported rectangle.
  EXPECT_NE(image.pixel(ruler.left() + 60, ruler.top() - 1), qRgb(255, 165, 0));
}

TEST_F(RangeSlider, ThumbsAreBevelledPolygonsInPaletteColours) {
  fSlider.SetMinPositionDirect(3);
  const QImage image = fSlider.grab().toImage();
  const QPoint corner = fSlider.ThumbRect(false).topLeft();
  // The standard minimum thumb: (0, 0), (9, 0), (9, 21), (0, 12).
  EXPECT_EQ(fSlider.ThumbRect(false).size(), QSize(10, 22));
  const QPalette& palette = fSlider.palette();
  // Inside the thumb is the Button colour, its top edge Light and its lower right edge Shadow.
  EXPECT_EQ(image.pixel(corner + QPoint(4, 6)), palette.color(QPalette::Button).rgb());
  EXPECT_EQ(image.pixel(corner + QPoint(4, 0)), palette.color(QPalette::Light).rgb());
  EXPECT_EQ(image.pixel(corner + QPoint(8, 10)), palette.color(QPalette::Shadow).rgb());
  // Its hot spot (9, 9) sits on the ruler's centre line, one pixel before
  // the value.
  const QRect ruler = fSlider.RullerRect();
  // The ruler is 11 pixels high, and 11 / 2 is 5 in integer arithmetic, so the hot spot sits 5
  // rows below the ruler's top.
  EXPECT_EQ(corner + QPoint(9, 9),
            QPoint(ruler.left() + fSlider.ValueToPix(3) - 1, ruler.top() + 11 / 2));
}

}  // namespace
}  // namespace yrn
