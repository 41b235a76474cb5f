// The target user backstore's command ring as kelvane-recorder-tcmu serves it. The tests play
// the kernel's part on ordinary memory laid out as <linux/target_core_user.h> says: entries
// queued at the head, a PAD entry where the ring wraps, data buffers in pieces anywhere in the
// data area; then they read the completions the kernel would read.
#include "tool/tcmu/tcmu_ring.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/cd_format.h"
#include "device/mmc_opcodes.h"
#include "device/virtual_recorder.h"
#include "tests/common/test_util.h"
#include "tool/tcmu/recorder_handler.h"
#include "tool/tcmu/tcmu_abi.h"

namespace kelvane {
namespace {

using test::TempFolder;

// The ring's offset in the mapping, which the constructor stores in the mailbox; the data area
// starts right after the ring.
constexpr std::size_t kRingAt = 128;
// Every command entry must be at least long enough to hold the response sense bytes written back
// into it.
constexpr std::size_t kMinEntryBytes = kTcmuResponseSenseOffset + kTcmuResponseSenseBytes;

// The kernel's side of one device's shared memory.
class FakeKernel {
 public:
  struct Piece {
    std::size_t at;
    std::size_t bytes;
  };
  struct Queued {
    std::size_t entry_at = 0;  // from the start of the mapping
    std::vector<Piece> pieces;
  };

  // Lays out the mapping as mailbox at 0, ring at kRingAt, data area after the ring; data_next_ is
  // where the next command's pieces start.
  explicit FakeKernel(uint32_t ring_bytes = 2048, std::size_t data_bytes = 512 * 1024,
                      uint16_t offers = kTcmuCapReadLen)
      : ring_bytes_(ring_bytes),
        area_(AllocateAlignedBuffer(kRingAt + ring_bytes + data_bytes)),
        bytes_(kRingAt + ring_bytes + data_bytes),
        data_next_(kRingAt + ring_bytes) {
    Store<uint16_t>(0, kTcmuMailboxVersion);
    // offers holds the capability flags the kernel advertises; without kTcmuCapReadLen the ring
    // must not report read lengths.
    Store<uint16_t>(kTcmuMailboxFlagsOffset, offers);
    Store<uint32_t>(kTcmuMailboxRingOffset, static_cast<uint32_t>(kRingAt));
    Store<uint32_t>(kTcmuMailboxRingSizeOffset, ring_bytes);
  }

  uint8_t* area() { return area_.get(); }
  std::size_t bytes() const { return bytes_; }
  uint32_t Head() const { return Load<uint32_t>(kTcmuMailboxHeadOffset); }
  uint32_t Tail() const { return Load<uint32_t>(kTcmuMailboxTailOffset); }

  // Queues a command whose data lies in pieces of these sizes, placed in the data area in the
  // reverse of their order (so that a handler must follow the list); out fills them in order.
  Queued Queue(const std::vector<uint8_t>& cdb, const std::vector<std::size_t>& piece_bytes = {},
               const std::string& out = "") {
    Queued queued;
    std::size_t total = 0;
    for (std::size_t bytes : piece_bytes) total += bytes;
    // Pieces are placed from the top down, each followed by a 64-byte gap. E.g. sizes {4096, 100,
    // 804} start at data_next_ + 5192: the first piece goes to data_next_ + 1032, the second to +
    // 868 and the third to + 0, so their order in memory is the reverse of the list.
    std::size_t at = data_next_ + total + 64 * piece_bytes.size();
    for (std::size_t bytes : piece_bytes) {
      at -= bytes + 64;
      queued.pieces.push_back({at, bytes});
    }
    data_next_ += total + 64 * piece_bytes.size();
    std::size_t written = 0;
    for (const Piece& piece : queued.pieces) {
      // When out is shorter than the pieces, n reaches 0 and the remaining bytes keep the 0xEE
      // fill.
      const std::size_t n = std::min(piece.bytes, out.size() - std::min(out.size(), written));
      std::memset(area_.get() + piece.at, 0xEE, piece.bytes);  // what an earlier command left
      std::memcpy(area_.get() + piece.at, out.data() + written, n);
      written += n;
    }
    const std::size_t base =
        std::max(kTcmuRequestIovsOffset + kTcmuIovBytes * piece_bytes.size(), kMinEntryBytes);
    // The entry length is rounded up to a multiple of 8; e.g. base 80 plus a 6-byte CDB gives 88.
    const uint32_t length = static_cast<uint32_t>((base + cdb.size() + 7) / 8 * 8);
    queued.entry_at = Reserve(length, kTcmuEntryCommand);
    const std::size_t e = queued.entry_at;
    Store<uint32_t>(e + kTcmuRequestIovCountOffset, static_cast<uint32_t>(piece_bytes.size()));
    // The CDB offset is counted from the start of the mapping, not from the entry.
    Store<uint64_t>(e + kTcmuRequestCdbOffset, e + base);
    for (std::size_t i = 0; i < queued.pieces.size(); ++i) {
      Store<uint64_t>(e + kTcmuRequestIovsOffset + i * kTcmuIovBytes, queued.pieces[i].at);
      Store<uint64_t>(e + kTcmuRequestIovsOffset + i * kTcmuIovBytes + 8, queued.pieces[i].bytes);
    }
    std::memcpy(area_.get() + e + base, cdb.data(), cdb.size());
    // The head moves only after the entry is fully written, so a handler never sees a partial
    // entry.
    Publish(length);
    return queued;
  }
  // Queues an entry of another kind (a task management notice: kind 2).
  std::size_t QueueOther(uint8_t kind, uint32_t length) {
    const std::size_t at = Reserve(length, kind);
    Publish(length);
    return at;
  }
  // Writes over a field of a queued entry, to make it malformed.
  template <class T>
  void Corrupt(std::size_t at, T value) {
    Store<T>(at, value);
  }

