#pragma once

// Control ids of the main test window (dialog template 102).
// Timer ids live in TimerIds.h: the two number spaces are separate.
namespace ctl {
inline constexpr int Buz1 = 1000;
inline constexpr int Buz2 = 1001;
inline constexpr int Buz3 = 1002;
inline constexpr int Buz4 = 1003;
inline constexpr int SwVer = 1004;
inline constexpr int Led1 = 1005;
inline constexpr int Led2 = 1006;
inline constexpr int Led3 = 1007;
inline constexpr int Led4 = 1008;
inline constexpr int Ifm = 1010;
inline constexpr int Msr = 1011;
inline constexpr int SetTestMode = 1012;
inline constexpr int WaitCancel = 1013;
inline constexpr int LedAllOff = 1014;
inline constexpr int LedAllOn = 1015;
inline constexpr int EndTestMode = 1016;
inline constexpr int Version = 1017;
inline constexpr int SerialNumber = 1018;
inline constexpr int VersionText = 1019;
inline constexpr int SerialText = 1020;
inline constexpr int IcResultText = 1021;
inline constexpr int MsResultText = 1022;
inline constexpr int ReceivedText = 1023;
inline constexpr int PortBox = 1024;
inline constexpr int RescanPorts = 1025;
inline constexpr int SwVersionText = 1026;
inline constexpr int LoopTest = 1027;
inline constexpr int BaudBox = 1028;
}  // namespace ctl
