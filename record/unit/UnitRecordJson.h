#pragma once

#include "UnitRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A unit record as one JSON object (Qt's QJsonDocument, indented, UTF-8):
//
// {
//   "id": "3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f",   (the unit's UUID; not in older records)
//   "tool": {"name": "DORVA4_Test", "version": "1.0.0.1"},
//   "origin": "station",                     (window or station; not in older records)
//   "station": "...", "operator": "...", "port": "COM1", "device": "/dev/ttyUSB0",
//   "entry_baud": 38400,
//   "start": "2026-12-15T11:40:03.123+01:00", "end": "...",
//   "outcome": "PASS",                       (PASS, FAIL, ERROR, TIMEOUT, ABORTED, INCOMPLETE)
//   "error": "...",                          (only when the unit ended early, or what an
//                                             INCOMPLETE unit lacks)
//   "label_serial": "...",                   (only when the unit's label was scanned)
//   "plan": "full test", "plan_digest": "<SHA-256 hex of the plan file>",
//   "plan_steps": ["version", ...],          (the plan judged against; the digest only for
//                                             a plan from a file; none in older records)
//   "expected_serial_number": "...", "expected_revision": "...",   (only when expected)
//   "terminal": {"version": "...", "serial_number": "...", "revision": "...",
//                "sw_version": "...", "banner": "..."},
//   "steps": [{"name": "version", "outcome": "PASS", "value": "...",
//              "expected": "...",            (only when one was given)
//              "start": "...", "duration_ms": 52,
//              "error": "...",               (why it did not pass, when the value does not say)
//              "reply": "..."}]              (the terminal's reply as it came; "" for none)
//   Step outcomes: PASS, FAIL, ERROR, TIMEOUT, ABORTED, SENT (an output nobody
//   confirmed), SKIPPED (nothing sent: not in test mode). A unit that ended while
//   entering test mode has a first step "entry" (ERROR, the reason in its "error").
// }
//
// The terminal's texts (its fields, a step's value) are decoded as the window shows
// them (TerminalText.h); where the text cannot give the bytes back, "<key>_hex" holds
// them beside it ("serial_number_hex": "BC AD"), and reading back takes those. The
// tool's own texts are in the system's 8-bit code page; times as in IsoTime.h.
QByteArray UnitRecordToJson(const CUnitRecord& record);

// Reads one back (e.g. today's units); nullopt with `error` set when the text is not
// such an object.
std::optional<CUnitRecord> UnitRecordFromJson(const QByteArray& json, QString* error = nullptr);