  uint8_t Status(const Queued& q) const { return area_[q.entry_at + kTcmuResponseStatusOffset]; }
  std::string Sense(const Queued& q) const {
    const uint8_t* s = area_.get() + q.entry_at + kTcmuResponseSenseOffset;
    char text[16];
    // Prints sense key (low nibble of byte 2), ASC (byte 12) and ASCQ (byte 13) of fixed-format
    // sense, e.g. "02/3A/01".
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", s[2] & 0x0F, s[12], s[13]);
    return text;
  }
  uint8_t UserFlags(std::size_t entry_at) const {
    return area_[entry_at + kTcmuEntryUserFlagsOffset];
  }
  uint32_t ReadLength(const Queued& q) const {
    return Load<uint32_t>(q.entry_at + kTcmuResponseReadLengthOffset);
  }
  // The data in the command's pieces, in order.
  std::string Data(const Queued& q) const {
    std::string data;
    for (const Piece& piece : q.pieces) {
      data.append(reinterpret_cast<const char*>(area_.get() + piece.at), piece.bytes);
    }
    return data;
  }

 private:
  template <class T>
  void Store(std::size_t at, T value) {
    std::memcpy(area_.get() + at, &value, sizeof value);
  }
  template <class T>
  T Load(std::size_t at) const {
    T value;
    std::memcpy(&value, area_.get() + at, sizeof value);
    return value;
  }
  // Room for an entry at the head; a PAD entry fills the end of the ring when it does not fit.
  std::size_t Reserve(uint32_t length, uint8_t kind) {
    uint32_t head = Head();
    // An entry that would cross the end of the ring is not split. A PAD entry fills the rest of
    // the ring and the entry starts at 0; e.g. ring 512, head 480, length 64 gives a 32-byte PAD.
    if (head + length > ring_bytes_) {
      Store<uint32_t>(kRingAt + head, (ring_bytes_ - head) | kTcmuEntryPad);
      Publish(ring_bytes_ - head);
      head = 0;
    }
    const std::size_t at = kRingAt + head;
    // Zeroing the entry clears flags and response fields left by an earlier use of the same ring
    // bytes.
    std::memset(area_.get() + at, 0, length);
    // One header word holds both the entry length and its kind.
    Store<uint32_t>(at, length | kind);
    return at;
  }
  void Publish(uint32_t length) {
    // The modulo returns the head to 0 when a PAD ends exactly at the end of the ring.
    Store<uint32_t>(kTcmuMailboxHeadOffset, (Head() + length) % ring_bytes_);
  }

