#include "LastOperator.h"

#include "TerminalQText.h"

#include <QSettings>

namespace {

const QString kKey = QStringLiteral("checklist/operator");

// The user's own settings file of the program (not the registry on Windows: one
// plain file, as on Linux).
class CUserSettings : public QSettings {
public:
    CUserSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("DORVA4_Test"),
                    QStringLiteral("DORVA4_Test"))
    {
    }
};

}  // namespace

std::string LastOperator()
{
    return SystemBytes(CUserSettings().value(kKey).toString());
}

void RememberOperator(const std::string& name)
{
    CUserSettings settings;
    const QString text = SystemQString(name);
    if (settings.value(kKey).toString() != text)
        settings.setValue(kKey, text);
}
