#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// A tray of terminals tested at once: each slot is a named fixture bound to a serial
// port, read from a small JSON file:
//   {"station": "line-3",
//    "slots": [{"name": "A", "port": "usb:1-1.2:1.0"}, {"name": "B", "port": "COM5"}]}
// A slot's port is "usb:" and a USB interface path as --list-ports prints it
// (Windows: the location path), a /dev/serial link, a device path or a COM name.
struct CSlot {
    std::string strName;   // 1 to 32 ASCII letters, digits, "-" and "_"
    std::string strPort;   // as written in the file (the fixture)
};

struct CSlotsFile {
    QString strFile;            // as named
    std::string strStation;     // empty when the file names none
    std::vector<CSlot> vecSlots;   // in the file's order, which is the order slots take turns in
};

// The setting that names the slots file when --slots does not.
inline constexpr const char* kSlotsSetting = "DORVA4_SLOTS";

// Reads the file; nullopt with `error` naming the file and the fault (cannot be read,
// not JSON, an unknown key, a slot without a name or port, two slots of one name or
// on one socket).
std::optional<CSlotsFile> LoadSlotsFile(const QString& file, QString& error);
// The same for bytes already read; `file` only names it in the error.
std::optional<CSlotsFile> ParseSlotsFile(const QByteArray& bytes, const QString& file, QString& error);

// What a port names, the same for every way of writing it: "COM5" for com5 and
// \\.\COM5, a path without "." and "..", a usb: path as written.
std::string SocketKey(const std::string& port);
