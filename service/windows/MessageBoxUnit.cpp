/*
 * Sends every operator box through one stored function, which by default builds a modal
 * QMessageBox with only an OK button. SetMessageBoxFunction swaps that function, and the Show
 * helpers fill in the caption and icon before calling it.
 */
#include "MessageBoxUnit.h"

#include <QApplication>
#include <exception>

namespace {

void RealMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                    const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

TMessageBoxFunction &CurrentFunction()
{
    // A function-local static is built on first use, so it holds a real function before any box is
    // shown, whatever the static initialisation order.
    static TMessageBoxFunction function = RealMessageBox;
    return function;
}

} // namespace

TMessageBoxFunction SetMessageBoxFunction(TMessageBoxFunction function)
{
    TMessageBoxFunction previous = CurrentFunction();
    // An empty function passed in falls back to the real box, so the stored function is never
    // empty.
    CurrentFunction() = function ? std::move(function) : TMessageBoxFunction(RealMessageBox);
    return previous;
}

void ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                    const QString &text)
{
    // Owned by the active window, as the platform's own boxes are.
    if (parent == nullptr)
        parent = QApplication::activeWindow();
    CurrentFunction()(parent, icon, caption, text);
}

void ShowPromptBox(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    ShowMessageBox(parent, icon, QStringLiteral("提示"), text);
}

void ShowErrorBox(QWidget *parent, const QString &text)
{
    ShowMessageBox(parent, QMessageBox::Critical, QApplication::applicationDisplayName(), text);
}

bool ShowFailureOf(QWidget *parent, const std::function<void()> &operation)
{
    try {
        operation();
        return true;
    } catch (const std::exception &e) {
        ShowErrorBox(parent, FromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown failure"));
    }
    return false;
}
