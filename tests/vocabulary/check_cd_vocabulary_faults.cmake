# Shows that check_cd_vocabulary.cmake catches each kind of second definition: for every case
# it writes a small engine tree holding one offending line into WORK, runs the check on it
# and expects it to fail naming the right kind; a tree that only uses the shared names must
# pass.
#
#   cmake -DCHECK=<check_cd_vocabulary.cmake> -DWORK=<scratch folder> -P check_cd_vocabulary_faults.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT CHECK OR NOT WORK)
  message(FATAL_ERROR "CHECK and WORK must be set")
endif()

set(problems "")
set(case_number 0)
# Writes text as folder/fault.cpp of a fresh tree and runs the check; expected is the kind
# the check must name, or empty when the tree must pass.
function(run_case folder text expected)
  math(EXPR number "${case_number} + 1")
  set(case_number ${number} PARENT_SCOPE)
  set(root "${WORK}/case_${number}")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/${folder}/fault.cpp" "${text}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND problems "case ${number} (${folder}) should pass:\n${output}\n")
    endif()
  elseif(result EQUAL 0 OR NOT output MATCHES "${expected}")
    string(APPEND problems "case ${number} (${folder}) should fail with \"${expected}\":\n${output}\n")
  endif()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

run_case(disc "inline constexpr uint32_t kSectorBytes = 2048;" "CD block size")
run_case(burn "constexpr uint32_t kAudioBlock = 2352u;" "CD block size")
run_case(audio "constexpr int kFramesPerSector = 588;" "CD block size")
run_case(disc "inline constexpr uint32_t kDriveWriteSectors = 27;" "CD clock, pregap")
run_case(device "constexpr uint32_t kFramesPerSecond = 75;" "CD clock, pregap")
run_case(burn "constexpr int32_t kPauseBlocks = 150;" "CD clock, pregap")
run_case(device "constexpr uint16_t kSingleSpeedKBps = 177;" "CD clock, pregap")
run_case(device "uint16_t Be16(const uint8_t* p) {" "big-endian helper")
run_case(disc "void PutBE32(uint8_t* p, uint32_t v) {" "big-endian helper")
run_case(audio "static inline uint32_t BigEndian32(const uint8_t* p) {" "big-endian helper")
run_case(burn "  auto* p = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));" "aligned buffer")
run_case(device "  kWrite10 = 0x2A," "MMC opcode")
run_case(tool "  const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0};" "MMC opcode")
run_case(disc "  const uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};" "MMC opcode")
# Uses of the shared names, and numbers that are no CD unit, pass.
run_case(disc "const std::size_t bytes = std::size_t{count} * kCDDataBlockBytes;" "")
run_case(device "const uint8_t cdb[10] = {kOpRead10, 0, 0, 0, 0, 0, 0, 0, 1, 0};" "")
run_case(audio "constexpr uint32_t kAuEncodingALaw = 27;" "")
run_case(audio "static constexpr int kReservoirBytes = 2048;" "")
run_case(device "  const uint16_t speed = GetBe16(page + 8);" "")

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "${case_number} cases behave")
