#include "decoders/lfiletransferprotocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/lprogress.h"
#include "core/lthread.h"
#include "core/tplprintf.h"
#include "decoders/lftpconnection.h"

namespace kelvane {

namespace {

// The transfer hands the file on in pieces of this size: the bar moves and Cancel is looked
// for after each one.
constexpr std::size_t kPieceBytes = 256;
// The bar runs from 10 % to 100 % over the file: 0.9 × 256 per byte of the file.
constexpr double kStepPerFileByte = 0.9 * kPieceBytes;
constexpr double kProgressSizeAsked = 0.05;
constexpr double kProgressTransferStart = 0.1;
// Each wait for the network lasts at most this long before the loop looks again.
constexpr int kWaitSliceMs = 500;

// Waits for the running request of connection through process: 0 ended, 1 cancelled (the
// request is aborted).
int WaitThroughProcess(LProgressDialog& process, LFtpConnection& connection) {
  while (!connection.Ended()) {
    if (process.WaitForObject(connection.Descriptor(), kWaitSliceMs) == kProcessCancelled) {
      connection.Abort();
      return kProcessCancelled;
    }
  }
  return kProcessSuccess;
}

bool WriteAll(int fd, const char* data, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t written = ::write(fd, data, bytes);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

// Creates local anew (an older file of that name is removed first, so neither its mode nor
// a link in its place carries over). -1 when it cannot be created.
int CreateLocalFile(const std::string& local) {
  ::unlink(local.c_str());
  return ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
}

}  // namespace

LFileTransferProtocol::LFileTransferProtocol(LProgressDialog* process) : process_(process) {}

LFileTransferProtocol::~LFileTransferProtocol() {
  Disconnect();
}

bool LFileTransferProtocol::Connect() {
  // The library itself is set up by the first connection and kept for the program's life;
  // a Linux machine has no dial-up to start, so this only marks the session as open.
  connected_ = true;
  return true;
}

void LFileTransferProtocol::Disconnect() {
  service_.reset();
  folder_.clear();
  connected_ = false;
}

int LFileTransferProtocol::WaitForRequest() {
  if (process_) return WaitThroughProcess(*process_, *service_);
  while (!service_->Ended()) WaitForDescriptors({}, service_->Descriptor(), -1);
  return kProcessSuccess;
}

bool LFileTransferProtocol::LogOnServer(std::string_view host, int port) {
  if (!connected_ && !Connect()) return false;
  service_.reset();
  folder_.clear();
  auto connection = std::make_unique<LFtpConnection>(std::string(host), port);
  if (!connection->StartLogOn()) return false;
  service_ = std::move(connection);
  if (WaitForRequest() != kProcessSuccess || !service_->Succeeded()) {
    service_.reset();
    return false;
  }
  return true;
}

bool LFileTransferProtocol::SetCurrentDirectory(std::string_view folder) {
  if (folder.empty()) return true;
  if (!service_) return false;
  const std::string target = RemotePath(folder);
  if (!service_->StartChangeFolder(target)) return false;
  if (WaitForRequest() != kProcessSuccess || !service_->Succeeded()) return false;
  folder_ = target;
  return true;
}

std::string LFileTransferProtocol::RemotePath(std::string_view name) const {
  if (folder_.empty()) return std::string(name);
  return folder_ + "/" + std::string(name);
}

int ProcessFtpDownload(LProgressDialog& process, LFileTransferProtocol& ftp,
                       std::string_view remote, const std::string& local) {
  std::string status;
  tplprintf(status, "Downloading %s", std::string(remote));
  process.SetStatus(status, 0);
  process.SetStatus("Please wait...", 1);
  LFtpConnection* connection = ftp.Connection();
  if (!connection) return kProcessFailed;  // not logged on

  process.SetProgress(kProgressSizeAsked);
  const std::string path = ftp.RemotePath(remote);
  int64_t size = -1;
  if (connection->StartSize(path)) {
    if (WaitThroughProcess(process, *connection) == kProcessCancelled) return kProcessCancelled;
    if (connection->Succeeded()) size = connection->Size();
  }
  if (size <= 0) size = 1;  // unknown or empty: the bar goes to its end with the first piece
  double position = kProgressTransferStart;
  const double step = kStepPerFileByte / static_cast<double>(size);

  if (!connection->StartRetrieve(path)) return kProcessFailed;
  const int fd = CreateLocalFile(local);
  if (fd < 0) {
    connection->Abort();
    return kProcessFailed;
  }
  int result = kProcessFailed;
  std::string pending;
  for (;;) {
    // The end is read before the data: everything retrieved before it is then in pending.
    const bool ended = connection->Ended();
    connection->TakeData(pending);
    std::size_t offset = 0;
    bool stop = false;
    while (pending.size() - offset >= kPieceBytes || (ended && offset < pending.size())) {
      if (process.PumpMessages()) {
        result = kProcessCancelled;
        stop = true;
        break;
      }
      process.SetProgress(position);
      position += step;
      const std::size_t piece = std::min(kPieceBytes, pending.size() - offset);
      if (!WriteAll(fd, pending.data() + offset, piece)) {
        stop = true;  // a full disk: the installer would be cut short
        break;
      }
      offset += piece;
    }
    pending.erase(0, offset);
    if (stop) break;
    if (ended) {
      if (!connection->Succeeded()) break;
      // The round that finds the end looks for Cancel and moves the bar once more.
      if (process.PumpMessages()) {
        result = kProcessCancelled;
      } else {
        process.SetProgress(position);
        result = kProcessSuccess;
      }
      break;
    }
    if (process.WaitForObject(connection->Descriptor(), kWaitSliceMs) == kProcessCancelled) {
      result = kProcessCancelled;
      break;
    }
  }
  connection->Abort();  // nothing when the transfer has ended
  if (::close(fd) != 0 && result == kProcessSuccess) result = kProcessFailed;
  return result;
}

}  // namespace kelvane
