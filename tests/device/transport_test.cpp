// The SG_IO transport without hardware (its requests recorded), drive discovery on a fake
// sysfs and /dev, and sense decoding.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/drive_discovery.h"
#include "device/sense.h"
#include "device/sgio_transport.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;

// Each case is a raw sense buffer with the fields DecodeSense must extract and the text SenseText
// must build. Fixed format (response codes 70h, 71h, and F0h, which is 70h with the top bit set)
// keeps the key in byte 2 and ASC/ASCQ in bytes 12 and 13. Descriptor format (72h) keeps them in
// bytes 1 to 3. A 71h buffer adds "[deferred]". An unknown pair such as EE/42 gets only the key
// name. A buffer that is too short, or has an unknown response code, is not valid.
TEST(SenseTest, DecodesFixedAndDescriptorFormats) {
  struct Case {
    std::vector<uint8_t> sense;
    bool valid;
    bool descriptor;
    uint8_t key, asc, ascq;
    const char* text;
  } cases[] = {
      {{0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01, 0, 0, 0, 0},
       true,
       false,
       2,
       0x3A,
       1,
       "NOT READY: medium not present, tray closed (02/3A/01)"},
      {{0xF0, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21, 0x02},
       true,
       false,
       5,
       0x21,
       2,
       "ILLEGAL REQUEST: invalid address for write (05/21/02)"},
      {{0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0},
       true,
       true,
       3,
       0x11,
       0,
       "MEDIUM ERROR: unrecovered read error (03/11/00)"},
      {{0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0C, 0x00},
       true,
       false,
       3,
       0x0C,
       0,
       "MEDIUM ERROR: write error (03/0C/00) [deferred]"},
      // Additional length too short to reach ASC/ASCQ: the key alone.
      {{0x70, 0, 0x06, 0, 0, 0, 0, 0},
       true,
       false,
       6,
       0,
       0,
       "UNIT ATTENTION: no additional sense information (06/00/00)"},
      {{0x72, 0x05}, false, false, 0, 0, 0, "no sense data"},
      {{0x00, 0, 0x05}, false, false, 0, 0, 0, "no sense data"},
      {{}, false, false, 0, 0, 0, "no sense data"},
      {{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0xEE, 0x42},
       true,
       false,
       5,
       0xEE,
       0x42,
       "ILLEGAL REQUEST (05/EE/42)"},
  };
  for (const Case& c : cases) {
    // The length is the vector's own, so the empty case passes zero and must still decode as no
    // sense data.
    const LSenseInfo info = DecodeSense(c.sense.data(), c.sense.size());
    EXPECT_EQ(info.valid, c.valid) << c.text;
    EXPECT_EQ(info.descriptor, c.descriptor) << c.text;
    EXPECT_EQ(info.key, c.key) << c.text;
    EXPECT_EQ(info.asc, c.asc) << c.text;
    EXPECT_EQ(info.ascq, c.ascq) << c.text;
    EXPECT_EQ(SenseText(info), c.text);
  }
}

// Builds a command from a byte list. cdb_bytes takes the list's length, so the request carries
// exactly the bytes copied. The caller keeps ownership of data.
LSCSICommand Command(std::vector<uint8_t> cdb, LDataDirection direction, uint8_t* data,
                     uint32_t bytes, uint32_t timeout_ms) {
  LSCSICommand command;
  std::copy(cdb.begin(), cdb.end(), command.cdb.begin());
  command.cdb_bytes = static_cast<uint8_t>(cdb.size());
  command.direction = direction;
  command.data = data;
  command.data_bytes = bytes;
  command.timeout_ms = timeout_ms;
  return command;
}

