#pragma once

#include <QDialog>

// The About box: the icon, the program's name and version, a notice line and an
// OK button. Opens centred over its owner.
class CAboutDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* owner);

    static constexpr const char* kCaption = "DORVA4_Test 정보";
    static constexpr const char* kVersionLine = "DORVA4_Test, 버전 1.0";
    static constexpr const char* kNoticeLine = "DORVA4 bench test tool";
    static constexpr const char* kOkText = "확인";

protected:
    void showEvent(QShowEvent* event) override;
};
