// A screenshot of the whole workout page on the X display while the
// simulated trainer rides.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QToolButton>
#include <cstdlib>

#include "pages/workout_ride/tests/workout_trainer_fixture.h"
#include "pages/workout_ride/workout_display.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn {
namespace {

// Matches the display's background colour from TqtnWorkoutDisplay's constructor (bytes 18, 20,
// 24), allowing 1 either way per channel.
bool IsBackground(QRgb aPixel) {
  return std::abs(qRed(aPixel) - 18) <= 1 && std::abs(qGreen(aPixel) - 20) <= 1 && std::abs(qBlue(aPixel) - 24) <= 1;
}

// The need check runs before the fixture's own SetUp, so without an X display the page and the
// simulated trainer are never built.
class WorkoutWindowTest : public test::WorkoutTrainerFixture {
 protected:
  void SetUp() override {
    ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
    WorkoutTrainerFixture::SetUp();
  }
};

TEST_F(WorkoutWindowTest, ScreenshotWhileRiding) {
  UseThreeSteps();
  fPage->show();
  RideFor(2);
  fPage->spbRide->click();
  RideUntil(20);
  // Lets pending paint events run so the grab shows the latest frame.
  QApplication::processEvents();
  const QImage shot = fPage->grab().toImage();
  qtnKeepScreenshot(shot, "workout_ride.png");
  TqtnWorkoutDisplay* display = fPage->Display();
  // Maps a point in the display's logical coordinates to an image pixel. For example, with ratio
  // 2, origin (10, 50) and point (1, 1), it reads pixel (22, 102).
  const QPoint origin = display->mapTo(fPage.get(), QPoint(0, 0));
  const double ratio = shot.devicePixelRatio();
  auto pixel = [&](float aX, float aY) {
    return shot.pixel(static_cast<int>((origin.x() + aX) * ratio), static_cast<int>((origin.y() + aY) * ratio));
  };
  const float w = static_cast<float>(display->width());
  const float h = static_cast<float>(display->height());
  // Checks the four corners, inset by 1 px on the left and top and by 2 px on the right and
  // bottom, so each point stays inside the display.
  for (auto [x, y] : {std::pair{1.0f, 1.0f}, std::pair{w - 2, 1.0f}, std::pair{1.0f, h - 2}, std::pair{w - 2, h - 2}})
    EXPECT_TRUE(IsBackground(pixel(x, y))) << x << "," << y;

  const auto& l = display->Layout();
  // The profile's blue fill under the last step (300 W), right of the cursor.
  const float yFill = l.Plot.Bottom - 280.0f / l.PowerScale * l.Plot.Height();
  const QRgb fill = pixel(l.Plot.Left + l.ProfileWidth * 0.9f, yFill);
  EXPECT_GT(qBlue(fill), qRed(fill) + 60);
  EXPECT_GT(qBlue(fill), qGreen(fill));
  // The green power trace left of the cursor (20 s of 45 s).
  const float cursor = l.Plot.Left + 20.0f / 45.0f * l.ProfileWidth;
  int green = 0;
  // Scans every fourth column from 20 px in to 5 px before the cursor. Each column counts at most
  // once, at its first green pixel.
  for (float x = l.Plot.Left + 20; x < cursor - 5; x += 4)
    for (float y = l.Plot.Top; y < l.Plot.Bottom; y += 1) {
      const QRgb p = pixel(x, y);
      if (qGreen(p) > 150 && qRed(p) < 120 && qBlue(p) < 120) {
        ++green;
        break;
      }
    }
  EXPECT_GT(green, 10);
  fPage->hide();
}

}  // namespace
}  // namespace qtn
