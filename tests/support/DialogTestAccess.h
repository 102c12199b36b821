#pragma once

#include "DORVA4_TestDlg.h"

// For window tests about what the controls send: the dialog's state as after the
// reopen timer, without its one-second wait. The window's controls are the test's.
class CDialogTestAccess {
public:
    static void SetInTestMode(CDORVA4_TestDlg& dlg) { dlg.m_nTestMode = 1; }
};
