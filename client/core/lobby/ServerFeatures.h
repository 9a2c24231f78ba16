#pragma once
// What the lobby server of the current connection has said of its
// extensions (common/ExtensionProtocol.h): nothing yet, none (a server of
// the original conversation), or its words. Written on the network loop,
// read by any thread; each connection starts it anew.

#include "common/Mutex.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

class ServerFeatures {
public:
  enum class Known { NotYet, None, Words };

  // A new connection: nothing known.
  void Reset();
  // The server's answer: its words, or its refusal (none).
  void Set(std::vector<std::string> words);
  void SetNone();

  Known State() const;
  // The server has the extension; false until it has said so.
  bool Has(std::string_view word) const;

  // Called on the network loop each time the state changes (a reset
  // included), with no lock held. Set before the lobby link starts.
  void OnChange(std::function<void(const ServerFeatures&)> listener);

private:
  void Changed();

  mutable Mutex mutex_;
  Known known_ GUARDED_BY(mutex_) = Known::NotYet;
  std::vector<std::string> words_ GUARDED_BY(mutex_);
  std::vector<std::function<void(const ServerFeatures&)>> listeners_;
};

// The lobby server's features, for the whole client.
extern ServerFeatures LobbyFeatures;

}  // namespace quorvil
