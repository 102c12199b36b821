// Windows only: log-off and shutdown (WM_QUERYENDSESSION, WM_ENDSESSION) end the
// run as closing the window does, with "END" sent in test mode; inside a wait the
// window puts Windows off and closes at the next turn.
#include "ControlIds.h"
#include "ScriptedLink.h"
#include "SessionEnd.h"
#include "TestWindow.h"
#include "TimerIds.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Last: its macros (MessageBox, min, max) must not rename anything above.
#include <windows.h>

namespace {

class SessionEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_link.SetPorts({1});
        m_pWindow = std::make_unique<CTestWindow>(m_link, "ENTRY-CODE");
        m_pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
        QTest::mouseClick(qobject_cast<QPushButton*>(m_pWindow->Control(ctl::SetTestMode)), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pWindow->Dialog().InTestMode(); }, 5000));
        m_pWindow->KillTimer(TIMER_POLL);
        m_hwnd = reinterpret_cast<HWND>(m_pWindow->winId());
    }
    std::string LastSent() const
    {
        const auto sent = m_link.SentBytes();
        return sent.empty() ? std::string() : sent.back();
    }

    CScriptedLink m_link;
    std::unique_ptr<CTestWindow> m_pWindow;
    HWND m_hwnd = nullptr;
};

}  // namespace

TEST_F(SessionEndTest, EndSessionSendsEndAndClosesTheWindow)
{
    CSessionEnd end(*m_pWindow);
    EXPECT_EQ(::SendMessageW(m_hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(m_pWindow->isVisible()) << "the query alone ended the run";
    EXPECT_NE(LastSent(), "END");

    ::SendMessageW(m_hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(LastSent(), "END");
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_FALSE(m_pWindow->isVisible());
}

TEST_F(SessionEndTest, CancelledSessionEndKeepsTheRun)
{
    CSessionEnd end(*m_pWindow);
    EXPECT_EQ(::SendMessageW(m_hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    ::SendMessageW(m_hwnd, WM_ENDSESSION, FALSE, 0);
    QTest::qWait(100);
    EXPECT_TRUE(m_pWindow->isVisible());
    EXPECT_NE(LastSent(), "END");
}

TEST_F(SessionEndTest, QueryDuringAWaitIsPutOffUntilTheNextTurn)
{
    CSessionEnd end(*m_pWindow);
    DWORD_PTR answer = 2;
    bool delivered = false;
    // The system asks from another thread while the window thread pauses in a step.
    std::thread system([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        delivered = ::SendMessageTimeoutW(m_hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 3000,
                                          &answer) != 0;
    });
    m_pWindow->Sleep(600);
    system.join();
    ASSERT_TRUE(delivered) << "the window did not answer during the wait";
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE));
    EXPECT_TRUE(m_pWindow->isVisible()) << "the window closed inside the wait";
    EXPECT_NE(LastSent(), "END");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pWindow->isVisible(); }, 5000));
    EXPECT_EQ(LastSent(), "END");
}
