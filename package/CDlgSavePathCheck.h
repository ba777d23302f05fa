#pragma once
// Dialog 219: before a download starts, the user confirms the save directory.
#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CDlgSavePathCheck : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        kIdOk = 1,
        kIdCancel = 2,
        kDirectoryEdit = 1008,
        kQuestionText = 1012,
        kCaptionText = 1031,
    };

    // Keeps a copy of at most 259 characters of `directory`.
    explicit CDlgSavePathCheck(const std::u16string& directory, QWidget* parent = nullptr);

    // Runs the dialog modally: kIdOk when the user confirms, else kIdCancel.
    int DoModal();

    // A control by its number (nullptr for an unknown one).
    QWidget* Control(int id) const;
    const std::u16string& directory() const { return directory_; }

public Q_SLOTS:
    void accept() override;
    void reject() override;

private:
    std::u16string directory_;
};
