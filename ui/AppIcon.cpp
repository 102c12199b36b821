#include "AppIcon.h"

#include <QSize>
#include <QString>

QIcon AppIcon()
{
    // The resources live in a static library: register them explicitly, or the
    // linker may drop them.
    Q_INIT_RESOURCE(DORVA4_Test);
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/dorva4/icons/DORVA4_Test_%1.png").arg(size), QSize(size, size));
    return icon;
}
