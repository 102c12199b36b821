// Times a scan of COM1..COM255 with no port present: once through an empty port
// folder (every number probed, every probe fails) and once through the built-in
// table. Prints the median of many runs; the scan should stay well under 5 ms.
#include "ScanPorts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
double MedianScanMs(const CPortTable& table, int runs, int& count)
{
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        std::uint8_t out[256] = {};
        const auto start = std::chrono::steady_clock::now();
        count = ScanPorts(table, out);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}
}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 201;

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("scan_ports_bench." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);

    int count = 0;
    const double emptyMs = MedianScanMs(CPortTable(dir.string()), runs, count);
    std::printf("empty port folder: median %.3f ms over %d scans (%d ports found)\n", emptyMs, runs, count);
    const double builtinMs = MedianScanMs(CPortTable(), runs, count);
    std::printf("built-in table:    median %.3f ms over %d scans (%d ports found)\n", builtinMs, runs, count);

    fs::remove_all(dir);
    return 0;
}
