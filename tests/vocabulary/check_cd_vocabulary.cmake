# Fails when a CD unit, a big-endian helper, an aligned allocation or an MMC opcode gets a
# definition of its own outside the one header that names it: core/cd_format.h for the units,
# the byte-order helpers and the aligned buffer, device/mmc_opcodes.h for the opcodes.
#
#   cmake -DROOT=<source tree> -P check_cd_vocabulary.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(engine_folders core device disc burn audio decoders playback tool setup)
set(sources)
foreach(folder ${engine_folders})
  file(GLOB_RECURSE found "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

set(id "[A-Za-z0-9_]")
set(sp "[ \t]")
# Constants that hold one of the CD numbers for a reason of their own.
set(unrelated_names kReservoirBytes)

set(failures "")
# Reports every line of the engine outside home that matches pattern.
function(check_rule name home pattern)
  foreach(source ${sources})
    file(RELATIVE_PATH relative "${ROOT}" "${source}")
    if(relative STREQUAL home)
      continue()
    endif()
    file(STRINGS "${source}" lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "${pattern}")
        continue()
      endif()
      set(unrelated FALSE)
      foreach(allowed ${unrelated_names})
        if(line MATCHES "[^A-Za-z0-9_]${allowed}[^A-Za-z0-9_]")
          set(unrelated TRUE)
        endif()
      endforeach()
      if(NOT unrelated)
        string(APPEND failures
               "${relative}: ${name} defined again (its home is ${home}): ${line}\n")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# constexpr uint32_t kSomething = 2048   (also 2352, 588, and 176400 bytes a second)
check_rule("CD block size or frame count" core/cd_format.h
           "constexpr${sp}.*=${sp}*(2048|2352|588|176400)[uU]?([^0-9A-Za-z_.]|$)")
# constexpr int kSectorsPerWrite = 27   a CD-sounding name with 27, 75, 150 or 177
check_rule("CD clock, pregap, write size or speed unit" core/cd_format.h
           "constexpr${sp}.*k${id}*(Block|Sector|Frame|Pregap|Pause|Write|Speed|Second)${id}*${sp}*=${sp}*(27|75|150|177)[uU]?([^0-9A-Za-z_.]|$)")
# uint16_t Be16(const uint8_t* p) {   void PutBE32(uint8_t* p, ...   a helper of one's own
check_rule("big-endian helper" core/cd_format.h
           "^${sp}*(static${sp}+|inline${sp}+|constexpr${sp}+)*(u?int(8|16|32|64)_t|void|auto)${sp}+${id}*(Be|BE|BigEndian)(16|24|32)${id}*${sp}*\\(")
check_rule("aligned buffer" core/cd_format.h
           "(aligned_alloc|posix_memalign|memalign)${sp}*\\(")
# An opcode named a second time, or a command block spelled with a bare opcode.
check_rule("MMC opcode" device/mmc_opcodes.h
           "k${id}*(TestUnitReady|RequestSense|Inquiry|StartStopUnit|PreventAllow${id}*|ReadCapacity|Read10|Write10|SynchronizeCache|ReadDiscInformation|ReadTrackInformation|ModeSelect10|ModeSense10|CloseTrackSession|SetC[dD]Speed|ReadTocPmaAtip|GetConfiguration|GetEventStatusNotification|SendOpcInformation|ReadBufferCapacity)${sp}*=${sp}*0x")
check_rule("MMC opcode" device/mmc_opcodes.h
           "cdb${id}*(\\[[0-9]+\\])?${sp}*=${sp}*{${sp}*(0x|[0-9])")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH sources checked)
message(STATUS "CD vocabulary defined once: ${checked} files checked")
