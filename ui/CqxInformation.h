#pragma once
// The "下载信息" dialog: one row per package file with its URL, status,
// downloaded amount, size, elapsed time and average speed, as the records
// stood when the dialog opened.
#include <QDialog>
#include <QList>
#include <QString>
#include <algorithm>
#include <functional>
#include <iterator>

class QLabel;
class QTableWidget;

namespace ui {

// One package file's texts, as its download information record holds them.
struct InformationRow {
    QString url;
    QString status;
    QString downloaded;
    QString fileSize;
    QString elapsed;
    QString averageSpeed;  // bytes per second; the list adds "/S"
};

// The rows of a record block: its first `count` records (at most as many as
// it holds), each with the wide text fields url, status, downloaded,
// fileSize, elapsed and averageSpeed.
template <class Information>
QList<InformationRow> InformationRows(const Information& information) {
    QList<InformationRow> rows;
    const auto count = static_cast<std::size_t>(std::max(0, static_cast<int>(information.count)));
    for (std::size_t i = 0; i < std::min(count, std::size(information.records)); ++i) {
        const auto& r = information.records[i];
        auto text = [](const auto& field) {
            const auto* begin = std::data(field);
            return QString::fromUtf16(begin,
                                      std::find(begin, begin + std::size(field), u'\0') - begin);
        };
        rows.append({text(r.url), text(r.status), text(r.downloaded), text(r.fileSize),
                     text(r.elapsed), text(r.averageSpeed)});
    }
    return rows;
}

class CqxInformation : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int { kLabel = 1038, kList = 1017 };

    // The main window's current records (GetDownloadInformation), as rows.
    using InformationSource = std::function<QList<InformationRow>()>;

    // `mainWindow` may be null: the dialog then shows an empty list without
    // columns. With one, it becomes the dialog's parent and lends its icon.
    CqxInformation(QWidget* mainWindow, InformationSource source);

    // Initialises and runs the dialog modally.
    int DoModal();

    QWidget* Control(int id) const;

protected:
    // Columns and rows; false without a main window.
    virtual bool OnInitDialog();

private:
    void PrepareList();
    void FillList();

    QWidget* mainWindow_;
    InformationSource source_;
    QTableWidget* list_ = nullptr;  // 1017
    QLabel* label_ = nullptr;       // 1038
};

}  // namespace ui
