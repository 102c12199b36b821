/*
 * Draws sixteen random bytes from one generator that all callers share under a lock, stamps the
 * fixed UUID bits and writes the result as lowercase hex.
 */
#include "UnitId.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

std::string NewUnitId()
{
    // Seeded once from the system's entropy; random_device alone may be slow per call.
    static std::mutex mutex;
    // Eight device values are mixed into the generator's large state; a single one would allow far
    // fewer id sequences.
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<std::uint8_t, 16> bytes{};
    {
        const std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::uint64_t word = generator();
            for (std::size_t k = 0; k < 8; ++k)
                bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    // Only the high nibble changes: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);   // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);   // RFC 4122 variant
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        id += two;
    }
    return id;
}
