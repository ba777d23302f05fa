// The skin on a screen with two device pixels per pixel: the window, its
// picture and its skinned buttons are drawn from the skin's @2x drawings,
// pixel for pixel, not from the plain bitmaps enlarged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "app/KORUDownloadDlg.h"
#include "tests/app/WindowFixture.h"
#include "ui/CxSkinButton.h"

namespace {

struct SharpCase {
    const char* name;
    int control;       // 0: the window itself
    int skin;          // the skin bitmap under the compared area
    int disabledSkin;  // a button's while it is disabled (0: the same)
    QRect area;        // in the control, in pixels
    QPoint from;       // the area's place in the bitmap
};

void PrintTo(const SharpCase& c, std::ostream* os) {
    *os << c.name;
}

class SharpSkinTest : public app_testing::WindowFixture,
                      public ::testing::WithParamInterface<SharpCase> {};

QImage Rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

TEST_P(SharpSkinTest, DrawsTheDoubleSizeDrawing) {
    const SharpCase& c = GetParam();
    StartWindow();
    QWidget* widget = c.control == 0 ? static_cast<QWidget*>(window_.get()) : Control(c.control);
    ASSERT_NE(widget, nullptr);
    ASSERT_DOUBLE_EQ(widget->devicePixelRatioF(), 2.0);

    const QImage shown = Rgb(widget->grab().toImage());
    ASSERT_EQ(shown.size(), widget->size() * 2);
    // A button shows its disabled face while the version check runs.
    auto* button = qobject_cast<ui::CxSkinButton*>(widget);
    const bool disabled =
        button != nullptr && button->lastFace() == ui::CxSkinButton::Face::kDisabled;
    const int skin = disabled && c.disabledSkin != 0 ? c.disabledSkin : c.skin;
    const QImage sharp(QStringLiteral(":/skin/%1@2x.png").arg(skin));
    ASSERT_FALSE(sharp.isNull());
    const QRect device(c.area.topLeft() * 2, c.area.size() * 2);
    const QImage expected = Rgb(sharp).copy(QRect(c.from * 2, device.size()));
    const QImage got = shown.copy(device);
    int differing = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            differing += got.pixel(x, y) != expected.pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "of " << got.width() * got.height() << " device pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Skin, SharpSkinTest,
    ::testing::Values(
        // The recommended-system card beside the picture: background only.
        SharpCase{"Background", 0, 150, 0, QRect(531, 116, 98, 184), QPoint(531, 116)},
        SharpCase{"Picture", CDemo_QxDownloadDlg::kPicture, 218, 0, QRect(0, 0, 488, 189),
                  QPoint(0, 0)},
        // Inside the rounded corners, which the button's shape cuts.
        SharpCase{"StartButton", CDemo_QxDownloadDlg::kStartButton, 165, 213, QRect(6, 3, 71, 16),
                  QPoint(6, 3)},
        SharpCase{"CloseButton", CDemo_QxDownloadDlg::kCloseButton, 163, 0, QRect(0, 0, 23, 23),
                  QPoint(0, 0)}),
    [](const ::testing::TestParamInfo<SharpCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Two device pixels per pixel, off any real display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
