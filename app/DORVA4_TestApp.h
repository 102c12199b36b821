#pragma once

#include "SerialLink.h"

#include <iostream>

class QWidget;

// The application: start-up, one modal run of the main test window, and the end
// of the program with it. The QApplication is made by main() before this runs.
class CDORVA4_TestApp {
public:
    explicit CDORVA4_TestApp(SerialLink& link, std::ostream& err = std::cerr) : m_link(link), m_err(err) {}

    // Runs the program; returns its exit code (0 after the window closes, 2 when a
    // setting is invalid).
    int InitInstance();

    // Opens the About box over the window and waits until it is closed.
    static void ShowAbout(QWidget* owner);

    static constexpr int kExitBadSetting = 2;

private:
    SerialLink& m_link;
    std::ostream& m_err;
};
