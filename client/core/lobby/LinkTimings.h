#pragma once
// The lobby link's rule durations, in one place. The program keeps the
// values below; a test shortens them for its own run with a
// ScopedLinkTimings, so that a rule of a minute is tested in milliseconds.
// Read when a connection begins. Any thread.

#include <chrono>

namespace quorvil {

struct LinkTimings {
  // A live connection is never quiet for this long (the server pings a
  // silent client every 20 s and answers every line), so a connection that
  // says nothing for this long is taken as lost.
  std::chrono::milliseconds serverSilenceLimit{60000};
};

LinkTimings CurrentLinkTimings();

// Replaces the durations for its lifetime, and puts the previous ones back.
class ScopedLinkTimings {
public:
  explicit ScopedLinkTimings(const LinkTimings& timings);
  ~ScopedLinkTimings();
  ScopedLinkTimings(const ScopedLinkTimings&) = delete;
  ScopedLinkTimings& operator=(const ScopedLinkTimings&) = delete;

private:
  LinkTimings previous_;
};

}  // namespace quorvil
