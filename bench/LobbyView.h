#pragma once
// The few fields of server lines that the load programs follow, read without
// allocating: a join storm reads about a million of them per run. Pure functions.

#include <cstdint>
#include <string_view>

namespace quorvil::bench {

struct ClientInfoView {
  int32_t Id = 0;
  int32_t Type = 0;
  std::string_view Name;
  int32_t Ip = 0;
  int32_t Port = 0;
};

// "CLIENTINFO id type "name" ip port"; false for any other line.
bool ReadClientInfo(std::string_view line, ClientInfoView& info);
// The number after a line's keyword ("REMOVEUSER 17" with "REMOVEUSER "), or -1.
int32_t NumberAfter(std::string_view line, std::string_view keyword);
// k of a name made of the prefix and the decimal k ("b17" with 'b' gives 17), or -1.
int NameNumber(std::string_view name, char prefix);

}  // namespace quorvil::bench
