#include "PortChoice.h"

#include "ScanPorts.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {
std::optional<struct stat> Stat(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Where a port folder's entry leads, as a path; empty when it is no link.
fs::path LinkTarget(const std::string& entry)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(entry, ec);
    if (ec)
        return {};
    if (target.is_relative())
        target = fs::path(entry).parent_path() / target;
    return target.lexically_normal();
}

// The port whose device in the table is `device`: the same character device, or,
// for a path that is not there, the same path (or where the entry leads).
std::optional<int> TablePortOf(const fs::path& device, const std::optional<struct stat>& st, const CPortTable& table)
{
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::optional<std::string> entry = table.Device(n);
        if (!entry)
            continue;
        if (!st) {
            if (fs::path(*entry).lexically_normal() == device || LinkTarget(*entry) == device)
                return n;
            continue;
        }
        const std::optional<struct stat> other = Stat(*entry);
        if (other && S_ISCHR(other->st_mode) && other->st_rdev == st->st_rdev)
            return n;
    }
    return std::nullopt;
}

// A number for a device outside the table: the first the table maps to nothing,
// else (a port folder maps them all) the first whose entry is missing.
std::optional<int> FreePort(const CPortTable& table)
{
    for (int n = kFirstPort; n <= kLastPort; ++n)
        if (!table.Device(n))
            return n;
    std::error_code ec;
    for (int n = kFirstPort; n <= kLastPort; ++n)
        if (!fs::exists(fs::symlink_status(*table.Device(n), ec)))
            return n;
    return std::nullopt;
}
}  // namespace

CPortChoice ChooseDevicePath(const std::string& given, const CPortTable& table, const std::string& sysfsRoot)
{
    CPortChoice choice;
    const std::string quoted = "'" + given + "'";
    std::error_code ec;
    const fs::path device = fs::absolute(fs::path(given), ec).lexically_normal();
    const std::optional<struct stat> st = Stat(device.string());
    if (st && !S_ISCHR(st->st_mode)) {
        choice.strError = quoted + " is not a serial device (" +
                          (S_ISDIR(st->st_mode) ? "a folder" : S_ISREG(st->st_mode) ? "a file" : "no character device") +
                          ").";
        return choice;
    }
    std::optional<int> n = TablePortOf(device, st, table);
    if (!n) {
        // Outside the table, the kernel's word on what it is decides where it has one
        // (pseudo-terminals have none; opening one tells whether it is a terminal).
        if (st && !SysfsPresence(major(st->st_rdev), minor(st->st_rdev), sysfsRoot).value_or(true)) {
            choice.strError = quoted + " is not a serial device (the kernel has no serial hardware behind it).";
            return choice;
        }
        n = FreePort(table);
        if (!n) {
            choice.strError = quoted + ": every port number from COM1 to COM255 is taken in " + table.PortDir() + ".";
            return choice;
        }
        choice.strRunDevice = device.string();
    }
    choice.nPort = *n;
    choice.strName = "COM" + std::to_string(*n);
    return choice;
}
