#pragma once
// Keeps the client reachable for players elsewhere: for each invitation
// listener it asks the router for a port mapping (unless the user said no),
// announces what the Reachability model decides, tells the lobby the
// listener's LAN address, asks the lobby to check the announced address, and
// keeps the main window's line in step. Every event is queued and carried
// out in order on the keeper's own thread, which alone owns the model and
// the mapper, so that no caller waits for a router or the window.
// Start and Stop: the listener's thread; the events: any thread.

#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/Reachability.h"
#include "client/direct/portmap/PortMapper.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <thread>

namespace quorvil {

// The last mapping's external port, kept between runs, so that the router
// is asked for it again and players find the client where it was. Both are
// called on the keeper's thread and must not wait for anyone.
struct ExternalPortMemory {
  std::function<uint16_t()> recall;  // the port kept by an earlier run; 0: none
  std::function<void(uint16_t)> keep;
};

class ReachabilityKeeper {
public:
  // lobby: where addresses and checks go; dialog: the line and the setting
  // (either may be nullptr).
  ReachabilityKeeper(LobbyLink* lobby, MainDialogPort* dialog, ExternalPortMemory memory = {});
  ~ReachabilityKeeper();
  ReachabilityKeeper(const ReachabilityKeeper&) = delete;
  ReachabilityKeeper& operator=(const ReachabilityKeeper&) = delete;

  // Starts the thread; forwarding: the user's setting as it is now.
  void Start(bool forwarding);
  // Ends the mapping (bounded by the mapper's own limit) and the thread.
  void Stop();

  // The listener's own address (ip and port as SET DIRECTADDR carries them).
  void ListenerOpened(DirectAddress own);
  void ListenerClosed();
  void SetForwarding(bool on);
  void LobbyChanged(bool checks, bool lanAddresses);
  void CheckAnswered(const lobby::DirectCheckAnswer& answer);

  // For tests: runs after every event has been carried out.
  void WhenIdle(std::function<void()> then) { Post(std::move(then)); }

private:
  void Post(std::function<void()> event);
  void Run(std::stop_token stop);
  void Carry(const Reachability::Steps& steps);
  void StartMapper();
  void StopMapper();

  LobbyLink* const lobby_;
  MainDialogPort* const dialog_;
  const ExternalPortMemory memory_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> events_;  // guarded by mutex_

  // The keeper's thread alone.
  Reachability model_;
  std::unique_ptr<PortMapper> mapper_;
  uint64_t mapperGeneration_ = 0;
  uint16_t lastExternalPort_ = 0;  // this run's last mapping's; 0: none yet
  std::shared_ptr<std::atomic<uint64_t>> currentGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);

  std::jthread thread_;
};

}  // namespace quorvil
