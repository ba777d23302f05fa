// The information dialog opened without a main window: the template's
// caption and label over an empty list without columns; the records are
// never asked for.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "tests/support/WhenShown.h"
#include "ui/CqxInformation.h"

namespace {

TEST(InformationDialogWithoutWindowTest, ShowsAnEmptyListWithoutColumns) {
    bool asked = false;
    ui::CqxInformation dialog(nullptr, [&asked]() {
        asked = true;
        return QList<ui::InformationRow>{{}};
    });
    testing_support::WhenShown<ui::CqxInformation> drive([](ui::CqxInformation* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("下载信息"));
        EXPECT_EQ(static_cast<QLabel*>(d->Control(ui::CqxInformation::kLabel))->text(),
                  QStringLiteral("URL连接下载信息(若采用分段下载，则代表分段信息)"));
        auto* list = static_cast<QTableWidget*>(d->Control(ui::CqxInformation::kList));
        EXPECT_EQ(list->columnCount(), 0);
        EXPECT_EQ(list->rowCount(), 0);
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
    });
    dialog.DoModal();
    EXPECT_TRUE(drive.seen());
    EXPECT_FALSE(asked);
    EXPECT_TRUE(dialog.windowIcon().isNull());
}

}  // namespace
