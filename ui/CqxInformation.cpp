/*
 * Builds the download information dialog. The constructor lays out a fixed-size label and a bare
 * table at pixel positions. OnInitDialog, which DoModal runs before exec, turns the table into a
 * report view and fills one row per record the source returns at that moment. Without a main
 * window, OnInitDialog stops before both steps.
 */
#include "ui/CqxInformation.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace ui {

namespace {

// The template: 352 × 201 dialog units of an 8-point dialog font, at 1.5
// pixels per horizontal and 1.625 per vertical unit.
constexpr QSize kDialogSize(528, 327);
// Pixel rectangles inside the 528 × 327 dialog.
constexpr QRect kLabelRect(11, 8, 515, 16);
constexpr QRect kListRect(9, 29, 509, 289);

const char16_t kLabelText[] = u"URL连接下载信息(若采用分段下载，则代表分段信息)";
const char16_t kCaption[] = u"下载信息";

struct Column {
    const char16_t* header;
    int width;
};
constexpr Column kColumns[] = {
    {u"序号", 30},     {u"链接", 180},    {u"状态", 50},      {u"已下载", 90},
    {u"文件大小", 90}, {u"花费时间", 90}, {u"平均速度", 120},
};

// Room for the speed text including its terminator, so at most 19 characters show.
constexpr int kSpeedCapacity = 20;

}  // namespace

CqxInformation::CqxInformation(QWidget* mainWindow, InformationSource source)
    : QDialog(mainWindow), mainWindow_(mainWindow), source_(std::move(source)) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(kDialogSize);
    // The template's caption and label.
    setWindowTitle(QString::fromUtf16(kCaption));
    label_ = new QLabel(QString::fromUtf16(kLabelText), this);
    label_->setObjectName(QStringLiteral("control%1").arg(kLabel));
    label_->setGeometry(kLabelRect);
    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("control%1").arg(kList));
    list_->setGeometry(kListRect);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->setShowGrid(false);
    // The header and grid stay hidden until PrepareList shows them.
    list_->horizontalHeader()->hide();
}

QWidget* CqxInformation::Control(int id) const {
    // Controls are found by object name; for example, 1017 looks up "control1017". An unknown id
    // gives null.
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

int CqxInformation::DoModal() {
    OnInitDialog();
    return exec();
}

bool CqxInformation::OnInitDialog() {
    if (mainWindow_ == nullptr) {
        return false;
    }
    setWindowIcon(mainWindow_->windowIcon());
    PrepareList();
    FillList();
    setWindowTitle(QString::fromUtf16(kCaption));
    label_->setText(QString::fromUtf16(kLabelText));
    return true;
}

void CqxInformation::PrepareList() {
    // The report view: a header, grid lines and whole rows selected.
    list_->horizontalHeader()->show();
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setWordWrap(false);
    // List-view rows: one line of text and a little air.
    list_->verticalHeader()->setMinimumSectionSize(1);
    // Lowering the minimum first lets the default height go below the style's minimum section
    // size. Each row is the font's line height plus 6 pixels.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->setColumnCount(static_cast<int>(std::size(kColumns)));
    for (int c = 0; c < list_->columnCount(); ++c) {
        list_->setHorizontalHeaderItem(
            c, new QTableWidgetItem(QString::fromUtf16(kColumns[c].header)));
        list_->setColumnWidth(c, kColumns[c].width);
    }
}

void CqxInformation::FillList() {
    // An empty source function yields no rows, leaving only the header.
    const QList<InformationRow> rows = source_ ? source_() : QList<InformationRow>();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const InformationRow& r = rows[i];
        // "%s/S" into a buffer of 20 characters.
        const QString speed = (r.averageSpeed + QStringLiteral("/S")).left(kSpeedCapacity - 1);
        // The cell order must match kColumns; the first cell is the 1-based row number.
        const QString cells[] = {
            QString::number(i + 1), r.url, r.status, r.downloaded, r.fileSize, r.elapsed, speed};
        list_->insertRow(i);
        for (int c = 0; c < list_->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            list_->setItem(i, c, item);
        }
    }
}

}  // namespace ui
