/*
 * Builds the about box at fixed sizes and positions, then fills its texts for the given interface
 * mode. The constructor lays out the picture, four label lines, a disabled memo and the OK button,
 * and calls FormCreate last. FormCreate sets the title through InterfaceTitle, along with a fixed
 * version and a description chosen by mode. ShowAboutBox runs the box modally on the stack.
 */
#include "AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "InterfaceModeUnit.h"
#include "WindowFontUnit.h"
#include "WindowImagesUnit.h"

TAboutForm::TAboutForm(int interfaceMode, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("关于..."));
    setFont(SongTiFont());
    setFixedSize(413, 262);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 16, 64, 64);
    Image1->setPixmap(LockCardPicture(64));

    // Each label line sits in one column at left 96, 300 wide and 18 high; the callers step top by
    // 24 (16, 40, 64, 88).
    auto line = [this](const char *name, int top) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(96, top, 300, 18);
        return label;
    };
    lblAppTitle = line("lblAppTitle", 16);
    // A bold copy of the dialog's font, so it needs setFont(SongTiFont()) above to have run first
    // and keeps that face.
    QFont titleFont = font();
    titleFont.setBold(true);
    lblAppTitle->setFont(titleFont);
    lblVersion = line("lblVersion", 40);
    lblDescription = line("lblDescription", 64);
    lblCopyright = line("lblCopyright", 88);

    mmo = new QPlainTextEdit(this);
    mmo->setObjectName(QStringLiteral("mmo"));
    mmo->setGeometry(96, 116, 300, 96);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Disabled, so the operator can neither focus nor type in it.
    mmo->setEnabled(false);

    btnOK = new QPushButton(QStringLiteral("确定(&O)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(169, 226, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // Last, because it sets texts on labels that must already exist.
    FormCreate(interfaceMode);
}

void TAboutForm::FormCreate(int interfaceMode)
{
    const QString title = InterfaceTitle(interfaceMode);
    // For a mode that is not found the title is empty: the window keeps "关于..." and lblAppTitle
    // stays blank.
    if (!title.isEmpty()) {
        setWindowTitle(QStringLiteral("关于 ") + title);
        lblAppTitle->setText(title);
    }
    lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
    // Police and member modes get their own texts; every other number, an unknown one too, gets
    // the door lock texts.
    switch (interfaceMode) {
    case PoliceInterfaceMode:
        lblDescription->setText(QStringLiteral("酒店管理系统的公安接口服务"));
        lblCopyright->setText(QStringLiteral("在 TCP 端口上向前台系统提供当前住客的登记资料"));
        break;
    case MemberInterfaceMode:
        lblDescription->setText(QStringLiteral("酒店管理系统的会员卡接口服务"));
        lblCopyright->setText(QStringLiteral("在 TCP 端口上为前台系统写会员卡、读会员卡"));
        break;
    default:
        lblDescription->setText(QStringLiteral("酒店管理系统的门锁发卡接口服务"));
        lblCopyright->setText(QStringLiteral("在 TCP 端口上为前台系统写卡、读卡、销卡"));
        break;
    }
}

QString InterfaceTitle(int interfaceMode)
{
    const TInterfaceModeInfo *mode = FindInterfaceMode(interfaceMode);
    // The mode's Title is read as UTF-8; an unknown mode gives an empty string.
    return mode != nullptr ? QString::fromUtf8(mode->Title) : QString();
}

void ShowAboutBox(int interfaceMode)
{
    // On the stack with no owner; it is freed when exec returns, and the result is not read.
    TAboutForm form(interfaceMode);
    form.exec();
}
