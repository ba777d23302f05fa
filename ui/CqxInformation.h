#pragma once
// The "下载信息" dialog: one row per package file with its URL, status,
// downloaded amount, size, elapsed time and average speed, as the records
// stood when the dialog opened.
#include <QDialog>
#include <functional>

#include "ui/DownloadInformation.h"

class QLabel;
class QTableWidget;

namespace ui {

class CqxInformation : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int { kLabel = 1038, kList = 1017 };

    // Copies the main window's current records (GetDownloadInformation).
    using InformationSource = std::function<void(DownloadInformation& destination)>;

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
