#pragma once
// The lobby conversation between QuorvilClient and QuorvilServer: every line
// either side sends is built here, and every line either side reads is taken
// apart here. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil::lobby {

inline constexpr std::string_view kGreeting = "QuorvilServer v1.0";
inline constexpr std::string_view kReady = "READY";
inline constexpr std::string_view kPing = "PING";
inline constexpr std::string_view kPong = "PONG";
inline constexpr std::string_view kDisconnect = "DISCONNECT";
inline constexpr std::string_view kYourIdPrefix = "YOURID ";
inline constexpr std::string_view kAddUserPrefix = "ADDUSER ";
inline constexpr std::string_view kClientInfoPrefix = "CLIENTINFO ";
inline constexpr std::string_view kRemoveUserPrefix = "REMOVEUSER ";
inline constexpr std::string_view kSetNamePrefix = "SET NAME ";
inline constexpr std::string_view kSetTypePrefix = "SET TYPE ";
inline constexpr std::string_view kSetDirectAddrPrefix = "SET DIRECTADDR ";
inline constexpr std::string_view kGetClientInfoPrefix = "GET CLIENTINFO ";
inline constexpr std::string_view kAll = "ALL";
inline constexpr int32_t kNoDirectAddress = -1;

// One player as a CLIENTINFO line carries it.
struct ClientInfo {
  int32_t id = 0;
  int32_t type = 0;
  std::string name;
  int32_t ip = kNoDirectAddress;
  int32_t port = kNoDirectAddress;
  bool operator==(const ClientInfo&) const = default;
};

// Lines the server sends.
std::string YourIdLine(int32_t id);
std::string AddUserLine(int32_t id);
std::string RemoveUserLine(int32_t id);
std::string ClientInfoLine(const ClientInfo& info);
// Appends the CLIENTINFO line to out without building temporaries.
void AppendClientInfoLine(std::string& out, int32_t id, int32_t type, std::string_view name,
                          int32_t ip, int32_t port);

// Lines the client sends.
std::string SetNameLine(std::string_view name);
std::string SetTypeLine(int32_t type);
std::string SetDirectAddrLine(int32_t ip, int32_t port);
std::string GetClientInfoAllLine();

// A client's line as the server recognises it; the first match wins.
enum class ClientCommand { Ping, SetName, SetType, SetDirectAddr, GetClientInfo, Disconnect, Pong, Unknown };
struct ClientRequest {
  ClientCommand command = ClientCommand::Unknown;
  std::string_view rest;  // the part after the keyword (views the parsed line)
};
ClientRequest RecogniseClientLine(std::string_view line);

// A server's line as the client reads it.
enum class ServerMessage { Ping, YourId, ClientInfo, RemoveUser, Other };
struct ServerLine {
  ServerMessage message = ServerMessage::Other;
  int32_t id = 0;     // YourId, RemoveUser
  ClientInfo info;    // ClientInfo
  bool complete = false;  // ClientInfo: every field was present and numeric
};
ServerLine ReadServerLine(std::string_view line);

// "10.0.0.1:5000" from an address and a port in network order.
std::string FormatAddress(uint32_t addressNetworkOrder, uint16_t portNetworkOrder);

}  // namespace quorvil::lobby
