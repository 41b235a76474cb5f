/*
 * Accepts connections on the instance socket, reads each one through its own notifier and deadline
 * timer, and queues the requests it takes for the main window. AcceptPending creates one Client
 * per connection. Read feeds bytes to that client's reader until a whole request is there, answers
 * it, drops the connection and starts the zero-delay timer. Deliver then empties the queue in
 * order, waiting while a modal widget is active or a delivery is still running. Drop is the one
 * path that releases a client's notifier, timer, descriptor and list entry.
 */
#include "ui/qt/linstancelistener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "ui/handover.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lteststate.h"

namespace kelvane {

// fd is set to -1 when the connection must outlive its Client (a taken close request), and Drop
// then leaves it open.
struct LInstanceListener::Client {
  int fd = -1;
  LHandOverReader reader;
  QSocketNotifier* notifier = nullptr;
  QTimer* limit = nullptr;
};

LInstanceListener::LInstanceListener(int listener, MainDialog& window)
    : listener_(listener),
      window_(window),
      accept_notifier_(new QSocketNotifier(listener, QSocketNotifier::Read, this)),
      busy_retry_(new QTimer(this)) {
  connect(accept_notifier_, &QSocketNotifier::activated, this, [this] { AcceptPending(); });
  busy_retry_->setSingleShot(true);
  connect(busy_retry_, &QTimer::timeout, this, [this] { Deliver(); });
}

LInstanceListener::~LInstanceListener() {
  accept_notifier_->setEnabled(false);
  for (const auto& client : clients_) {
    client->notifier->setEnabled(false);
    ::close(client->fd);
  }
  if (!queue_.empty()) {
    std::fprintf(stderr,
                 "kelvane: %zu request(s) arrived while the window was closing and were not run\n",
                 queue_.size());
  }
}

void LInstanceListener::AcceptPending() {
  // Drains every pending connection in one notice. A negative fd with no refusal text means
  // nothing is left to accept; with text, the connection was refused and the loop goes on.
  for (;;) {
    std::string refusal;
    const int fd = AcceptHandOverConnection(listener_, refusal);
    if (fd < 0) {
      if (refusal.empty()) return;
      Refuse(refusal);
      continue;
    }
    if (clients_.size() >= static_cast<std::size_t>(kMaxConnections)) {
      ::close(fd);
      Refuse("more connections at once than the window reads");
      continue;
    }
    auto client = std::make_unique<Client>();
    Client* raw = client.get();
    raw->fd = fd;
    // Both lambdas capture the raw pointer, which stays valid until Drop erases the owning
    // unique_ptr. Drop first disables the notifier and stops the timer, so neither calls back
    // afterwards.
    raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { Read(raw); });
    // A request comes whole at once: a sender that stops half-way is not waited for.
    raw->limit = new QTimer(this);
    raw->limit->setSingleShot(true);
    connect(raw->limit, &QTimer::timeout, this, [this, raw] {
      Drop(raw);
      Refuse("a request not complete after " + std::to_string(kReadLimitMs / 1000) + " seconds");
    });
    raw->limit->start(kReadLimitMs);
    clients_.push_back(std::move(client));
  }
}

void LInstanceListener::Read(Client* client) {
  // While ReadFrom answers false, the client stays and waits for more data or for its time limit.
  if (!client->reader.ReadFrom(client->fd)) return;
  const LHandOverRequest request = client->reader.Request();
  switch (request.state) {
    case LHandOverRequest::State::kEmpty:  // a start that only looked whether a window runs
      Drop(client);
      return;
    case LHandOverRequest::State::kRefused:
      Drop(client);
      Refuse(request.refusal);
      return;
    case LHandOverRequest::State::kRunArguments:
    case LHandOverRequest::State::kClose:
      break;
  }
  if (!window_.IsOpen()) {
    // The window is closing: no answer, so the sender knows the request was not taken.
    Drop(client);
    return;
  }
  const bool close = request.state == LHandOverRequest::State::kClose;
  queue_.push_back({close, request.arguments});
  const char answer = kHandOverTaken;
  ::send(client->fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  // The asker of a close learns that the window has gone when this connection ends with the
  // process: it is left open on purpose (close-on-exec, so no child inherits it).
  if (close) client->fd = -1;
  Drop(client);
  // Delivery runs later from the event loop, not inside this socket notice, so a request arriving
  // during a delivery's nested loop is only queued.
  busy_retry_->start(0);
}

void LInstanceListener::Drop(Client* client) {
  client->notifier->setEnabled(false);
  client->notifier->deleteLater();
  client->limit->stop();
  client->limit->deleteLater();
  if (client->fd >= 0) ::close(client->fd);
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() == client) {
      clients_.erase(it);
      break;
    }
  }
}

void LInstanceListener::Refuse(const std::string& why) {
  std::fprintf(stderr, "kelvane: refused a request on the instance socket: %s\n", why.c_str());
  LTestState::CountRefusal();
  LTestState::Note(window_);
}

void LInstanceListener::Deliver() {
  while (!queue_.empty()) {
    if (!window_.IsOpen()) return;
    // delivering_ is true when a request's nested event loop (a dialog or progress window it
    // opened) calls back here. The request is not popped, so a retry every kBusyRetryMs keeps the
    // queue's order.
    if (delivering_ || QApplication::activeModalWidget()) {
      busy_retry_->start(kBusyRetryMs);
      return;
    }
    const Request request = std::move(queue_.front());
    queue_.pop_front();
    delivering_ = true;
    if (request.close) {
      window_.Command(kCmCancel);
    } else {
      std::vector<const char*> argv;
      for (const std::string& argument : request.arguments) argv.push_back(argument.c_str());
      window_.EvRunArguments(static_cast<int>(argv.size()), argv.data());
    }
    delivering_ = false;
    LTestState::CountRequest();
    LTestState::Note(window_);
  }
}

}  // namespace kelvane
