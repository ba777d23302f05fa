/*
 * Asks the user to confirm a save directory before a download. The constructor keeps at most 259
 * characters of the directory, shows them in a read-only wrapping view, and places OK and Cancel
 * buttons in dialog units. OK is the default button and has focus, so Enter confirms; accept and
 * reject map every way of closing to kIdOk or kIdCancel.
 */
#include "package/CDlgSavePathCheck.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "package/DialogUnits.h"

namespace {

constexpr std::size_t kDirectoryCharacters = 259;

}  // namespace

CDlgSavePathCheck::CDlgSavePathCheck(const std::u16string& directory, QWidget* parent)
    : QDialog(parent), directory_(directory.substr(0, kDirectoryCharacters)) {
    setWindowTitle(QStringLiteral("文件保存目录确定"));
    setFont(package::DialogFont());
    setFixedSize(package::DialogSize(184, 92));

    package::Place(new QLabel(QStringLiteral("您所选择的文件保存路径"), this), kCaptionText,
                   package::DialogRect(13, 11, 105, 11));
    auto* edit = package::Place(new QPlainTextEdit(this), kDirectoryEdit,
                                package::DialogRect(13, 24, 156, 28));
    edit->setReadOnly(true);
    // Wraps anywhere when needed, so a path with no spaces still breaks to fit the view.
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setPlainText(QString::fromStdU16String(directory_));
    package::Place(new QLabel(QStringLiteral("确认将文件保存在该目录?"), this), kQuestionText,
                   package::DialogRect(13, 55, 149, 9));
    auto* ok = package::Place(new QPushButton(QStringLiteral("确定"), this), kIdOk,
                              package::DialogRect(71, 70, 44, 15));
    auto* cancel = package::Place(new QPushButton(QStringLiteral("取消"), this), kIdCancel,
                                  package::DialogRect(130, 70, 44, 15));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDlgSavePathCheck::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgSavePathCheck::reject);
    ok->setFocus();
}

int CDlgSavePathCheck::DoModal() {
    // Any result other than kIdOk, such as one from a closed window, is reported as kIdCancel.
    return exec() == kIdOk ? kIdOk : kIdCancel;
}

QWidget* CDlgSavePathCheck::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

void CDlgSavePathCheck::accept() {
    done(kIdOk);
}

void CDlgSavePathCheck::reject() {
    done(kIdCancel);
}
