#pragma once

#include <QString>

class QWidget;

// The window system's own menu of a window (Windows only; implemented in
// SystemMenu_win.cpp, which keeps <windows.h> out of the other files).

// Appends a separator and an entry with this command id to the window's system menu.
void AppendAboutToSystemMenu(QWidget* window, const QString& text, unsigned commandId);
// Appends an entry with this command id to the window's system menu.
void AppendToSystemMenu(QWidget* window, const QString& text, unsigned commandId);
// True when the native message is the system-menu command with this id.
bool IsSystemCommand(const void* message, unsigned commandId);
