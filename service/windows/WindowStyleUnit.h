// Small style settings shared by the operator windows.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// Password boxes show one "*" per typed character.
inline const QString kAsteriskEcho =
    QStringLiteral("QLineEdit { lineedit-password-character: 42; }");

// Tab moves through the controls in this order.
inline void SetTabOrder(const QList<QWidget *> &order)
{
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}
