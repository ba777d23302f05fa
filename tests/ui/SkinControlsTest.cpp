// The skinned controls, driven with real mouse and key events on the
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

#include "tests/support/GuiTestEnvironment.h"
#include "ui/CProgressCtrlST.h"
#include "ui/CSkinEdit.h"
#include "ui/CxSkinButton.h"
#include "ui/SkinImages.h"

namespace {

// Test images, registered under numbers the program does not use.
enum : int { kRed = 901, kGreen = 902, kBlue = 903, kGrey = 904, kRingMask = 905, kYellow = 906 };
// The parent's background colour, so a grabbed pixel in this colour means the button painted
// nothing there.
const QRgb kParentColour = qRgb(10, 20, 30);

// Format_RGB32 keeps alpha at 0xff, so pixels compare directly with qRgb values.
QImage Solid(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// White three-pixel frame around a black body.
QImage RingMask(QSize size) {
    // White is the colour that RegionWithoutColour cuts away. A 40x20 mask therefore keeps a 34x14
    // body at (3, 3), which the mask test checks.
    QImage mask = Solid(size, qRgb(255, 255, 255));
    QPainter p(&mask);
    p.fillRect(QRect(QPoint(3, 3), size - QSize(6, 6)), Qt::black);
    return mask;
}

// sendEvent delivers the event synchronously and straight to the widget, so hover, press and drag
// states change without a window system.
void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

class SkinButtonTest : public ::testing::Test {
protected:
    // Registers fresh test images before each test, so a test that replaces one does not affect
    // the next. The button is 40x20 at (10, 10), the same size as the images, and the parent fills
    // with kParentColour.
    void SetUp() override {
        const QSize size(40, 20);
        ui::ReplaceSkinImage(kRed, Solid(size, qRgb(255, 0, 0)));
        ui::ReplaceSkinImage(kGreen, Solid(size, qRgb(0, 255, 0)));
        ui::ReplaceSkinImage(kBlue, Solid(size, qRgb(0, 0, 255)));
        ui::ReplaceSkinImage(kGrey, Solid(size, qRgb(90, 90, 90)));
        ui::ReplaceSkinImage(kYellow, Solid(size, qRgb(255, 255, 0)));
        ui::ReplaceSkinImage(kRingMask, RingMask(size));
        parent_ = std::make_unique<QWidget>();
        parent_->setAutoFillBackground(true);
        QPalette p = parent_->palette();
        p.setColor(QPalette::Window, QColor(kParentColour));
        parent_->setPalette(p);
        parent_->resize(100, 60);
        button_ = new ui::CxSkinButton(parent_.get());
        button_->setGeometry(10, 10, 40, 20);
        parent_->show();
    }

    // The colour the window shows at `pos` of the button.
    QRgb Shown(QPoint pos) {
        QImage shot = parent_->grab().toImage();
        return shot.pixel(button_->geometry().topLeft() + pos) | 0xff000000u;
    }

    std::unique_ptr<QWidget> parent_;
    ui::CxSkinButton* button_ = nullptr;
};

TEST_F(SkinButtonTest, HoverPressAndDragOffShowTheirImages) {
    // Judged by the images shown below, the arguments are normal (red), down (blue), over (green)
    // and disabled (grey), with the sixth taking a mask in the mask tests.
    button_->SetSkin(kRed, kBlue, kGreen, kGrey, 0, 0);
    const QPoint inside(20, 10), outside(80, 50);
    EXPECT_EQ(Shown(inside), qRgb(255, 0, 0));

    Send(button_, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(button_->hovering());
    EXPECT_EQ(Shown(inside), qRgb(0, 255, 0)) << "over image while hovering";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button_, &leave);
    EXPECT_FALSE(button_->hovering());
    EXPECT_EQ(Shown(inside), qRgb(255, 0, 0)) << "normal again after leaving";

    QSignalSpy clicked(button_, &QAbstractButton::clicked);
    // Moves back in first so the button is hovering again before the press.
    Send(button_, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    Send(button_, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(button_->hovering()) << "a press ends hovering";
    EXPECT_EQ(Shown(inside), qRgb(0, 0, 255)) << "down image while held";
    // Left button still held, pointer outside: the button shows the normal image but stays
    // pressed, and coming back shows the down image again.
    Send(button_, QEvent::MouseMove, outside, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Shown(inside), qRgb(255, 0, 0)) << "dragged off: normal image";
    Send(button_, QEvent::MouseMove, inside, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Shown(inside), qRgb(0, 0, 255)) << "back on: down image";
    Send(button_, QEvent::MouseMove, outside, Qt::NoButton, Qt::LeftButton);
    // The release happens outside the button, so clicked must not fire.
    Send(button_, QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicked.count(), 0) << "released off the button: no click";
}

// An expected value of 0 means the palette's button colour. Since qRgb always sets alpha 0xff, no
// real colour equals 0.
struct DisabledCase {
    const char* name;
    int normal;
    int disabled;
    QRgb expected;
};
void PrintTo(const DisabledCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinButtonDisabledTest : public SkinButtonTest,
                               public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(SkinButtonDisabledTest, ShowsDisabledImageOrFallback) {
    const DisabledCase& c = GetParam();
    // Uses the normal image for the normal, down and over states, so only the disabled state can
    // show anything else.
    button_->SetSkin(c.normal, c.normal, c.normal, c.disabled, 0, 0);
    button_->setEnabled(false);
    QRgb expected =
        c.expected != 0 ? c.expected : (button_->palette().color(QPalette::Button).rgb());
    EXPECT_EQ(Shown(QPoint(20, 10)), expected | 0xff000000u);
}

INSTANTIATE_TEST_SUITE_P(Images, SkinButtonDisabledTest,
                         ::testing::Values(DisabledCase{"OwnImage", kRed, kGrey, qRgb(90, 90, 90)},
                                           DisabledCase{"NumberZeroUsesNormal", kRed, 0,
                                                        qRgb(255, 0, 0)},
                                           // Numbers without images: the plain face colour.
                                           DisabledCase{"NoImagesAtAll", 990, 991, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinButtonTest, MissingImagesPaintFaceColourWithCentredText) {
    // Numbers 990 to 993 have no registered images in these tests.
    button_->SetSkin(990, 991, 992, 993, 0, 0);
    button_->setText(QStringLiteral("I"));
    button_->SetTextColor(Qt::black);
    QImage shot = parent_->grab().toImage().copy(button_->geometry());
    const QRgb face = button_->palette().color(QPalette::Button).rgb() | 0xff000000u;
    EXPECT_EQ(shot.pixel(1, 1) | 0xff000000u, face);
    // The text is dark and sits in the middle column band.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) < 140) {
                ++dark;
                EXPECT_NEAR(x, 20, 6);
            }
        }
    }
    EXPECT_GT(dark, 0);
}

TEST_F(SkinButtonTest, MaskShapesButtonAndMakesImageTransparent) {
    // The mask shapes the button: only the 34x14 black body stays in the shape and in the widget
    // mask.
    button_->SetSkin(kRed, kBlue, kGreen, 0, 0, kRingMask);
    QRegion shape = button_->shapeRegion();
    EXPECT_EQ(shape.boundingRect(), QRect(3, 3, 34, 14));
    EXPECT_TRUE(shape.contains(QPoint(3, 3)));
    EXPECT_FALSE(shape.contains(QPoint(2, 10)));
    EXPECT_EQ(button_->mask(), shape);

    // Clicks on the white frame reach the window behind.
    EXPECT_EQ(parent_->childAt(button_->geometry().topLeft() + QPoint(1, 1)), nullptr);
    EXPECT_EQ(parent_->childAt(button_->geometry().topLeft() + QPoint(20, 10)), button_);
    // The image shows only inside the shape.
    EXPECT_EQ(Shown(QPoint(20, 10)), qRgb(255, 0, 0));
    EXPECT_EQ(Shown(QPoint(1, 1)), kParentColour);
}

TEST_F(SkinButtonTest, NaturalSizeTakesMaskSizeAndModesAreClamped) {
    ui::ReplaceSkinImage(kRingMask, RingMask(QSize(30, 12)));
    // The seventh argument is the draw mode. -3 is below the range and becomes kNaturalSize, which
    // resizes the button to the 30x12 mask.
    button_->SetSkin(kRed, 0, 0, 0, 0, kRingMask, -3);
    EXPECT_EQ(button_->drawMode(), ui::CxSkinButton::kNaturalSize);
    EXPECT_EQ(button_->size(), QSize(30, 12));
    // 7 is above the range and becomes kTiled.
    button_->SetSkin(kRed, 0, 0, 0, 0, 0, 7);
    EXPECT_EQ(button_->drawMode(), ui::CxSkinButton::kTiled);
}

TEST_F(SkinButtonTest, DoubleClickCountsAsSecondClick) {
    button_->SetSkin(kRed, kBlue, kGreen, 0, 0, 0);
    QSignalSpy clicked(button_, &QAbstractButton::clicked);
    const QPoint at(20, 10);
    // Press and release give the first click; the double-click event with its release must give a
    // second one.
    Send(button_, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(button_, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Send(button_, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Send(button_, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(SkinButtonTest, CheckBoxTogglesAndRadioButtonsExcludeEachOther) {
    auto* check = new ui::CxSkinButton(parent_.get(), ui::CxSkinButton::kCheckBox);
    check->SetSkin(kRed, kBlue, 0, 0, 0, 0);
    check->setGeometry(60, 10, 40, 20);
    check->show();
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(check->isChecked());
    // (55, 5) from button_ at (10, 10) is parent (65, 15), which is (5, 5) inside the check box at
    // (60, 10).
    EXPECT_EQ(Shown(QPoint(55, 5)), qRgb(0, 0, 255)) << "checked shows the down image";
    // Space toggles the box back to unchecked.
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_FALSE(check->isChecked());

    auto* a = new ui::CxSkinButton(parent_.get(), ui::CxSkinButton::kRadioButton);
    auto* b = new ui::CxSkinButton(parent_.get(), ui::CxSkinButton::kRadioButton);
    a->setGeometry(0, 40, 20, 20);
    b->setGeometry(30, 40, 20, 20);
    // Radio buttons that share a parent exclude each other, so clicking b unchecks a.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    EXPECT_FALSE(button_->isChecked()) << "a push button never checks";
}

TEST(RegionTest, RunsOfOtherColoursIncludingRowEnds) {
    // Row 0: run at the row's last pixel; row 1: two runs; row 2: all outside.
    QImage image = Solid(QSize(5, 3), qRgb(255, 255, 255));
    image.setPixel(4, 0, qRgb(0, 0, 0));
    image.setPixel(0, 1, qRgb(1, 2, 3));
    image.setPixel(1, 1, qRgb(1, 2, 3));
    image.setPixel(3, 1, qRgb(254, 255, 255));
    QRegion region = ui::RegionWithoutColour(image, qRgb(255, 255, 255));
    QRegion expected = QRegion(4, 0, 1, 1) + QRegion(0, 1, 2, 1) + QRegion(3, 1, 1, 1);
    EXPECT_EQ(region, expected);
    // A null image gives an empty region.
    EXPECT_TRUE(ui::RegionWithoutColour(QImage(), qRgb(255, 255, 255)).isEmpty());
}

TEST(SkinEditTest, TintedAndDeafToKeysMovesAndContextMenu) {
    ui::CSkinEdit edit;
    edit.resize(120, 24);
    edit.setText(QStringLiteral("abc"));
    edit.show();
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(206, 191, 227));
    QImage shot = edit.grab().toImage();
    // Samples near the right edge at mid-height, clear of the text, to find the tinted base.
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 6, shot.height() / 2)), QColor(206, 191, 227));

    edit.setCursorPosition(1);
    // The Right key and a typed X change nothing: the cursor stays at 1 and the text stays abc.
    QTest::keyClick(&edit, Qt::Key_Right);
    QTest::keyClick(&edit, Qt::Key_X);
    EXPECT_EQ(edit.cursorPosition(), 1);
    EXPECT_EQ(edit.text(), QStringLiteral("abc"));

    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&edit, &menu);
    // A context-menu event opens no popup.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

struct PosCase {
    int lower;
    int upper;
    int pos;
    int clamped;
    int percent;
};
void PrintTo(const PosCase& c, std::ostream* os) {
    *os << c.lower << ".." << c.upper << " at " << c.pos;
}

class ProgressPosTest : public ::testing::TestWithParam<PosCase> {};

// The position is clamped into the range before the percentage is taken. For 99 in 0..200 the
// share is 49.5, expected as 49.
TEST_P(ProgressPosTest, ClampsAndComputesShare) {
    const PosCase& c = GetParam();
    ui::CProgressCtrlST bar;
    bar.SetRange(c.lower, c.upper);
    bar.SetPos(c.pos);
    EXPECT_EQ(bar.pos(), c.clamped);
    EXPECT_EQ(bar.FilledPercent(), c.percent);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressPosTest,
                         ::testing::Values(PosCase{0, 100, 0, 0, 0}, PosCase{0, 100, 37, 37, 37},
                                           PosCase{0, 100, 150, 100, 100},
                                           PosCase{0, 100, -5, 0, 0}, PosCase{0, 200, 99, 99, 49},
                                           // An empty range counts as width 1.
                                           PosCase{5, 5, 9, 5, 100}));

TEST(ProgressBitmapTest, FillsShareOverBlackAndCutsBlackFromShape) {
    // The black pixel at (0, 0) must be cut out of the mask.
    QImage fill = Solid(QSize(100, 10), qRgb(200, 0, 0));
    fill.setPixel(0, 0, qRgb(0, 0, 0));
    ui::CProgressCtrlST bar;
    bar.resize(100, 14);
    bar.SetBitmapImage(fill);
    bar.SetRange(0, 100);
    // Half the range is filled. The bar is 14 high but the bitmap only 10, so rows below 10 lie
    // outside the mask.
    bar.SetPos(50);
    bar.SetText(QStringLiteral("50%"));
    bar.show();
    EXPECT_FALSE(bar.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(bar.mask().contains(QPoint(1, 0)));
    EXPECT_FALSE(bar.mask().contains(QPoint(5, 12))) << "below the bitmap";

    QImage shot = bar.grab().toImage();
    // The left half shows the fill colour and the right half black. Column 0 stays black, one
    // pixel inside the edge.
    EXPECT_EQ(QColor(shot.pixel(10, 5)), QColor(200, 0, 0)) << "filled half";
    EXPECT_EQ(QColor(shot.pixel(90, 5)), QColor(Qt::black)) << "unfilled half";
    EXPECT_EQ(QColor(shot.pixel(0, 5)), QColor(Qt::black)) << "one-pixel inset";
    int white = 0;
    // Counts near-white pixels in the middle columns 35 to 64 over all rows, where the centred
    // text "50%" should appear.
    for (int x = 35; x < 65; ++x) {
        for (int y = 0; y < 14; ++y) {
            white += qGray(shot.pixel(x, y)) > 230 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 0) << "white text in the middle";
}

}  // namespace

namespace {

struct SkinSizeCase {
    int number;
    int width;
    int height;
};
void PrintTo(const SkinSizeCase& c, std::ostream* os) {
    *os << "bitmap " << c.number;
}

class BuiltInSkinTest : public ::testing::TestWithParam<SkinSizeCase> {};

// Each listed number must load a non-null image of exactly the size in the table.
TEST_P(BuiltInSkinTest, HasExactSize) {
    QImage image = ui::LoadSkinImage(GetParam().number);
    ASSERT_FALSE(image.isNull()) << GetParam().number;
    EXPECT_EQ(image.size(), QSize(GetParam().width, GetParam().height)) << GetParam().number;
}

INSTANTIATE_TEST_SUITE_P(Table, BuiltInSkinTest,
                         ::testing::Values(SkinSizeCase{150, 655, 451}, SkinSizeCase{208, 655, 451},
                                           SkinSizeCase{218, 488, 189}, SkinSizeCase{242, 406, 14},
                                           SkinSizeCase{160, 23, 23}, SkinSizeCase{159, 23, 23},
                                           SkinSizeCase{163, 23, 23}, SkinSizeCase{162, 23, 23},
                                           SkinSizeCase{209, 23, 23}, SkinSizeCase{211, 23, 23},
                                           SkinSizeCase{165, 83, 22}, SkinSizeCase{164, 83, 22},
                                           SkinSizeCase{213, 83, 22}, SkinSizeCase{171, 83, 22},
                                           SkinSizeCase{205, 83, 22}, SkinSizeCase{204, 83, 22},
                                           SkinSizeCase{214, 83, 22}, SkinSizeCase{229, 83, 22},
                                           SkinSizeCase{228, 78, 27}, SkinSizeCase{230, 78, 27},
                                           SkinSizeCase{227, 78, 27}));

// The corners (0, 0) and (654, 450) must be cut away as white. Points at the middle of the top and
// left edges, and one inside, must remain.
TEST(BuiltInSkinShapeTest, WindowShapeCutsRoundedCornersOnly) {
    QImage shape = ui::LoadSkinImage(ui::kWindowShape);
    QRegion region = ui::RegionWithoutColour(shape, qRgb(255, 255, 255));
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(654, 450)));
    EXPECT_TRUE(region.contains(QPoint(327, 0)));
    EXPECT_TRUE(region.contains(QPoint(0, 225)));
    EXPECT_TRUE(region.contains(QPoint(600, 400)));
}

}  // namespace
