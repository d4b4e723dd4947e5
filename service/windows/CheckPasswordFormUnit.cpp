/*
 * Dialog that asks for the administrator password. OK trims the typed text and passes it, with the
 * stored SysOption.Password, to AdminPasswordMatches; a match accepts the dialog. A mismatch shows
 * an error and puts focus back for another try, so the dialog ends only through a match or a
 * cancel. CheckAdminPassword reports whether it was accepted.
 */
#include "CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AdminPasswordUnit.h"
#include "MessageBoxUnit.h"
#include "WindowStyleUnit.h"
#include "SysOptionUnit.h"
#include "TextUnit.h"
#include "WindowFontUnit.h"
#include "WindowImagesUnit.h"

// Held by const reference: the option is only read, and it must outlive the dialog.
TCheckPasswordForm::TCheckPasswordForm(const TSysOption &sysOption, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      SysOption_(sysOption)
{
    setObjectName(QStringLiteral("CheckPasswordForm"));
    setWindowTitle(QStringLiteral("请输入管理员密码"));
    setFont(SongTiFont());
    setFixedSize(306, 140);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(28, 28, 32, 32);
    Image1->setPixmap(KeyPicture(32));

    Label1 = new QLabel(QStringLiteral("密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(88, 40);
    Label1->adjustSize();

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    edtPswd->setGeometry(128, 36, 153, 20);
    edtPswd->setEchoMode(QLineEdit::Password);
    edtPswd->setStyleSheet(kAsteriskEcho);
    Label1->setBuddy(edtPswd);

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(120, 96, 73, 23);
    btnOK->setDefault(true);

    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(208, 96, 73, 23);
    btnCancel->setAutoDefault(false);

    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    // Esc and the close button end the dialog the same way (QDialog::reject).
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick()
{
    // Trimmed as the change dialog trims a new password, so blanks typed around it do not matter.
    const std::string typed(TrimBlanksAndControls(edtPswd->text().toStdString()));
    if (AdminPasswordMatches(SysOption_.Password, typed)) {
        accept();
        return;
    }
    ShowPromptBox(this, QMessageBox::Critical, QStringLiteral("密码错误 ！"));
    // The dialog stays open and the field takes focus again for the next try.
    edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget *owner, const TSysOption &sysOption)
{
    TCheckPasswordForm form(sysOption, owner);
    // Cancel, Esc and the close button all give Rejected, so only a matching password returns
    // true.
    return form.exec() == QDialog::Accepted;
}
