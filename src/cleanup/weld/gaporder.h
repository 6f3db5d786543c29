#pragma once
// The order in which the point sort's gap passes leave a list of keys,
// computed without running the passes themselves; for float or double keys.
#include <cstdint>
#include <vector>

// For KEYS in list order, the slot (0-based) that each key ends in after the
// passes at gaps ..., 13, 4, 1: entry k for the key at list position k.
std::vector<uint32_t> gap_pass_slots(const std::vector<float>& keys);
std::vector<uint32_t> gap_pass_slots(const std::vector<double>& keys);

// The same, with the point where the work changes method exposed for tests:
// gaps whose chains hold at most SLOT_CHAIN keys are run as insertion passes
// on the slots, the others by counting ranks per chain (0: every gap by rank).
std::vector<uint32_t> gap_pass_slots(const std::vector<float>& keys, int64_t slot_chain);
std::vector<uint32_t> gap_pass_slots(const std::vector<double>& keys, int64_t slot_chain);
