// LFtpConnection on libcurl: one easy handle in a multi handle of its own, so the connection
// is kept from one request to the next, and curl_multi_wakeup lets Abort interrupt a worker
// that waits in the network.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/lthread.h"
#include "decoders/lftpconnection.h"

namespace kelvane {

namespace {

// The worker holds at most about this much retrieved data before it waits for the caller.
constexpr std::size_t kMaxBufferedBytes = 64 * 1024;
// Time-outs of the network steps: a server that does not answer is given up, so a request
// cannot hang for ever even when nobody presses Cancel.
constexpr long kConnectTimeoutS = 30;
constexpr long kResponseTimeoutS = 60;
// A transfer that moves less than 1 byte a second for this long has stalled.
constexpr long kStallTimeS = 60;
// How long the worker sleeps in the network before it looks at the abort flag anyway.
constexpr int kPollMs = 1000;

enum class LRequest { kLogOn, kChangeFolder, kSize, kRetrieve };

// The library's global state is set up once and kept for the life of the program.
void InitializeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') {
    return false;
  }
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

class LFtpConnection::Impl {
 public:
  Impl(std::string host, int port) : host_(std::move(host)), port_(port) {
    InitializeLibrary();
    if (CreateHandles()) worker_ = std::thread([this] { WorkerLoop(); });
  }

  ~Impl() {
    Abort();
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    DestroyHandles();
  }

  bool Start(LRequest request, const std::string& path) {
    std::string url;
    if (!worker_.joinable() || !MakeUrl(request, path, url)) return false;
    {
      std::lock_guard lock(mutex_);
      if (running_) return false;
      request_ = request;
      url_ = std::move(url);
      running_ = true;
      pending_ = true;
      ended_ = false;
      succeeded_ = false;
      error_.clear();
      buffer_.clear();
      if (request == LRequest::kSize) size_ = -1;
      signal_.Reset();
    }
    cv_.notify_all();
    return true;
  }

  int Descriptor() const { return signal_.Descriptor(); }

  bool Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  void TakeData(std::string& out) {
    {
      std::lock_guard lock(mutex_);
      out += buffer_;
      buffer_.clear();
      if (!ended_) signal_.Reset();
    }
    cv_.notify_all();
  }

  bool Succeeded() const {
    std::lock_guard lock(mutex_);
    return ended_ && succeeded_;
  }

  int64_t Size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }

