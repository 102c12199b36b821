#pragma once

#include <string>

// A unit's id: a random (version 4) UUID, "3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f".
// Made when the unit starts, on the bench; it names the unit in every store and
// database it reaches, so a second upload of the same unit is known as one.
std::string NewUnitId();
