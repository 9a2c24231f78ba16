#pragma once
// Keeps the client reachable for players elsewhere: for each invitation
// listener it asks the router for a port mapping (unless the user said no),
// announces what the Reachability model decides, tells the lobby the
// listener's LAN address, asks the lobby to check the announced address, and
// keeps the main window's line in step. Every event is posted to the network
// loop and carried out there in order; the loop alone owns the model and the
// mapper, whose reports are posted to it too, so that no caller waits for a
// router or the window. Start, Stop and the events: any thread. The keeper
// must outlive the loop's run.

#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/Reachability.h"
#include "client/direct/portmap/PortMapper.h"
#include "common/EventLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvil {

// The last mapping's external port, kept between runs, so that the router
// is asked for it again and players find the client where it was. Both are
// called on the network loop and must not wait for anyone.
struct ExternalPortMemory {
  std::function<uint16_t()> recall;  // the port kept by an earlier run; 0: none
  std::function<void(uint16_t)> keep;
};

class ReachabilityKeeper {
public:
  // lobby: where addresses and checks go; dialog: the line and the setting
  // (either may be nullptr).
  ReachabilityKeeper(EventLoop& loop, LobbyLink* lobby, MainDialogPort* dialog, ExternalPortMemory memory = {});
  ~ReachabilityKeeper();
  ReachabilityKeeper(const ReachabilityKeeper&) = delete;
  ReachabilityKeeper& operator=(const ReachabilityKeeper&) = delete;

  // forwarding: the user's setting as it is now.
  void Start(bool forwarding);
  // Ends the mapping (bounded by the mapper's own limit); events after it
  // are dropped. On the loop it is done at once; from another thread it is
  // waited for, for a bounded time.
  void Stop();

  // The listener's own address (ip and port as SET DIRECTADDR carries them).
  void ListenerOpened(DirectAddress own);
  void ListenerClosed();
  void SetForwarding(bool on);
  void LobbyChanged(bool checks, bool lanAddresses);
  void CheckAnswered(const lobby::DirectCheckAnswer& answer);

  // For tests: runs on the loop after every event posted before it.
  void WhenIdle(std::function<void()> then) { loop_.Post(std::move(then)); }

private:
  // Runs the event on the loop, unless the keeper has stopped by then.
  void Post(std::function<void()> event);
  void Halt();
  void Carry(const Reachability::Steps& steps);
  void StartMapper();
  void StopMapper();

  EventLoop& loop_;
  LobbyLink* const lobby_;
  MainDialogPort* const dialog_;
  const ExternalPortMemory memory_;

  // The loop's alone.
  bool stopped_ = false;
  Reachability model_;
  std::unique_ptr<PortMapper> mapper_;
  uint64_t mapperGeneration_ = 0;
  uint16_t lastExternalPort_ = 0;  // this run's last mapping's; 0: none yet
  // Read by the mapper's thread too: reports of a mapper that has been replaced are dropped.
  std::shared_ptr<std::atomic<uint64_t>> currentGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace quorvil