// BuildSgIoRequest must map each direction to its SG_DXFER constant, copy the CDB and its length,
// and point at the caller's sense array with its full size. It also raises short time-outs: 5000
// and 500 ms come out as kMinimumKernelTimeoutMs, while 60000 and 120000 pass unchanged.
TEST(SgIoTest, RequestCarriesDirectionLengthTimeOutAndSenseBuffer) {
  uint8_t data[64];
  uint8_t sense[kSenseBufferBytes];
  struct Case {
    LSCSICommand command;
    int direction;
    unsigned dxfer_len;
    unsigned timeout;
  } cases[] = {
      {Command({0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, LDataDirection::kIn, data, 2, 5000),
       SG_DXFER_FROM_DEV, 2, kMinimumKernelTimeoutMs},
      {Command({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, LDataDirection::kOut, data, 64, 60000),
       SG_DXFER_TO_DEV, 64, 60000},
      {Command({0x00, 0, 0, 0, 0, 0}, LDataDirection::kNone, nullptr, 0, 500), SG_DXFER_NONE, 0,
       kMinimumKernelTimeoutMs},
      {Command({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone, nullptr, 0,
               120000),
       SG_DXFER_NONE, 0, 120000},
  };
  for (const Case& c : cases) {
    // Not zeroed, so each field checked below passes only if BuildSgIoRequest wrote it.
    sg_io_hdr hdr;
    BuildSgIoRequest(c.command, sense, hdr);
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.direction);
    EXPECT_EQ(hdr.cmd_len, c.command.cdb_bytes);
    EXPECT_EQ(0, std::memcmp(hdr.cmdp, c.command.cdb.data(), c.command.cdb_bytes));
    EXPECT_EQ(hdr.dxfer_len, c.dxfer_len);
    // A command with no transfer must carry a null data pointer, not the unused buffer.
    EXPECT_EQ(hdr.dxferp, c.dxfer_len ? static_cast<void*>(data) : nullptr);
    EXPECT_EQ(hdr.mx_sb_len, kSenseBufferBytes);
    EXPECT_EQ(hdr.sbp, sense);
    EXPECT_EQ(hdr.timeout, c.timeout);
    EXPECT_EQ(hdr.flags, 0u);
  }
}

// ReadSgIoResult must tell a drive's answer (delivered, with a SCSI status) from a request that
// never reached the drive: a host or driver time-out, or a refused ioctl. In those cases
// transport_error gets a text. The masked-status case shows that driver status 08h with sense
// written counts as CHECK CONDITION (02h) even when the status byte reads 0.
TEST(SgIoTest, ResultSeparatesDriveAnswersFromTransportFailures) {
  uint8_t sense[kSenseBufferBytes] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00};
  struct Case {
    const char* name;
    int ioctl_result;
    int error_number;
    uint8_t status;
    uint16_t host, driver;
    uint8_t sense_bytes;
    bool delivered;
    bool succeeded;
    uint8_t result_status;
  } cases[] = {
      {"good", 0, 0, 0, 0, 0, 0, true, true, 0},
      {"check condition with sense", 0, 0, 0x02, 0, 0x08, 18, true, false, 0x02},
      {"sense with a masked status", 0, 0, 0x00, 0, 0x08, 18, true, false, 0x02},
      {"busy", 0, 0, 0x08, 0, 0, 0, true, false, 0x08},
      {"host time-out", 0, 0, 0, 0x03, 0, 0, false, false, 0},
      {"driver time-out", 0, 0, 0, 0, 0x06, 0, false, false, 0},
      {"ioctl refused", -1, EPERM, 0, 0, 0, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    sg_io_hdr hdr{};
    hdr.status = c.status;
    hdr.host_status = c.host;
    hdr.driver_status = c.driver;
    hdr.sb_len_wr = c.sense_bytes;
    LSCSIResult result;
    ReadSgIoResult(hdr, c.ioctl_result, c.error_number, sense, result);
    EXPECT_EQ(result.delivered, c.delivered) << c.name;
    EXPECT_EQ(result.Succeeded(), c.succeeded) << c.name;
    if (c.delivered) {
      EXPECT_EQ(result.status, c.result_status) << c.name;
    }
    // sb_len_wr is carried over whether or not the command was delivered.
    EXPECT_EQ(result.sense_bytes, c.sense_bytes) << c.name;
    if (!c.delivered) {
      EXPECT_FALSE(result.transport_error.empty()) << c.name;
    }
  }
  // DescribeResult puts the status name before SenseText. This buffer's ASCQ is 0, so the text
  // stops at "medium not present" without the tray detail that ASCQ 01 gives.
  sg_io_hdr hdr{};
  hdr.status = 0x02;
  hdr.driver_status = 0x08;
  hdr.sb_len_wr = 18;
  LSCSIResult result;
  ReadSgIoResult(hdr, 0, 0, sense, result);
  EXPECT_EQ(DescribeResult(result), "CHECK CONDITION: NOT READY: medium not present (02/3A/00)");
}

// Records every call the transport makes and answers from a script.
class RecordingSystem : public LSgIoSystem {
 public:
  struct Call {
    unsigned long request;
    sg_io_hdr hdr;
    std::vector<uint8_t> cdb;
  };
  // One entry per Open call: the path and the flags, so tests can check the access mode and
  // O_NONBLOCK.
  std::vector<std::pair<std::string, int>> opens;
  std::vector<Call> calls;
  int open_error_first = 0;  // errno of the first open, 0: it succeeds
  uint8_t answer_status = 0;
  // Copied into each device-to-host SG_IO buffer, cut to dxfer_len. An empty vector copies
  // nothing.
  std::vector<uint8_t> answer_data;
  bool closed = false;

  // Fails only the first open, and only when open_error_first is set, setting errno as a failing
  // open would. Every other open returns the fake descriptor 42.
  int Open(const std::string& path, int flags) override {
    opens.emplace_back(path, flags);
    if (opens.size() == 1 && open_error_first != 0) {
      errno = open_error_first;
      return -1;
    }
    return 42;
  }
  // Copies the header and the CDB bytes before the header is overwritten with the scripted status.
  // Other requests, such as the tray ioctls, are recorded with an empty header and CDB. Every call
  // reports success.
  int Ioctl(int fd, unsigned long request, void* argument) override {
    EXPECT_EQ(fd, 42);
    Call call{request, {}, {}};
    if (request == SG_IO) {
      auto* hdr = static_cast<sg_io_hdr*>(argument);
      call.hdr = *hdr;
      call.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
      hdr->status = answer_status;
      if (hdr->dxfer_direction == SG_DXFER_FROM_DEV) {
        std::memcpy(hdr->dxferp, answer_data.data(),
                    std::min<std::size_t>(answer_data.size(), hdr->dxfer_len));
      }
    }
    calls.push_back(call);
    return 0;
  }
  void Close(int fd) override { closed = fd == 42; }
};

// Open must ask for read-write access with O_NONBLOCK, so opening does not wait for a medium.
// Execute must issue a single SG_IO carrying the command's CDB, with data coming back into the
// caller's buffer.
TEST(SgIoTest, TransportOpensWithoutWaitingForAMediumAndSendsEachCommandOnce) {
  RecordingSystem system;
  system.answer_data = {0x00, 0x20};
  {
    // The transport lives only in this block, so its destructor has closed the descriptor before
    // closed is checked.
    LSgIoTransport transport(system);
    ASSERT_TRUE(transport.Open("/dev/sr3"));
    ASSERT_EQ(system.opens.size(), 1u);
    EXPECT_EQ(system.opens[0].first, "/dev/sr3");
    EXPECT_EQ(system.opens[0].second & O_ACCMODE, O_RDWR);
    EXPECT_NE(system.opens[0].second & O_NONBLOCK, 0);

    uint8_t data[2] = {};
    LSCSIResult result;
    transport.Execute(
        Command({0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, LDataDirection::kIn, data, 2, 5000), result);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(data[1], 0x20);
    ASSERT_EQ(system.calls.size(), 1u);
    EXPECT_EQ(system.calls[0].request, static_cast<unsigned long>(SG_IO));
    EXPECT_EQ(system.calls[0].cdb, (std::vector<uint8_t>{0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}));

    // Eject goes through CDROMEJECT and load through CDROMCLOSETRAY, each one more recorded ioctl
    // after the SG_IO.
    EXPECT_TRUE(transport.LoadOrEject(false));
    EXPECT_TRUE(transport.LoadOrEject(true));
    ASSERT_EQ(system.calls.size(), 3u);
    EXPECT_EQ(system.calls[1].request, static_cast<unsigned long>(CDROMEJECT));
    EXPECT_EQ(system.calls[2].request, static_cast<unsigned long>(CDROMCLOSETRAY));
  }
  EXPECT_TRUE(system.closed);
}

// When the read-write open fails with EACCES, Open retries read-only, so two opens are recorded.
TEST(SgIoTest, ReadOnlyAccessIsTheFallbackWhenWritingIsRefused) {
  RecordingSystem system;
  system.open_error_first = EACCES;
  LSgIoTransport transport(system);
  ASSERT_TRUE(transport.Open("/dev/sr0"));
  ASSERT_EQ(system.opens.size(), 2u);
  EXPECT_EQ(system.opens[1].second & O_ACCMODE, O_RDONLY);
}

// Lays out ROOT/sys/class/block/NAME/device with optional type and vendor files. The vendor is
// written with trailing spaces and a newline, and is expected back as plain text.
void MakeBlockEntry(const TempFolder& root, const std::string& name, const char* type,
                    const char* vendor = nullptr) {
  const std::filesystem::path entry = std::filesystem::path(root.path()) / "sys/class/block" / name;
  std::filesystem::create_directories(entry / "device");
  if (type) std::ofstream(entry / "device/type") << type << "\n";
  if (vendor) std::ofstream(entry / "device/vendor") << vendor << "   \n";
}

// Only sr followed by digits counts, sorted by number so sr10 follows sr2. sda and srx are skipped
// by name and sr1 by its type 0, while sr0 stays despite having no type file. Device paths are
// formed under ROOT/dev.
TEST(DiscoveryTest, ListsCdDrivesInNumericOrderOnly) {
  TempFolder root;
  MakeBlockEntry(root, "sr10", "5");
  MakeBlockEntry(root, "sr2", "5", "VENDOR");
  MakeBlockEntry(root, "sda", "0");
  MakeBlockEntry(root, "sr0", nullptr);  // type not readable: still a CD drive
  MakeBlockEntry(root, "sr1", "0");      // not a CD/DVD device
  MakeBlockEntry(root, "srx", "5");
  const std::vector<LPhysicalDrive> drives = DiscoverCDDrives(root.path());
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].name, "sr0");
  EXPECT_EQ(drives[1].name, "sr2");
  EXPECT_EQ(drives[2].name, "sr10");
  EXPECT_EQ(drives[1].device_path, root / "dev/sr2");
  EXPECT_EQ(drives[1].vendor, "VENDOR");
}

// A root without a sys folder gives an empty list rather than a failure.
TEST(DiscoveryTest, NoSysfsMeansNoDrives) {
  TempFolder root;
  EXPECT_TRUE(DiscoverCDDrives(root.path()).empty());
}

}  // namespace
}  // namespace kelvane
