// Qt's own texts in the windows are Chinese like the rest: the standard
// buttons of message boxes and dialogs.
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "QtTranslationUnit.h"

// The box made before the install shows Qt's English "OK", so the later checks prove that the
// install changed the texts.
class QtTranslationTest : public QObject {
    Q_OBJECT

private slots:
    void standardButtonsReadInChinese()
    {
        QMessageBox before(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                           QMessageBox::Ok);
        QCOMPARE(before.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

        // The texts go onto the running application, and only boxes made after this call show them
        // in Chinese.
        QVERIFY(InstallQtChineseTexts(*QCoreApplication::instance()));
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        // The dialog button box is checked as well, for both Ok and Cancel.
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }
};

QTEST_MAIN(QtTranslationTest)
#include "QtTranslationTest.moc"
