/*
 * Dialog that sets a new administrator password. OK trims both fields the same way and compares
 * them; only equal texts go on. The password is then stored, hashed or plain as the option says,
 * in the TSysOption the dialog holds by reference, and the option is saved. A save failure is
 * shown and leaves the dialog open; success shows a prompt and accepts. ChangeAdminPassword runs
 * the dialog modally on the stack.
 */
#include "ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "AdminPasswordUnit.h"
#include "MessageBoxUnit.h"
#include "WindowStyleUnit.h"
#include "SysOptionUnit.h"
#include "TextUnit.h"
#include "WindowFontUnit.h"
#include "WindowImagesUnit.h"

// SysOption_ is a reference: the caller's option must outlive the dialog, and every change lands
// in it directly.
TChangePasswordForm::TChangePasswordForm(TSysOption &sysOption, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      SysOption_(sysOption)
{
    setObjectName(QStringLiteral("ChangePasswordForm"));
    setWindowTitle(QStringLiteral("更改管理员密码"));
    setFont(SongTiFont());
    setFixedSize(346, 163);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(28, 24, 48, 48);
    Image1->setPixmap(KeyPicture(48));

    Label1 = new QLabel(QStringLiteral("新密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(124, 32);
    Label1->adjustSize();

    Label2 = new QLabel(QStringLiteral("新密码确认："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(100, 68);
    Label2->adjustSize();

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    edtPswd->setGeometry(176, 28, 137, 20);
    edtPswd->setEchoMode(QLineEdit::Password);
    edtPswd->setStyleSheet(kAsteriskEcho);
    Label1->setBuddy(edtPswd);

    edtConfirmPswd = new QLineEdit(this);
    edtConfirmPswd->setObjectName(QStringLiteral("edtConfirmPswd"));
    edtConfirmPswd->setGeometry(176, 64, 137, 20);
    edtConfirmPswd->setEchoMode(QLineEdit::Password);
    edtConfirmPswd->setStyleSheet(kAsteriskEcho);
    Label2->setBuddy(edtConfirmPswd);

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(154, 116, 73, 23);
    btnOK->setDefault(true);

    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(242, 116, 73, 23);
    // Only btnOK is default, so Enter in either field presses OK and never Cancel.
    btnCancel->setAutoDefault(false);

    // Tab runs through the two fields first and then the buttons; focus starts in the first field.
    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick()
{
    // Both texts are trimmed as the check dialog trims what it is given, so "abc " and "abc" count
    // as the same password; two fields holding only blanks both trim to empty and count as equal.
    const std::string password(TrimBlanksAndControls(edtPswd->text().toStdString()));
    const std::string confirmation(TrimBlanksAndControls(edtConfirmPswd->text().toStdString()));
    if (password != confirmation) {
        ShowPromptBox(this, QMessageBox::Critical,
                      QStringLiteral("您两次输入的密码不一致，请重新输入！"));
        return;
    }
    // The new password is in force from here on, also when the file cannot
    // take it; the operator then sees why and the dialog stays open.
    SysOption_.Password = SysOption_.PasswordHashed ? HashAdminPassword(password) : password;
    try {
        SysOption_.Save();
    } catch (const std::exception &e) {
        ShowErrorBox(this, FromUtf8(e.what()));
        return;
    }
    ShowPromptBox(this, QMessageBox::Information, QStringLiteral("管理员密码更改成功！"));
    // Reached only after Save returned without throwing.
    accept();
}

void ChangeAdminPassword(QWidget *owner, TSysOption &sysOption)
{
    // On the stack; it is freed when exec returns.
    TChangePasswordForm form(sysOption, owner);
    form.exec();
}
