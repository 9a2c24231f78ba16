// A small program for one case of the memory report: started as
// "memreport_cases CASE -MEMUINFO", it is tracked from its start like the
// client, does the case's heap work in main and ends, and the report is
// written at its exit. What the test cannot know beforehand (the thread id,
// the blocks' addresses, the lines of the calls) it writes on standard
// output as "name value" lines, with plain system calls, since anything that
// allocated would show in the report.

#include "client/memreport/MemReport.h"
#include "client/memreport/SavedHeapEntries.h"
#include "tests/memreport/MemReportCases.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvil::memreport::testing {
namespace {

namespace Saved = SavedHeapEntries;

void Fact(const char* name, uintmax_t value, bool hex = false) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, hex ? "%s %jX\n" : "%s %ju\n", name, value);
  if (::write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) < 0) std::_Exit(3);
}
void Fact(const char* name, const void* address) { Fact(name, reinterpret_cast<uintptr_t>(address), true); }

class Shape {
public:
  virtual ~Shape() = default;
  virtual int Corners() const = 0;
};

class Triangle : public Shape {
public:
  int Corners() const override { return 3; }
  int side = 7;
};

int Run(std::string_view name) {
  Fact("tid", static_cast<uintmax_t>(::getpid()));
  if (name == "nothing") return 0;
  if (name == "plain-leak") {
    void* block = std::malloc(5); Fact("line", __LINE__);
    std::memcpy(block, "abc\0\7", 5);
    Fact("block", block);
    return 0;
  }
  if (name == "object-leak") {
    Shape* shape = new Triangle; Fact("line", __LINE__);
    Fact("block", shape);
    Fact("size", sizeof(Triangle));
    return shape->Corners() == 3 ? 0 : 1;
  }
  if (name == "resize-cycle") {
    void* block = std::malloc(100);
    block = std::realloc(block, 300);
    block = std::realloc(block, 50);
    std::free(block);
    char* text = new char[64];
    delete[] text;
    return 0;
  }
  if (name == "unknown-blocks") {
    // Blocks the tracker never saw: from the C library's own entry points.
    std::free(Saved::GetMem(16));
    void* resized = std::realloc(Saved::GetMem(16), 64);
    Saved::FreeMem(resized);  // untracked, as the resize left it
    return 0;
  }
  if (name == "same-address") {
    // Released behind the tracker's back, then handed out again: the heap
    // gives the same chunk back at once.
    void* first = std::malloc(40); Fact("first-line", __LINE__);
    Saved::FreeMem(first);
    void* second = std::malloc(40); Fact("second-line", __LINE__);
    std::memset(second, 'x', 40);
    Fact("first", first);
    Fact("second", second);
    return 0;
  }
  if (name == "large") {
    std::free(std::malloc(100'000'000));
    void* block = std::malloc(123'456'789); Fact("line", __LINE__);
    std::memset(block, 'L', 24);
    Fact("block", block);
    return 0;
  }
  if (name == "callers") {
    void* located = std::malloc(8); Fact("located-line", __LINE__);
    std::memcpy(located, "located", 8);
    void* unlocated = nullptr;
    AllocateWithoutLineInformation(&unlocated, 10);
    std::memcpy(unlocated, "unlocated", 10);
    Fact("located", located);
    Fact("unlocated", unlocated);
    Fact("unlocated-function", reinterpret_cast<const void*>(&AllocateWithoutLineInformation));
    for (const TrackedBlock& block : InspectTracker().blocks) {
      if (block.address == unlocated) Fact("unlocated-caller", reinterpret_cast<const void*>(block.caller));
    }
    return 0;
  }
  if (name == "quick-exit") {
    // The client's end while a game module's thread still runs: quick_exit,
    // with a thread that goes on allocating.
    void* block = std::malloc(12); Fact("line", __LINE__);
    std::memcpy(block, "quick exit.", 12);
    Fact("block", block);
    static std::atomic<bool> running{false};
    std::thread([] {
      for (;;) {
        running = true;
        std::free(std::malloc(32));
        delete new int(5);
      }
    }).detach();
    while (!running) std::this_thread::yield();
    std::quick_exit(0);
  }
  if (name == "fork") {
    // Children forked while another thread allocates: each allocates on
    // its own and ends with exit(), which writes no report of its own.
    static std::atomic<bool> running{false}, stop{false};
    std::thread busy([] {
      while (!stop) {
        running = true;
        std::free(std::malloc(48));
      }
    });
    while (!running) std::this_thread::yield();
    int ended = 0;
    for (int child = 0; child < 50; ++child) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child that hangs goes with its parent
        std::free(std::malloc(16));
        std::exit(0);
      }
      int status = 0;
      for (int wait = 0; wait < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++wait) ::usleep(1000);
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++ended;
      }
    }
    stop = true;
    busy.join();
    Fact("children-ended", static_cast<uintmax_t>(ended));
    return 0;
  }
  Fact("unknown-case", uintmax_t{0});
  return 2;
}

}  // namespace
}  // namespace quorvil::memreport::testing

int main(int argc, char** argv) {
  return argc > 1 ? quorvil::memreport::testing::Run(argv[1]) : 2;
}
