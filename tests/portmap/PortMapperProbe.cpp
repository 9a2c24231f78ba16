// Maps a listening port through the real PortMapper and prints each change
// of the mapping as one line, for the router rig's tests and the bench:
//
//   QuorvilPortMapperProbe [--port P] [--external P] [--lease S] [--check S]
//                          [--retry S] [--gateway A.B.C.D] [--protocols upnp,natpmp,pcp]
//
// Prints "listening PORT", then for each change "MS STATE PROTOCOL ADDRESS:PORT
// DETAIL" (MS since start, "-" for what a state has not). Stops on end of
// standard input or SIGTERM/SIGINT and prints "stopped in MS ms".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "client/direct/portmap/PortMapper.h"
#include "common/EventLoop.h"

using namespace quorvil;
using Clock = std::chrono::steady_clock;

namespace {

std::string_view StateName(PortMapping::State state) {
  switch (state) {
    case PortMapping::State::Discovering: return "Discovering";
    case PortMapping::State::Mapped: return "Mapped";
    case PortMapping::State::NoRouter: return "NoRouter";
    case PortMapping::State::Refused: return "Refused";
  }
  return "?";
}

std::string Dotted(uint32_t address) {
  in_addr value{htonl(address)};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

bool ParseProtocols(std::string_view text, std::vector<MappingProtocol>* protocols) {
  protocols->clear();
  while (!text.empty()) {
    auto comma = text.find(',');
    auto name = text.substr(0, comma);
    if (name == "upnp") protocols->push_back(MappingProtocol::Upnp);
    else if (name == "natpmp") protocols->push_back(MappingProtocol::NatPmp);
    else if (name == "pcp") protocols->push_back(MappingProtocol::Pcp);
    else return false;
    text = comma == std::string_view::npos ? "" : text.substr(comma + 1);
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: QuorvilPortMapperProbe [--port P] [--external P] [--lease S] [--check S] [--retry S] "
               "[--gateway A.B.C.D] [--protocols upnp,natpmp,pcp]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  PortMapperOptions options;
  uint16_t port = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") port = static_cast<uint16_t>(std::atoi(value));
    else if (name == "--external") options.preferredExternalPort = static_cast<uint16_t>(std::atoi(value));
    else if (name == "--lease") options.lease = std::chrono::seconds(std::atoi(value));
    else if (name == "--check") options.checkInterval = std::chrono::seconds(std::atoi(value));
    else if (name == "--retry") options.retryInterval = std::chrono::seconds(std::atoi(value));
    else if (name == "--gateway") {
      in_addr address{};
      if (inet_pton(AF_INET, value, &address) != 1) return Usage();
      options.gateway = ntohl(address.s_addr);
    } else if (name == "--protocols") {
      if (!ParseProtocols(value, &options.protocols)) return Usage();
    } else {
      return Usage();
    }
  }

  // A real listener, so that a peer on the internet side can connect to the mapping.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listener");
    return 1;
  }
  port = ntohs(address.sin_port);
  std::printf("listening %u\n", port);
  std::fflush(stdout);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any router call's thread starts, so all inherit it
  int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC);

  EventLoop loop;
  auto start = Clock::now();
  PortMapper mapper(loop, 0, port, [&](const PortMapping& mapping) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::string protocol(MappingProtocolName(mapping.protocol));
    std::string where = mapping.state == PortMapping::State::Mapped
                            ? Dotted(mapping.externalAddress) + ":" + std::to_string(mapping.externalPort)
                            : "-";
    std::printf("%lld %s %s %s %s\n", static_cast<long long>(ms), StateName(mapping.state).data(),
                protocol.empty() ? "-" : protocol.c_str(), where.c_str(),
                mapping.detail.empty() ? "-" : mapping.detail.c_str());
    std::fflush(stdout);
  }, options);
  mapper.Start();

  // The end of standard input or a signal stops the mapper; its stop, once
  // the router has removed the mapping, ends the loop.
  bool stopping = false;
  auto stop = [&] {
    if (std::exchange(stopping, true)) return;
    loop.Unwatch(STDIN_FILENO);
    loop.Unwatch(signalDescriptor);
    auto stopAt = Clock::now();
    mapper.Stop([&loop, stopAt] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();
      std::printf("stopped in %lld ms\n", static_cast<long long>(ms));
      std::fflush(stdout);
      loop.Stop();
    });
  };
  loop.Watch(signalDescriptor, EventLoop::kReadable, [&](uint32_t) { stop(); });
  loop.Watch(STDIN_FILENO, EventLoop::kReadable, [&](uint32_t) {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) stop();
  });
  loop.Run();
  loop.Clear();
  ::close(listener);
  return 0;
}
