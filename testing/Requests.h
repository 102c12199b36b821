#pragma once

#include <string_view>

// Every request the tool sends, byte for byte. The count of each request is its
// size(): some carry zero bytes, so never treat them as C strings.
namespace req {
using namespace std::string_view_literals;

// The entry code is an access code: its value comes from EntryCode.h, not from here.
inline constexpr std::string_view Leave = "END"sv;
inline constexpr std::string_view Version = "VER"sv;
inline constexpr std::string_view Serial = "SN\0"sv;           // 53 4E 00
inline constexpr std::string_view SwVersion = "SWV"sv;         // three bytes, not "SWVER"
inline constexpr std::string_view Buz1 = "BUZ01"sv;
inline constexpr std::string_view Buz2 = "BUZ02"sv;
inline constexpr std::string_view Buz3 = "BUZ03"sv;
inline constexpr std::string_view Buz4 = "BUZ04"sv;
inline constexpr std::string_view Led1 = "LED01"sv;
inline constexpr std::string_view Led2 = "LED02"sv;
inline constexpr std::string_view Led3 = "LED03"sv;
inline constexpr std::string_view Led4 = "LED04"sv;
inline constexpr std::string_view LedAllOff = "LED00"sv;
inline constexpr std::string_view LedAllOn = "LED0*"sv;
inline constexpr std::string_view IcCard = "IFM"sv;
inline constexpr std::string_view MsCard = "MSR\0W"sv;         // 4D 53 52 00 57
inline constexpr std::string_view WaitCancel = "\x04"sv;

static_assert(Serial.size() == 3 && MsCard.size() == 5 && WaitCancel.size() == 1);
}  // namespace req

// Receive buffer sizes and read limits of the exchanges.
inline constexpr int kEntryReplySize = 32;
inline constexpr int kReplySize = 64;
inline constexpr int kEntryReplyTries = 10;
inline constexpr int kCardReadTries = 30;
inline constexpr int kSerialFieldSize = 16;
inline constexpr int kPortNameField = 16;      // port name: at most 15 characters
inline constexpr int kOpeningStringMax = 63;
inline constexpr int kTestModeBaud = 115200;

// LinkReceiveTimed timings (gap between bytes, wait for the first byte), in ms.
inline constexpr int kEntryGapMs = 50, kEntryFirstMs = 300;
inline constexpr int kReopenGapMs = 50, kReopenFirstMs = 1000;
inline constexpr int kPollGapMs = 50, kPollFirstMs = 50;
