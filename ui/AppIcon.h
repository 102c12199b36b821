#pragma once

#include <QIcon>

// The program's icon (48, 32 and 16 pixels), for the window and the About box.
QIcon AppIcon();
