// Qt's own texts in Chinese: the standard buttons of message boxes and
// dialogs read 确定 and 取消 like the rest of the windows.
#pragma once

class QCoreApplication;

// Loads qtbase_zh_CN from Qt's translations folder into the application.
// False when that file is not installed; the standard texts stay English.
bool InstallQtChineseTexts(QCoreApplication &application);
