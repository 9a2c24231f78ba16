// Which report about this client answers which of its lines: the lines go
// out and the server's reports about us come back interleaved, as a user
// who renames while earlier answers are on their way meets them.

#include "client/core/lobby/NameRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvil {
namespace {

using Verdict = NameRequest::Verdict;

// One step: a line goes out (sent), or a report about us comes with the
// name in force (reported) and is judged.
struct Step {
  // Decides the kind of step: when it is not empty the line is posted and the other fields are not
  // read; when it is empty the step is a report.
  std::string sent;
  std::string reported;
  Verdict verdict = Verdict::None;
  std::string asked;  // the name the report answers, for a verdict other than None
};

Step Sent(std::string line) { return {std::move(line), {}, Verdict::None, {}}; }
// The defaults make the short form, Reported("Ann"), a report that answers no name request.
Step Reported(std::string name, Verdict verdict = Verdict::None, std::string asked = {}) {
  return {{}, std::move(name), verdict, std::move(asked)};
}

// The registration as the client sends it, its address not known yet.
const std::vector<Step> kRegistration = {Sent("SET NAME \"Ann\""), Sent("SET TYPE 1"), Sent("SET DIRECTADDR -1 -1"),
                                         Sent("GET FEATURES"), Sent("GET CLIENTINFO ALL")};

// Takes the first list by value, so the shared registration is copied and stays as it is for the
// next case.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Plays each case's steps in order against a fresh NameRequest. Posted lines are recorded as they
// go out, and each report must get the verdict and the asked name written in its step. Reports are
// matched to lines by order, so a name request is judged only when the reports due to earlier
// lines have come.
TEST(NameRequestTest, EachReportAnswersTheLineItCameFor) {
  struct Case {
    const char* title;
    std::vector<Step> steps;
  };
  // Of the registration's five lines, three bring a report: the name, the type and the list. With
  // a rename to Dora posted behind them, the first report answers Ann, the next two answer no name
  // request, and the fourth answers Dora: granted if it carries Dora, refused if it still carries
  // Ann. In the direct address case only the first of four address lines earns a report, so the
  // one carrying Ann is used up by it and the next answers Dora.
  const Case cases[] = {
      {"the registration's name granted; type and list answer no request",
       Then(kRegistration, {Reported("Ann", Verdict::Granted, "Ann"), Reported("Ann"), Reported("Ann")})},
      {"the registration's name refused",
       Then(kRegistration, {Reported("Unnamed1", Verdict::Refused, "Ann"), Reported("Unnamed1"), Reported("Unnamed1")})},
      {"renamed before the registration's answer; both granted",
       Then(kRegistration, {Sent("SET NAME \"Dora\""), Reported("Ann", Verdict::Granted, "Ann"), Reported("Ann"),
                            Reported("Ann"), Reported("Dora", Verdict::Granted, "Dora")})},
      {"renamed before the registration's answer; the new name refused",
       Then(kRegistration, {Sent("SET NAME \"Dora\""), Reported("Ann", Verdict::Granted, "Ann"), Reported("Ann"),
                            Reported("Ann"), Reported("Ann", Verdict::Refused, "Dora")})},
      {"renamed before the registration's answer; the registration's name refused, the new one granted",
       Then(kRegistration, {Sent("SET NAME \"Dora\""), Reported("Unnamed1", Verdict::Refused, "Ann"),
                            Reported("Unnamed1"), Reported("Unnamed1"), Reported("Dora", Verdict::Granted, "Dora")})},
      {"renamed between the answers to the registration's lines",
       Then(kRegistration, {Reported("Ann", Verdict::Granted, "Ann"), Sent("SET NAME \"Dora\""), Reported("Ann"),
                            Reported("Ann"), Reported("Dora", Verdict::Granted, "Dora")})},
      {"the user's rename goes out before the registration's lines",
       {Sent("SET NAME \"Dora\""), Sent("SET NAME \"Ann\""), Sent("SET TYPE 1"),
        Reported("Dora", Verdict::Granted, "Dora"), Reported("Ann", Verdict::Granted, "Ann"), Reported("Ann")}},
      {"two renames in a row, the second refused",
       {Sent("SET NAME \"Dora\""), Sent("SET NAME \"Eve\""), Reported("Dora", Verdict::Granted, "Dora"),
        Reported("Dora", Verdict::Refused, "Eve")}},
      {"asking for the name in force is answered with it",
       {Sent("SET NAME \"Ann\""), Reported("Ann", Verdict::Granted, "Ann")}},
      {"a stored direct address brings a report; one the server refuses does not",
       {Sent("SET DIRECTADDR 16777343 34835"), Sent("SET DIRECTADDR 0 5"), Sent("SET DIRECTADDR 513 1 "),
        Sent("SET DIRECTADDR 513"), Sent("SET NAME \"Dora\""), Reported("Ann"),
        Reported("Dora", Verdict::Granted, "Dora")}},
      {"lines that bring no report about us",
       {Sent("PONG"), Sent("SAY \"hello\""), Sent("GET CLIENTINFO 5"), Sent("SET NAME \"Dora\""),
        Reported("Dora", Verdict::Granted, "Dora")}},
      {"a report that nobody waits for", {Reported("Ann"), Sent("SET NAME \"Dora\""), Reported("Dora", Verdict::Granted, "Dora")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    NameRequest names;
    std::vector<std::string> wire;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (!step.sent.empty()) {
        // The callback stands in for the connection. It copies the view into a string of its own,
        // and the comma expression then returns true, which tells Post that the line went out.
        EXPECT_TRUE(names.Post(step.sent, [&wire](std::string_view line) { return wire.emplace_back(line), true; }));
        continue;
      }
      // The preset text shows that a report without a verdict leaves the caller's string alone; an
      // empty preset could not tell that from a cleared one.
      std::string asked = "untouched";
      EXPECT_EQ(names.Reported(step.reported, &asked), step.verdict);
      EXPECT_EQ(asked, step.verdict == Verdict::None ? "untouched" : step.asked);
    }
    std::vector<std::string> sent;
    for (const Step& step : c.steps) {
      if (!step.sent.empty()) sent.push_back(step.sent);
    }
    EXPECT_EQ(wire, sent);  // every line goes out unchanged, in order
  }
}

TEST(NameRequestTest, ADroppedLineAndAForgottenConnectionAwaitNothing) {
  NameRequest names;
  // The callback returns false, as when the connection drops the line, and Post hands that on. A
  // line that never went out must not wait for an answer.
  EXPECT_FALSE(names.Post("SET NAME \"Dora\"", [](std::string_view) { return false; }));
  // If the dropped request were still waiting, this report would be judged as a refusal of Dora.
  // The second argument may be left out.
  EXPECT_EQ(names.Reported("Ann"), Verdict::None);

  const auto posted = [](std::string_view) { return true; };
  names.Post("SET NAME \"Dora\"", posted);
  names.Post("SET TYPE 1", posted);
  // Two reports are still due here, for the name and the type. Forget drops both; otherwise the
  // report carrying Eve would be matched with the request for Dora and judged a refusal.
  names.Forget();
  names.Post("SET NAME \"Eve\"", posted);
  std::string asked;
  EXPECT_EQ(names.Reported("Eve", &asked), Verdict::Granted);
  EXPECT_EQ(asked, "Eve");
}

}  // namespace
}  // namespace quorvil
