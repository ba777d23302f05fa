// The main window on scaled desktops: the scale it is shown at, and the real
// program on a real X display of a given size at a given scale factor.
#include <gtest/gtest.h>

#include <QProcess>

#include "app/ScreenFit.h"
#include "tests/support/TestSandbox.h"
#include "tests/support/TrayDisplay.h"

namespace {

using testing_support::TrayDisplay;
using testing_support::WaitFor;

struct ScaleCase {
    const char* name;
    QSize available;  // device pixels
    double ratio;
    double scale;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class FittingScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(FittingScaleTest, IsTheLargestQuarterStepAtWhichTheWindowFits) {
    const ScaleCase& c = GetParam();
    EXPECT_DOUBLE_EQ(app::FittingScale(app::kMainWindowSize, c.available, c.ratio), c.scale);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FittingScaleTest,
    ::testing::Values(
        // 1310 × 902 is wider and taller than the screen; 1.75 gives 1147 × 790.
        ScaleCase{"Double_1280x800", QSize(1280, 800), 2.0, 1.75},
        ScaleCase{"Double_2560x1600", QSize(2560, 1600), 2.0, 2.0},
        ScaleCase{"OneAndAHalf_1280x800", QSize(1280, 800), 1.5, 1.5},
        ScaleCase{"OneAndAHalf_1280x720_panel", QSize(1280, 672), 1.5, 1.25},
        ScaleCase{"ExactFitAtDouble", QSize(1310, 902), 2.0, 2.0},
        ScaleCase{"OnePixelShortAtDouble", QSize(1310, 901), 2.0, 1.75},
        // Nothing above 1 fits: the plain window, even if it reaches past the edge.
        ScaleCase{"Double_800x600", QSize(800, 600), 2.0, 1.0},
        ScaleCase{"Double_640x480", QSize(640, 480), 2.0, 1.0},
        ScaleCase{"Plain_640x480", QSize(640, 480), 1.0, 1.0},
        ScaleCase{"OddRatio_1280x800", QSize(1280, 800), 2.6, 1.75}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

struct ScreenCase {
    const char* name;
    QSize screen;
    const char* scaleFactor;  // QT_SCALE_FACTOR
    QSize window;             // on the screen, in device pixels
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramOnScreen : public ::testing::TestWithParam<ScreenCase> {
protected:
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(10000);
        }
    }
    testing_support::TestSandbox sandbox_;
    QProcess program_;
};

TEST_P(ProgramOnScreen, ShowsTheWholeWindowOnTheScreen) {
    if (!TrayDisplay::MissingTools().isEmpty()) {
        GTEST_SKIP() << "missing: " << TrayDisplay::MissingTools().join(u' ').toStdString();
    }
    const ScreenCase& c = GetParam();
    TrayDisplay display(c.screen);
    ASSERT_TRUE(display.ready()) << display.error();
    QProcessEnvironment env = display.Apply(sandbox_.Environment());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scaleFactor));
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(testing_support::BuildBinary("ReVudovizazo"));
    ASSERT_TRUE(program_.waitForStarted());

    // The main window: the program's one window larger than a tray icon. A
    // loaded machine takes a while to start a display, a tray and a program.
    QRect shown;
    EXPECT_TRUE(WaitFor(
        [&]() {
            for (const TrayDisplay::Window& w :
                 display.VisibleWindows(QStringLiteral("ReVudovizazo"))) {
                if (w.geometry.width() > 100) {
                    shown = w.geometry;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(60)))
        << program_.readAll().toStdString();
    EXPECT_EQ(shown.size(), c.window);
    EXPECT_TRUE(QRect(QPoint(0, 0), c.screen).contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ProgramOnScreen,
    ::testing::Values(ScreenCase{"Plain_1280x800", QSize(1280, 800), "1", QSize(655, 451)},
                      ScreenCase{"Double_2560x1600", QSize(2560, 1600), "2", QSize(1310, 902)},
                      ScreenCase{"Double_1280x800", QSize(1280, 800), "2", QSize(1146, 789)},
                      ScreenCase{"OneAndAHalf_1280x800", QSize(1280, 800), "1.5", QSize(983, 677)}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}  // namespace
