// The five entry points of the DSS decoder library "dss32" (libdss32.so,
// decoders/modules/dss32), looked up by name after the library is loaded. Plain C calls;
// results are 0 for success unless said otherwise.
#pragma once

#include <cstdint>

namespace kelvane {

// DSSInitDecoder(0, options): prepares the library. It keeps the address of the option word
// and reads it when decoding starts; the caller may change the word until then. 0 = ready.
using LDSSInitDecoderFunction = int (*)(int reserved, uint32_t* options);
// DSSActiveFolder(folder, 0): the folder of the file that follows. Its result says nothing.
using LDSSActiveFolderFunction = int (*)(const char* folder, int reserved);
// DSSActiveFile(path, total, mode): opens the file. 0 = opened; total receives the file's
// length in progress units (30 units for a block of kind 1, 24 for a block of kind 0); mode
// the file's coding (2: recorded at 8000 Hz).
using LDSSActiveFileFunction = int (*)(const char* path, uint32_t* total, uint8_t* mode);
// DSSStartDecoding(0): 0 = started.
using LDSSStartDecodingFunction = int (*)(int reserved);
// DSSDecodeToPCM(block, kind): *block receives the next block of 16-bit mono samples (null
// when there is none), *kind the block's kind. Non-zero when more blocks follow. A block stays
// valid until the next call.
using LDSSDecodeToPCMFunction = int (*)(int16_t** block, uint32_t* kind);

inline constexpr const char* kDSSInitDecoderName = "DSSInitDecoder";
inline constexpr const char* kDSSActiveFolderName = "DSSActiveFolder";
inline constexpr const char* kDSSActiveFileName = "DSSActiveFile";
inline constexpr const char* kDSSStartDecodingName = "DSSStartDecoding";
inline constexpr const char* kDSSDecodeToPCMName = "DSSDecodeToPCM";

// The option word the caller starts with.
inline constexpr uint32_t kDSSOptionsDefault = 0x000A0065u;
// Set: 8000-Hz recordings are to be delivered at 11025 Hz (blocks of kind 1 are then 330
// samples); clear: at 8000 Hz (240 samples).
inline constexpr uint32_t kDSSOption11025 = 0x40u;

// Modes DSSActiveFile reports.
inline constexpr uint8_t kDSSMode8000 = 2;   // 8000 Hz, blocks of kind 1 of 240 samples
inline constexpr uint8_t kDSSMode11025 = 3;  // 11025 Hz, blocks of kind 1 of 330 samples

// Bytes of a block, by its kind and the mode: kind 1 (non-zero) 480, or 660 in mode 3; kind 0
// 528. The library's buffer holds at least the largest.
inline constexpr uint32_t kDSSBlockBytesKind1 = 480;
inline constexpr uint32_t kDSSBlockBytesKind1Mode3 = 660;
inline constexpr uint32_t kDSSBlockBytesKind0 = 528;
inline constexpr uint32_t kDSSUnitsKind1 = 30;
inline constexpr uint32_t kDSSUnitsKind0 = 24;

}  // namespace kelvane
