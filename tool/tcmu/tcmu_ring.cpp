#include "tool/tcmu/tcmu_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tool/tcmu/tcmu_abi.h"

namespace kelvane {

namespace {

// The answer to a command nobody ran: ABORTED COMMAND, LOGICAL UNIT COMMUNICATION FAILURE.
constexpr uint8_t kSenseAbortedCommand = 0x0B;
constexpr uint8_t kAscCommunicationFailure = 0x08;
// A command entry is at least as long as the response that overlays it.
constexpr std::size_t kMinCommandEntryBytes = kTcmuResponseSenseOffset + kTcmuResponseSenseBytes;
constexpr std::size_t kEntryHeaderBytes = 8;

template <class T>
T LoadAt(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void StoreAt(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// The CDB length the opcode's group gives, as the kernel counts it (variable-length CDBs carry
// theirs in byte 7, which the caller has checked to be inside the mapping).
std::size_t CdbLength(const uint8_t* cdb) {
  static constexpr uint8_t kGroupLength[8] = {6, 10, 10, 12, 16, 12, 10, 10};
  if (cdb[0] == 0x7F) return 8u + cdb[7];
  return kGroupLength[cdb[0] >> 5];
}

void FillCommunicationFailure(LSCSIResult& result) {
  result = LSCSIResult{};
  result.delivered = true;
  result.status = kScsiStatusCheckCondition;
  result.sense[0] = 0x70;
  result.sense[2] = kSenseAbortedCommand;
  result.sense[7] = 10;
  result.sense[12] = kAscCommunicationFailure;
  result.sense_bytes = 18;
}

}  // namespace

// One entry between the tail and the head, checked against the mapping.
struct LTcmuRing::Entry {
  struct Piece {
    std::size_t at;  // from the start of the mapping
    std::size_t bytes;
  };
  std::size_t at = 0;  // from the start of the mapping
  uint32_t length = 0;
  uint8_t kind = 0;
  std::size_t cdb_at = 0;
  std::size_t cdb_bytes = 0;
  std::vector<Piece> pieces;  // the data buffers, in order
  uint32_t data_bytes = 0;
};

uint32_t LTcmuRing::Load32(std::size_t offset) const {
  return LoadAt<uint32_t>(area_ + offset);
}

uint32_t LTcmuRing::Head() const {
  // The kernel writes the head after the entry it queued: read it before the entry.
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area_ + kTcmuMailboxHeadOffset))
      .load(std::memory_order_acquire);
}

uint32_t LTcmuRing::Tail() const {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area_ + kTcmuMailboxTailOffset))
      .load(std::memory_order_relaxed);
}

void LTcmuRing::SetTail(uint32_t tail) {
  // The response must be in memory before the kernel sees the tail move past it.
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area_ + kTcmuMailboxTailOffset))
      .store(tail, std::memory_order_release);
}

bool LTcmuRing::Check(std::string& error) const {
  if (area_ == nullptr || bytes_ < kTcmuMailboxTailOffset + sizeof(uint32_t)) {
    error = "the shared memory is too small for a mailbox";
    return false;
  }
  const uint16_t version = LoadAt<uint16_t>(area_);
  if (version != kTcmuMailboxVersion) {
    error = "mailbox version " + std::to_string(version) + ", this handler knows version " +
            std::to_string(kTcmuMailboxVersion);
    return false;
  }
  const uint64_t ring_at = Load32(kTcmuMailboxRingOffset);
  const uint64_t ring_bytes = Load32(kTcmuMailboxRingSizeOffset);
  if (ring_at < kTcmuMailboxTailOffset + sizeof(uint32_t) || ring_bytes < kMinCommandEntryBytes ||
      ring_at + ring_bytes > bytes_ || ring_at % 8 != 0 || ring_bytes % 8 != 0) {
    error = "the command ring (" + std::to_string(ring_bytes) + " bytes at " +
            std::to_string(ring_at) + ") does not fit the " + std::to_string(bytes_) +
            "-byte mapping";
    return false;
  }
  if (Head() >= ring_bytes || Tail() >= ring_bytes) {
    error = "the ring's head or tail lies outside the ring";
    return false;
  }
  return true;
}

bool LTcmuRing::HasPending() const {
  return Head() != Tail();
}

bool LTcmuRing::ReadEntry(uint32_t tail, Entry& entry, std::string& error) const {
  const std::size_t ring_at = Load32(kTcmuMailboxRingOffset);
  const std::size_t ring_bytes = Load32(kTcmuMailboxRingSizeOffset);
  const std::size_t data_at = ring_at + ring_bytes;
  auto broken = [&](const std::string& why) {
    error = "malformed ring entry at " + std::to_string(tail) + ": " + why;
    return false;
  };
  if (tail % 8 != 0 || tail + kEntryHeaderBytes > ring_bytes) return broken("misplaced");
  entry = Entry{};
  entry.at = ring_at + tail;
  const uint32_t len_op = Load32(entry.at);
  entry.kind = static_cast<uint8_t>(len_op & kTcmuEntryKindMask);
  entry.length = len_op & ~static_cast<uint32_t>(kTcmuEntryKindMask);
  if (entry.length == 0 || tail + entry.length > ring_bytes) {
    return broken("length " + std::to_string(entry.length) + " leaves the ring");
  }
  if (entry.kind != kTcmuEntryCommand) return true;
  if (entry.length < kMinCommandEntryBytes) return broken("too short for a command");
  const uint8_t* e = area_ + entry.at;
  const uint64_t data_pieces = Load32(entry.at + kTcmuRequestIovCountOffset);
  const uint64_t all_pieces = data_pieces + Load32(entry.at + kTcmuRequestBidiCountOffset) +
                              Load32(entry.at + kTcmuRequestDifCountOffset);
  if (kTcmuRequestIovsOffset + all_pieces * kTcmuIovBytes > entry.length) {
    return broken("its buffer list leaves the entry");
  }
  const uint64_t cdb_at = LoadAt<uint64_t>(e + kTcmuRequestCdbOffset);
  if (cdb_at >= bytes_ || bytes_ - cdb_at < 8) return broken("its CDB lies outside the mapping");
  entry.cdb_at = static_cast<std::size_t>(cdb_at);
  entry.cdb_bytes = CdbLength(area_ + entry.cdb_at);
  if (entry.cdb_bytes > bytes_ - cdb_at) return broken("its CDB lies outside the mapping");
  uint64_t total = 0;
  for (uint64_t i = 0; i < data_pieces; ++i) {
    const uint8_t* iov = e + kTcmuRequestIovsOffset + i * kTcmuIovBytes;
    const uint64_t at = LoadAt<uint64_t>(iov);
    const uint64_t length = LoadAt<uint64_t>(iov + 8);
    if (at < data_at || at > bytes_ || length > bytes_ - at) {
      return broken("a data buffer lies outside the data area");
    }
    total += length;
    if (total > UINT32_MAX) return broken("its data is longer than 4 GiB");
    if (length > 0) entry.pieces.push_back({static_cast<std::size_t>(at), length});
  }
  entry.data_bytes = static_cast<uint32_t>(total);
  return true;
}

