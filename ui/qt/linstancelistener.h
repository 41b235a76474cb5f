// The running window's side of the instance socket (ui/handover.h): it accepts the
// connections of later starts and of the installer, reads each request without ever blocking
// the window (a request not complete within kReadLimitMs is refused), answers the ones it
// takes, and hands them to the main window: run arguments to EvRunArguments, a close request
// to the window's Cancel (close without asking).
//
// A request waits while the window is busy (a modal dialog, a message, a progress window, or
// a request still running): a "-burn" or "-exit" must not land in the middle of a burn.
#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace kelvane {

class MainDialog;

class LInstanceListener : public QObject {
 public:
  static constexpr int kReadLimitMs = 5000;
  static constexpr int kMaxConnections = 16;
  static constexpr int kBusyRetryMs = 200;

  // Watches listener (a non-blocking listening socket, not owned) for window.
  LInstanceListener(int listener, MainDialog& window);
  ~LInstanceListener() override;

 private:
  struct Client;
  struct Request {
    bool close = false;
    std::vector<std::string> arguments;
  };
  void AcceptPending();
  void Read(Client* client);
  void Drop(Client* client);
  void Refuse(const std::string& why);
  void Deliver();

  int listener_;
  MainDialog& window_;
  QSocketNotifier* accept_notifier_;
  QTimer* busy_retry_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::deque<Request> queue_;
  bool delivering_ = false;
};

}  // namespace kelvane
