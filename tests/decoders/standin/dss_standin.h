// A stand-in for the DSS decoder library: the five entry points with behaviour a test scripts,
// and what the calls passed, for the test to check. The test loads the stand-in itself and
// keeps it loaded, so the script and the record outlive the decoding's own load and release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

struct LDSSStandIn {
  // The script.
  int init_result = 0;
  int file_result = 0;
  int start_result = 0;
  uint32_t total = 0;
  uint8_t mode = 0;
  // One block per entry, its kind; the samples of block i all hold the value i + 1.
  std::vector<uint32_t> kinds;
  // After the blocks: true hands out a null pointer; false makes the last block answer that
  // none follows.
  bool end_with_null = true;
  // Hands out blocks of kind 1 for ever (the kinds above are ignored).
  bool endless = false;

  // What the calls passed.
  uint32_t options_at_init = 0;
  uint32_t options_at_start = 0;
  std::string folder;
  std::string file;
  int decode_calls = 0;
};

// The stand-in's state (exported as "DSSStandInState").
using LDSSStandInStateFunction = LDSSStandIn* (*)();

}  // namespace kelvane::test