  std::string ErrorText() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  void Abort() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    abort_ = true;
    // The multi handle stays while a request runs; waking it ends the worker's wait in the
    // network at once.
    curl_multi_wakeup(multi_);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !running_; });
  }

 private:
  bool CreateHandles() {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    return easy_ && multi_;
  }

  void DestroyHandles() {
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
    multi_ = nullptr;
    easy_ = nullptr;
  }

  // "ftp://host:port/" and the path, each segment escaped. False for a host that is no plain
  // name or address (it would change what the address means).
  bool MakeUrl(LRequest request, const std::string& path, std::string& url) const {
    if (!IsHostName(host_) || port_ <= 0 || port_ > 65535) return false;
    url = "ftp://" + host_ + ":" + std::to_string(port_) + "/";
    if (request == LRequest::kLogOn) return true;
    std::size_t start = 0;
    bool any = false;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string segment = path.substr(start, end - start);
      start = end + 1;
      if (segment.empty()) continue;
      // The library ignores the handle here, so the worker may use its handle meanwhile.
      char* escaped = curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
      if (!escaped) return false;
      if (any) url += "/";
      url += escaped;
      curl_free(escaped);
      any = true;
    }
    if (!any) return false;
    // A folder URL ends in '/', so that the library changes into it and fetches nothing.
    if (request == LRequest::kChangeFolder) url += "/";
    return true;
  }

  void WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || pending_; });
      if (quit_) return;
      pending_ = false;
      const LRequest request = request_;
      const std::string url = url_;
      lock.unlock();
      std::string error;
      int64_t size = -1;
      const bool succeeded = Perform(request, url, size, error);
      lock.lock();
      if (abort_) {
        // The connection is in the middle of a reply: new handles start from a clean state.
        DestroyHandles();
        CreateHandles();
      }
      abort_ = false;
      succeeded_ = succeeded;
      if (request == LRequest::kSize) size_ = size;
      error_ = std::move(error);
      ended_ = true;
      running_ = false;
      signal_.Set();
      cv_.notify_all();
    }
  }

  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

  static size_t OnData(char* data, size_t size, size_t count, void* object) {
    Impl* self = static_cast<Impl*>(object);
    const size_t bytes = size * count;
    std::unique_lock lock(self->mutex_);
    self->cv_.wait(lock,
                   [self] { return self->abort_ || self->buffer_.size() < kMaxBufferedBytes; });
    if (self->abort_) return 0;  // ends the transfer
    self->buffer_.append(data, bytes);
    self->signal_.Set();
    return bytes;
  }

  // Runs one request on the worker thread.
  bool Perform(LRequest request, const std::string& url, int64_t& size, std::string& error) {
    if (!easy_ || !multi_) {
      error = "the FTP library could not be set up";
      return false;
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_reset(easy_);  // keeps the live connection
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kStallTimeS);
    // Passive mode (the library's default, asked for explicitly), no user name: anonymous.
    curl_easy_setopt(easy_, CURLOPT_FTPPORT, nullptr);
    // The library describes a file it does not fetch in header lines (size, date), which
    // would otherwise go to standard output.
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Impl::Discard);
    if (request == LRequest::kRetrieve) {
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Impl::OnData);
      curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    } else {
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Impl::Discard);
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    }

    CURLcode code = CURLE_OK;
    bool done = false;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      error = "the FTP request could not be started";
      return false;
    }
    while (!abort_) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) {
          code = message->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    if (done && code == CURLE_OK && request == LRequest::kSize) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        size = length;
      }
    }
    curl_multi_remove_handle(multi_, easy_);
    if (abort_) {
      error = "aborted";
      return false;
    }
    if (!done) {
      error = "the FTP request ended without an answer";
      return false;
    }
    if (code != CURLE_OK) {
      error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      return false;
    }
    return true;
  }

  const std::string host_;
  const int port_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  LSignalObject signal_;  // set while data waits to be taken or the request has ended
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool pending_ = false;  // a request waits for the worker
  bool running_ = false;  // a request was started and has not ended
  bool ended_ = false;
  bool succeeded_ = false;
  std::atomic<bool> abort_{false};
  LRequest request_ = LRequest::kLogOn;
  std::string url_;
  std::string buffer_;
  int64_t size_ = -1;
  std::string error_;
  std::thread worker_;
};

LFtpConnection::LFtpConnection(std::string host, int port)
    : impl_(std::make_unique<Impl>(std::move(host), port)) {}
LFtpConnection::~LFtpConnection() = default;

bool LFtpConnection::StartLogOn() {
  return impl_->Start(LRequest::kLogOn, "");
}
bool LFtpConnection::StartChangeFolder(const std::string& folder) {
  return impl_->Start(LRequest::kChangeFolder, folder);
}
bool LFtpConnection::StartSize(const std::string& path) {
  return impl_->Start(LRequest::kSize, path);
}
bool LFtpConnection::StartRetrieve(const std::string& path) {
  return impl_->Start(LRequest::kRetrieve, path);
}
int LFtpConnection::Descriptor() const {
  return impl_->Descriptor();
}
bool LFtpConnection::Ended() const {
  return impl_->Ended();
}
void LFtpConnection::TakeData(std::string& out) {
  impl_->TakeData(out);
}
bool LFtpConnection::Succeeded() const {
  return impl_->Succeeded();
}
int64_t LFtpConnection::Size() const {
  return impl_->Size();
}
std::string LFtpConnection::ErrorText() const {
  return impl_->ErrorText();
}
void LFtpConnection::Abort() {
  impl_->Abort();
}

}  // namespace kelvane