  uint32_t ring_bytes_;
  LAlignedBuffer area_;
  std::size_t bytes_;
  std::size_t data_next_;
};

// A handler that keeps what it was given and answers as its table says.
class ScriptedHandler : public LTcmuCommandHandler {
 public:
  struct Seen {
    std::vector<uint8_t> cdb;
    LDataDirection direction;
    std::string data_out;
  };
  LDataDirection DataDirection(const uint8_t* cdb) const override {
    // Only WRITE(10) reports data out; the test still expects kNone for TEST UNIT READY, which is
    // queued with no pieces, although this returns kIn for it.
    return cdb[0] == kOpWrite10 ? LDataDirection::kOut : LDataDirection::kIn;
  }
  void Execute(const LSCSICommand& command, LSCSIResult& result) override {
    Seen seen{
        {command.cdb.begin(), command.cdb.begin() + command.cdb_bytes}, command.direction, ""};
    if (command.direction == LDataDirection::kOut) {
      seen.data_out.assign(reinterpret_cast<const char*>(command.data), command.data_bytes);
    }
    seen_.push_back(seen);
    result.delivered = true;
    if (command.Opcode() == kOpTestUnitReady) {
      result.status = kScsiStatusCheckCondition;
      // Fixed-format sense with key 02, ASC 3A and ASCQ 01, which the kernel side decodes as
      // "02/3A/01".
      result.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01};
      result.sense_bytes = 18;
    } else if (command.Opcode() == kOpInquiry) {
      const std::string answer = "KELVANE answer";
      std::memcpy(command.data, answer.data(), answer.size());
      // The residual is the requested length less the answer: 36 - 14 = 22, so the reported read
      // length is 14.
      result.residual_bytes = command.data_bytes - static_cast<uint32_t>(answer.size());
    }
  }
  std::vector<Seen> seen_;
};

TEST(TcmuRingTest, ServesEntriesInOrderAndAnswersInPlace) {
  // A 512-byte ring is small enough that the fifth entry has to wrap.
  FakeKernel kernel(512);
  LTcmuRing ring(kernel.area(), kernel.bytes());
  std::string error;
  ASSERT_TRUE(ring.Check(error)) << error;
  std::string payload(5000, '\0');
  // The 5000-byte payload exactly fills the pieces 4096 + 100 + 804 of the write.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);

  const auto inquiry = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
  const auto write =
      kernel.Queue({kOpWrite10, 0, 0, 0, 0, 0, 0, 0, 3, 0}, {4096, 100, 804}, payload);
  const auto tur = kernel.Queue({kOpTestUnitReady, 0, 0, 0, 0, 0});
  // A 64-byte entry of kind 2 must be flagged as unknown and skipped, not passed to the handler.
  const std::size_t notice = kernel.QueueOther(2, 64);
  ScriptedHandler handler;
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;
  // After everything is served the tail has caught up with the head.
  EXPECT_EQ(kernel.Tail(), kernel.Head());
  // The next entry no longer fits before the end of the ring: a PAD entry comes first.
  const uint32_t head = kernel.Head();
  const auto again = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
  // A head below its old value shows that a PAD entry was inserted and the ring wrapped.
  ASSERT_LT(kernel.Head(), head) << "the fixture did not wrap the ring";
  ASSERT_TRUE(ring.HasPending());
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;
  EXPECT_EQ(kernel.Tail(), kernel.Head());
  EXPECT_FALSE(ring.HasPending());

  ASSERT_EQ(handler.seen_.size(), 4u);
  EXPECT_EQ(handler.seen_[0].cdb.size(), 6u);
  EXPECT_EQ(handler.seen_[0].direction, LDataDirection::kIn);
  EXPECT_EQ(handler.seen_[1].cdb.size(), 10u);
  EXPECT_EQ(handler.seen_[1].data_out, payload) << "pieces not joined in the order listed";
  EXPECT_EQ(handler.seen_[2].direction, LDataDirection::kNone);

  for (const auto& q : {inquiry, again}) {
    EXPECT_EQ(kernel.Status(q), kScsiStatusGood);
    // The ring zero-fills the part of the 36-byte piece the handler left unwritten, replacing the
    // 0xEE fill.
    EXPECT_EQ(kernel.Data(q), std::string("KELVANE answer") + std::string(22, '\0'))
        << "the answer, then zeros where an earlier command's bytes were";
    EXPECT_EQ(kernel.ReadLength(q), 14u);
    EXPECT_TRUE(kernel.UserFlags(q.entry_at) & kTcmuUserFlagReadLength);
  }
  EXPECT_EQ(kernel.Status(write), kScsiStatusGood);
  EXPECT_EQ(kernel.Status(tur), kScsiStatusCheckCondition);
  EXPECT_EQ(kernel.Sense(tur), "02/3A/01");
  EXPECT_TRUE(kernel.UserFlags(notice) & kTcmuUserFlagUnknownEntry);
}

TEST(TcmuRingTest, ReadLengthOnlyWhereTheKernelOffersIt) {
  // The kernel offers no read-length capability here, yet the data must still be returned.
  FakeKernel kernel(1024, 64 * 1024, /*offers=*/0);
  LTcmuRing ring(kernel.area(), kernel.bytes());
  const auto inquiry = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
  ScriptedHandler handler;
  std::string error;
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;
  EXPECT_FALSE(kernel.UserFlags(inquiry.entry_at) & kTcmuUserFlagReadLength);
  EXPECT_EQ(kernel.Data(inquiry).substr(0, 14), "KELVANE answer");
}

TEST(TcmuRingTest, CommandsLeftByAnEarlierHandlerFailWithoutRunning) {
  FakeKernel kernel;
  LTcmuRing ring(kernel.area(), kernel.bytes());
  const auto write = kernel.Queue({kOpWrite10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {2048}, "old data");
  const auto tur = kernel.Queue({kOpTestUnitReady, 0, 0, 0, 0, 0});
  std::string error;
  // Both pending entries are completed without running, and the count returned is 2.
  EXPECT_EQ(ring.FailPending(error), 2) << error;
  EXPECT_EQ(kernel.Tail(), kernel.Head());
  for (const auto& q : {write, tur}) {
    EXPECT_EQ(kernel.Status(q), kScsiStatusCheckCondition);
    EXPECT_EQ(kernel.Sense(q), "0B/08/00");
  }
  // Later commands are served again.
  const auto inquiry = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
  ScriptedHandler handler;
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;
  ASSERT_EQ(handler.seen_.size(), 1u);
  EXPECT_EQ(kernel.Status(inquiry), kScsiStatusGood);
}

TEST(TcmuRingTest, MalformedEntriesStopTheRingWithoutTouchingMemoryOutsideIt) {
  struct Case {
    const char* name;
    std::function<void(FakeKernel&, const FakeKernel::Queued&)> corrupt;
    const char* reason;
  } cases[] = {
      {"zero length",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // The header keeps the command kind but has a length of 0.
         k.Corrupt<uint32_t>(q.entry_at, kTcmuEntryCommand);
       },
       "leaves the ring"},
      {"longer than the ring",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // 8192 is larger than the 2048-byte ring.
         k.Corrupt<uint32_t>(q.entry_at, 8192 | kTcmuEntryCommand);
       },
       "leaves the ring"},
      {"data outside the mapping",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // The first piece's length becomes 2^40 bytes.
         k.Corrupt<uint64_t>(q.entry_at + kTcmuRequestIovsOffset + 8, uint64_t{1} << 40);
       },
       "outside the data area"},
      {"data inside the ring",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // The first piece now points into the ring instead of the data area.
         k.Corrupt<uint64_t>(q.entry_at + kTcmuRequestIovsOffset, kRingAt);
       },
       "outside the data area"},
      {"CDB outside the mapping",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // The CDB starts 4 bytes before the end of the mapping, so it cannot fit.
         k.Corrupt<uint64_t>(q.entry_at + kTcmuRequestCdbOffset, k.bytes() - 4);
       },
       "CDB lies outside"},
      {"more buffers than the entry holds",
       [](FakeKernel& k, const FakeKernel::Queued& q) {
         // An iov count of 1000 runs past the end of the entry.
         k.Corrupt<uint32_t>(q.entry_at + kTcmuRequestIovCountOffset, 1000);
       },
       "buffer list leaves the entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    LTcmuRing ring(kernel.area(), kernel.bytes());
    const auto good = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
    const auto bad = kernel.Queue({kOpInquiry, 0, 0, 0, 36, 0}, {36});
    c.corrupt(kernel, bad);
    ScriptedHandler handler;
    std::string error;
    EXPECT_FALSE(ring.ServePending(handler, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The good entry is served before the bad one stops the ring, so the handler sees one command.
    EXPECT_EQ(handler.seen_.size(), 1u);
    EXPECT_EQ(kernel.Status(good), kScsiStatusGood);
    // The tail stops at the bad entry's ring offset, leaving it for the kernel to see.
    EXPECT_EQ(kernel.Tail(), bad.entry_at - kRingAt) << "the tail moved past the bad entry";
    // Once a ring has stopped, it must refuse every later call.
    EXPECT_FALSE(ring.ServePending(handler, error)) << "a broken ring was served again";
  }
}

TEST(TcmuRingTest, MailboxesThisHandlerCannotServeAreRefused) {
  struct Case {
    const char* name;
    std::size_t at;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {"another version", 0, 3, "version 3"},
      {"ring beyond the mapping", kTcmuMailboxRingSizeOffset, 1u << 30, "does not fit"},
      {"ring over the mailbox", kTcmuMailboxRingOffset, 8, "does not fit"},
      {"head outside the ring", kTcmuMailboxHeadOffset, 4096, "outside the ring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    if (c.at == 0) {
      // The version field is 16 bits wide; the other fields are 32.
      kernel.Corrupt<uint16_t>(0, static_cast<uint16_t>(c.value));
    } else {
      kernel.Corrupt<uint32_t>(c.at, c.value);
    }
    LTcmuRing ring(kernel.area(), kernel.bytes());
    std::string error;
    EXPECT_FALSE(ring.Check(error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The recorder behind the ring writes a data disc from buffers in pieces and saves it whole.
TEST(TcmuRingTest, TheRecorderBehindTheRingSavesWhatWasWritten) {
  TempFolder folder;
  LVirtualDriveConfig config;
  config.output_folder = folder.path();
  config.disc_name = "ring";
  LVirtualRecorder recorder(config);
  LTcmuRecorderHandler handler(recorder);
  FakeKernel kernel(4096, 1024 * 1024);
  LTcmuRing ring(kernel.area(), kernel.bytes());
  std::string error;

  std::string page(60, '\0');
  // Byte 8 is the first byte after the 8-byte header of the MODE SELECT(10) data, and 0x32 is the
  // page length: 50 + 2 + 8 = 60 bytes.
  page[8] = kModePageWriteParameters;
  page[9] = 0x32;
  page[10] = 0x01;  // track at once
  page[11] = 0x04;  // data track
  page[12] = 0x08;  // Mode 1
  // Byte 15 of the page holds kCDPregapBlocks.
  page[23] = static_cast<char>(kCDPregapBlocks);
  const auto select = kernel.Queue({kOpModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, {60}, page);
  std::string disc;
  for (int block = 0; block < 30; ++block) {
    disc += std::string(kCDDataBlockBytes, static_cast<char>('A' + block % 26));
  }
  std::vector<FakeKernel::Queued> writes;
  for (uint32_t lba = 0; lba < 30; lba += 10) {
    // Byte 5 holds the low byte of the LBA and byte 8 the block count; the three pieces (20480
    // bytes in all) carry ten blocks per command.
    writes.push_back(kernel.Queue({kOpWrite10, 0, 0, 0, 0, static_cast<uint8_t>(lba), 0, 0, 10, 0},
                                  {8192, 4096, 8192},
                                  disc.substr(lba * kCDDataBlockBytes, 10 * kCDDataBlockBytes)));
  }
  // The mode select and three writes are served before the sync and close are queued, so those
  // come after all the data.
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;
  const auto sync = kernel.Queue({kOpSynchronizeCache, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto close = kernel.Queue({kOpCloseTrackSession, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  // Two blocks from LBA 5 are read into pieces of 1000 and 3096 bytes, so one block is split
  // across them.
  const auto read = kernel.Queue({kOpRead10, 0, 0, 0, 0, 5, 0, 0, 2, 0}, {1000, 3096});
  ASSERT_TRUE(ring.ServePending(handler, error)) << error;

  for (const auto& q : {select, sync, close, read}) EXPECT_EQ(kernel.Status(q), kScsiStatusGood);
  for (const auto& q : writes) EXPECT_EQ(kernel.Status(q), kScsiStatusGood) << kernel.Sense(q);
  EXPECT_EQ(kernel.Data(read), disc.substr(5 * kCDDataBlockBytes, 2 * kCDDataBlockBytes));
  // The saved image must be exactly the 30 blocks written.
  EXPECT_EQ(test::ReadFileBytes(folder / "ring.iso"), disc);
}

}  // namespace
}  // namespace kelvane
