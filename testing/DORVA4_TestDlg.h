#pragma once

#include "ControlIds.h"
#include "DialogServices.h"
#include "SerialLink.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The main test dialog's logic: all test state and every handler. It reaches the
// terminal through a SerialLink and its window through DialogServices; it knows no
// toolkit. Handlers run one at a time on the window's thread and may block; only
// DrainEvents lets another handler run inside one.
class CDORVA4_TestDlg {
public:
    CDORVA4_TestDlg(SerialLink& link, DialogServices& services, std::string entryCode);

    // The seventeen test controls, switched together in this order.
    static constexpr std::array<int, 17> TestControlGroup = {
        ctl::Version, ctl::SerialNumber, ctl::Buz1, ctl::Buz2, ctl::Buz3, ctl::Buz4,
        ctl::Led1, ctl::Led2, ctl::Led3, ctl::Led4, ctl::LedAllOff, ctl::LedAllOn,
        ctl::WaitCancel, ctl::Ifm, ctl::Msr, ctl::LoopTest, ctl::SwVer};

    // Window initialisation, after the window has selected the first baud rate.
    void OnInitDialog();
    // The window is closing: do not leave the terminal in test mode (nor half-way
    // into it: a close while entering opens the port at 115200 to send "END"). A
    // handler that is still running (the close came in through its DrainEvents)
    // stops at its next step: nothing more is sent and no wait follows.
    void OnClose();

    // Test mode lifecycle.
    void OnSetTestMode();
    void OnEndTestMode();
    void HandleTimer(int id);
    void SetTestControls(bool enable);

    // Queries and output commands.
    void OnVersion();
    void OnSerialNumber();
    void OnSwVersion();
    void OnBuz1();
    void OnBuz2();
    void OnBuz3();
    void OnBuz4();
    void OnLed1();
    void OnLed2();
    void OnLed3();
    void OnLed4();
    void OnLedAllOff();
    void OnLedAllOn();
    void OnWaitCancel();
    void OnLoopTest();

    // Card tests.
    void OnIfm();
    void OnMsr();

    // Port discovery ("*" button and window initialisation).
    void RefreshPortList();

    bool LinkIsOpen() const { return m_bLinkOpen; }
    // Test mode is entered: the reopen at the test-mode speed has run, and no leave
    // has closed the port since.
    bool InTestMode() const { return m_nTestMode == 1; }
    // The receive poll shows what the terminal sends unasked (off while a card wait
    // owns the line).
    bool Polling() const { return m_nPolling == 1; }
    // The text a card's result label shows while its wait runs ("Wait IC Card...").
    static bool IsWaitText(std::string_view text);
    // How long a card wait lasts when no card comes, in ms.
    static int CardWaitMs();

    // The texts are bound to labels and hold bytes exactly as received; assigning
    // one changes only the field until the next RefreshDisplay.
    std::string m_strVersion;
    std::string m_strSerial;
    std::string m_strIcResult;
    std::string m_strMsResult;
    std::string m_strReceived;
    std::string m_strSwVersion;
    std::string m_strPort;
    std::string m_strBaud;

private:
    // Lets the window tests put the dialog into test mode without the reopen's wait.
    friend class CDialogTestAccess;
    using Buffer = std::array<char, 64>;

    void OnReopenTimer();
    void OnCloseTimer();
    void OnPollTimer();
    void OnPollClearTimer();
    void CardClick(std::string_view request, std::string& result, std::string_view waitText, int waitTimer);
    void CardWait(std::string& result, int clearTimer);
    void CardClear(std::string& result);

    // How a query's reply buffer becomes its label's text.
    using ReplyFormat = std::string (*)(const char* buffer, std::size_t size);
    // One query: clear `field`, send `request`, read one reply into `field`; nothing
    // when not in test mode.
    void Query(std::string_view request, std::string& field, ReplyFormat format);
    void SendIfTestMode(std::string_view request);
    void Send(std::string_view request);
    bool Open(const std::string& opening);
    void Close();
    // Back to Idle after a port failed to open, then the reason.
    void AbandonEntry();
    void ReportOpenFailure();
    // The window's message box, one at a time: a message that comes up inside an
    // open box (its loop runs our timers) is not stacked on it.
    void ShowMessage(const std::string& text, DialogServices::Icon icon);

    int m_nTestMode = 0;
    int m_nPolling = 0;
    SerialLink& m_link;
    DialogServices& m_services;
    const std::string m_strEntryCode;   // access code: never shown or logged
    bool m_bLinkOpen = false;
    bool m_bClosing = false;
    bool m_bMessageOpen = false;
};
