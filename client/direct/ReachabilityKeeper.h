#pragma once
// Keeps the client reachable for players elsewhere: for each invitation
// listener it asks the router for a port mapping (unless the user said no),
// announces what the Reachability model decides, tells the lobby the
// listener's LAN address, asks the lobby to check the announced address, and
// keeps the main window's line in step. Every event is posted to the network
// loop and carried out there in order; the loop alone owns the model and the
// mapper, which lives on the loop too, so that no caller waits for a router
// or the window. Start, Stop and the events: any thread. The keeper must
// outlive the loop's run.

#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/Reachability.h"
#include "client/direct/portmap/PortMapper.h"
#include "common/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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
  // are dropped. stopped runs on the loop once the router has removed the
  // mapping or the limit has passed (at once when none is held); a later
  // Stop waits for the same. From another thread it is also waited for, for
  // a bounded time; after the loop's end it is done at once, and stopped
  // runs on the calling thread.
  void Stop(std::function<void()> stopped = {});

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
  void Halt(std::function<void()> stopped);
  void Carry(const Reachability::Steps& steps);
  void MappingChanged(const PortMapping& mapping);
  void StartMapper();
  void StopMapper();
  void MapperEnded(PortMapper* mapper);
  void TellStopped();

  EventLoop& loop_;
  LobbyLink* const lobby_;
  MainDialogPort* const dialog_;
  const ExternalPortMemory memory_;

  // The loop's alone.
  bool stopped_ = false;
  Reachability model_;
  std::unique_ptr<PortMapper> mapper_;
  // Mappers replaced or stopped whose removal has not ended yet, kept until
  // it has (or its limit passed), so that the keeper's stop can say when.
  std::vector<std::unique_ptr<PortMapper>> ending_;
  std::vector<std::function<void()>> whenStopped_;  // told once stopped_ and ending_ is empty
  uint16_t lastExternalPort_ = 0;  // this run's last mapping's; 0: none yet
};

}  // namespace quorvil