void LTcmuRing::Complete(const Entry& entry, LTcmuCommandHandler* handler) {
  LSCSICommand command;
  command.cdb_bytes = static_cast<uint8_t>(std::min(entry.cdb_bytes, kMaxCdbBytes));
  std::memcpy(command.cdb.data(), area_ + entry.cdb_at, command.cdb_bytes);
  LSCSIResult result;
  if (handler == nullptr) {
    FillCommunicationFailure(result);
  } else {
    command.direction =
        entry.data_bytes == 0 ? LDataDirection::kNone : handler->DataDirection(command.cdb.data());
    if (command.direction != LDataDirection::kNone) {
      command.data_bytes = entry.data_bytes;
      if (entry.pieces.size() == 1) {
        command.data = area_ + entry.pieces[0].at;  // in place
      } else {
        bounce_.assign(entry.data_bytes, 0);
        command.data = bounce_.data();
        if (command.direction == LDataDirection::kOut) {
          std::size_t at = 0;
          for (const Entry::Piece& piece : entry.pieces) {
            std::memcpy(bounce_.data() + at, area_ + piece.at, piece.bytes);
            at += piece.bytes;
          }
        }
      }
    }
    handler->Execute(command, result);
    if (!result.delivered) FillCommunicationFailure(result);
  }

  uint32_t filled = 0;
  const bool data_in = command.direction == LDataDirection::kIn;
  if (data_in) {
    filled = command.data_bytes - std::min(result.residual_bytes, command.data_bytes);
    // What the command did not fill must not show another command's data.
    std::memset(command.data + filled, 0, command.data_bytes - filled);
    if (command.data != area_ + entry.pieces[0].at) {
      std::size_t at = 0;
      for (const Entry::Piece& piece : entry.pieces) {
        std::memcpy(area_ + piece.at, bounce_.data() + at, piece.bytes);
        at += piece.bytes;
      }
    }
  }
  // The response overlays the request, which has been read in full by now.
  uint8_t* e = area_ + entry.at;
  std::memset(e + kTcmuResponseStatusOffset, 0,
              kTcmuResponseSenseOffset + kTcmuResponseSenseBytes - kTcmuResponseStatusOffset);
  e[kTcmuResponseStatusOffset] = result.status;
  if (result.status == kScsiStatusCheckCondition) {
    const std::size_t sense_bytes =
        std::min<std::size_t>({result.sense_bytes, result.sense.size(), kTcmuResponseSenseBytes});
    std::memcpy(e + kTcmuResponseSenseOffset, result.sense.data(), sense_bytes);
  }
  const uint16_t offers = LoadAt<uint16_t>(area_ + kTcmuMailboxFlagsOffset);
  if (data_in && (offers & kTcmuCapReadLen) != 0) {
    StoreAt<uint32_t>(e + kTcmuResponseReadLengthOffset, filled);
    e[kTcmuEntryUserFlagsOffset] |= kTcmuUserFlagReadLength;
  }
}

bool LTcmuRing::Drain(Action action, LTcmuCommandHandler* handler, int& commands,
                      std::string& error) {
  commands = 0;
  if (broken_) {
    error = "the ring was left after a malformed entry";
    return false;
  }
  const uint32_t ring_bytes = Load32(kTcmuMailboxRingSizeOffset);
  for (uint32_t tail = Tail(); tail != Head(); tail = Tail()) {
    Entry entry;
    if (!ReadEntry(tail, entry, error)) {
      broken_ = true;
      return false;
    }
    if (entry.kind == kTcmuEntryCommand) {
      Complete(entry, action == Action::kRun ? handler : nullptr);
      ++commands;
    } else if (entry.kind != kTcmuEntryPad) {
      // Task management notices and kinds this handler does not know: passed over, marked.
      area_[entry.at + kTcmuEntryUserFlagsOffset] |= kTcmuUserFlagUnknownEntry;
    }
    SetTail((tail + entry.length) % ring_bytes);
  }
  return true;
}

bool LTcmuRing::ServePending(LTcmuCommandHandler& handler, std::string& error) {
  int commands = 0;
  return Drain(Action::kRun, &handler, commands, error);
}

int LTcmuRing::FailPending(std::string& error) {
  int commands = 0;
  return Drain(Action::kFail, nullptr, commands, error) ? commands : -1;
}

}  // namespace kelvane
