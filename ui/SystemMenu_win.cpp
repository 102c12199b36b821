/*
 * Adds entries to a window's native system menu and recognises their WM_SYSCOMMAND messages by the
 * id given when appending.
 */
#include "SystemMenu.h"

#include <QWidget>

#include <windows.h>

#include <string>

void AppendAboutToSystemMenu(QWidget* window, const QString& text, unsigned commandId)
{
    // FALSE gets the window's own modifiable copy of the menu; TRUE would reset it and drop
    // entries appended earlier.
    HMENU menu = ::GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE);
    if (!menu || text.isEmpty())
        return;
    const std::wstring wide = text.toStdWString();
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, commandId, wide.c_str());
}

void AppendToSystemMenu(QWidget* window, const QString& text, unsigned commandId)
{
    HMENU menu = ::GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE);
    if (!menu || text.isEmpty())
        return;
    const std::wstring wide = text.toStdWString();
    ::AppendMenuW(menu, MF_STRING, commandId, wide.c_str());
}

// An id matches only if its low four bits are zero and it fits 16 bits: wParam 0x0013 masks to
// 0x0010, so id 0x0010 matches and 0x0013 never can.
bool IsSystemCommand(const void* message, unsigned commandId)
{
    const MSG* msg = static_cast<const MSG*>(message);
    // The system keeps the low four bits of a command id for itself.
    return msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == commandId;
}
