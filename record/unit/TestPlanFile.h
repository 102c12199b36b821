#pragma once

#include "TestPlan.h"

#include <QString>

#include <optional>

// A test plan from a JSON file (UTF-8):
//
// {"name": "DORVA4 end of line",                    optional; default: the file's base name
//  "steps": ["version", "serial", "buz1", "loop"],   the station run's step names ("all": each once)
//  "expect": {"version": "DORVA4 V1.02", "revision": "REV2"},   optional; keys version, swver,
//                                                    serial, revision, as --expect; each needs its step
//  "confirm": true,                                  optional, default true: outputs and the loop
//                                                    test pass only on the operator's yes
//  "require": ["label", "operator"]}                 optional: asked for before the first step
//
// Its digest is the SHA-256 of the file's bytes. Nothing else is taken: a file that
// cannot be read, is not JSON, or has an unknown key or step is refused with a reason
// that names the file ("plan /srv/eol.json: unknown step \"buz9\" ...").
std::optional<CTestPlan> LoadTestPlan(const QString& file, QString& error);

// The window's plan: the file DORVA4_PLAN names, else "full test". A file that cannot
// be loaded gives a plan that no unit passes, carrying the reason (UnloadedPlan).
CTestPlan WindowPlanFromEnvironment();
