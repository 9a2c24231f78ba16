// The server link's handling of each line from the lobby server, against a
// dialog without a window and a socket pair in place of the connection.

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/lobby/ServerFeatures.h"
#include "client/core/lobby/ServerLink.h"
#include "client/core/process/Settings.h"
#include "common/LineTransport.h"
#include "tests/client/FakeMainDialog.h"
#include "tests/support/SocketPair.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace quorvil {
namespace {

using testing::FakeMainDialog;
using Item = FakeMainDialog::Item;

// Wires a ServerLineHandler to a fake dialog and to one end of a socket pair. Tests feed it server
// lines directly, then look at three places: the fake dialog for what the user would see, the
// process-wide player list and names, and the other socket end for what the client sent. The
// player list, own id, names and features outlive a test, so they are set or cleared around it.
class ServerLineHandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitGlobals();
    // The own id and both names are process-wide, so values left by an earlier test are
    // overwritten here. The server features are not reset here; tests that change them do it
    // themselves.
    OwnClientId = -1;
    UserName.Set("Bob");
    ChosenUserName.Set("Bob");
  }
  void TearDown() override {
    ClearPlayerList();
  }
  void Lines(std::initializer_list<std::string> lines) {
    // All lines are handled before the single Flush, because changes to the players list box are
    // gathered and reach the dialog there. A test that looks at the box after calling
    // HandleServerLine itself has to flush too.
    for (const auto& line : lines) handler.HandleServerLine(line);
    handler.Flush();
  }
  // The next line the client sent; a marker sent after the lines under test
  // shows that nothing else went out before it.
  std::string Sent() { return ReceiveLineTimeout(peer.Handle(), 5000); }
  void ExpectNothingSent() {
    // The marker travels on the same stream as the client's own lines, so anything sent earlier is
    // read first and fails the comparison. An answer the test expects, such as PONG, must
    // therefore be read before this is called.
    SendLine(ours.Handle(), "MARK");
    EXPECT_EQ(Sent(), "MARK");
  }
  // The line is taken as sent, without going out.
  static void Asked(NameRequest& names, std::string_view line) {
    names.Post(line, [](std::string_view) { return true; });
  }
  static PlayerEntry Entry(int32_t id) {
    PlayerEntry entry;
    // An ASSERT cannot be used in a function that returns a value. For an unknown id the failure
    // is recorded and a default entry is returned, so the checks that follow may fail as well.
    EXPECT_TRUE(FindPlayer(id, &entry)) << id;
    return entry;
  }

  FakeMainDialog dialog;
  // The pair only carries the two sockets to the members below, which move them out. It must stay
  // declared before them, as members are initialized in declaration order.
  testing::SocketPair pair = testing::MakeSocketPair();
  Socket peer = std::move(pair.Peer);
  Socket ours = std::move(pair.Ours);
  // As the link sends: each line whole, on the connection the lines came from.
  SendToServer send = [this](std::string_view line) { return SendLine(ours.Handle(), line); };
  NameRequest names;
  // Holds pointers to the dialog and the name requests and is built from send, so it has to be
  // declared after all three.
  ServerLineHandler handler{&dialog, send, &names};
};

TEST_F(ServerLineHandlerTest, RegistrationShowsTheConfirmedNameAndNoOwnItem) {
  // The field is filled beforehand so that a placeholder name written into it would show up as a
  // change.
  dialog.SetText(kUserNameField, "Bob");
  Asked(names, "SET NAME \"Bob\"");
  Lines({"QuorvilServer v1.0", "YOURID 5", "CLIENTINFO 5 0 \"Unnamed1\" -1 -1", "READY"});
  EXPECT_EQ(OwnClientId.load(), 5);
  // The placeholder every newcomer has until the server reads its lines
  // neither shows nor answers the request.
  EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
  // The name in force follows the server's report at once, even while the field still shows what
  // the user asked for.
  EXPECT_EQ(UserName.Get(), "Unnamed1");
  // After READY the first report answers the request for Bob. The later two, with the type and
  // then the address, repeat the name and must change nothing the user sees.
  Lines({"CLIENTINFO 5 0 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" 16777343 34835"});
  EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
  EXPECT_EQ(UserName.Get(), "Bob");
  EXPECT_TRUE(dialog.Players().empty());
  EXPECT_EQ(Entry(5).DirectPort, 34835);  // the own entry is kept, only not shown
  ExpectNothingSent();
}

TEST_F(ServerLineHandlerTest, OtherPlayersAreListedSortedWithTheirIdsAsHandles) {
  Lines({"YOURID 1", "CLIENTINFO 3 1 \"Carl\" 16777343 34835", "CLIENTINFO 2 1 \"Ann\" -1 -1",
         "CLIENTINFO 4 1 \"Bea\" 33663168 256"});
  EXPECT_EQ(dialog.Players(), (std::vector<Item>{{"Ann <255.255.255.255:65535>", 2},
                                                 {"Bea <192.168.1.2:1>", 4},
                                                 {"Carl <127.0.0.1:5000>", 3}}));
  EXPECT_EQ(PlayerCount(), 3u);
}

TEST_F(ServerLineHandlerTest, RenameMovesTheItemAndKeepsTheEntrysPlace) {
  Lines({"YOURID 1", "CLIENTINFO 2 1 \"Ann\" -1 -1", "CLIENTINFO 3 1 \"Bea\" -1 -1", "CLIENTINFO 4 1 \"Cid\" -1 -1"});
  Lines({"CLIENTINFO 2 1 \"Zoe\" -1 -1"});
  EXPECT_EQ(dialog.PlayerTexts(), (std::vector<std::string>{"Bea <255.255.255.255:65535>",
                                                            "Cid <255.255.255.255:65535>",
                                                            "Zoe <255.255.255.255:65535>"}));
  // The box is sorted by text, so Zoe moves to its end, but the player list keeps the order of
  // first report and updates the entry where it stands.
  EXPECT_EQ(CopyPlayerList().front().Name, "Zoe");
  EXPECT_EQ(PlayerCount(), 3u);
}

TEST_F(ServerLineHandlerTest, OtherClientTypesStayInTheListButAreNotShown) {
  Lines({"YOURID 1", "CLIENTINFO 2 1 \"Ann\" -1 -1", "CLIENTINFO 3 0 \"Bot\" -1 -1"});
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"Ann <255.255.255.255:65535>"});
  // A listed player whose type changes away from 1 loses its item, while the entry stays with the
  // new type.
  Lines({"CLIENTINFO 2 7 \"Ann\" -1 -1"});
  EXPECT_TRUE(dialog.Players().empty());
  EXPECT_EQ(Entry(2).ClientType, 7);
  EXPECT_EQ(Entry(3).ClientType, 0);
  Lines({"CLIENTINFO 3 257 \"Bot\" -1 -1"});  // the low 8 bits: type 1
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"Bot <255.255.255.255:65535>"});
}

TEST_F(ServerLineHandlerTest, RemoveUserForgetsKnownPlayersOnly) {
  Lines({"YOURID 1", "CLIENTINFO 2 1 \"Ann\" -1 -1", "CLIENTINFO 3 1 \"Bea\" -1 -1"});
  const int callsBefore = dialog.ListCalls();
  // Neither line names a player in the list, so both must end before any call to the dialog.
  Lines({"REMOVEUSER 9", "REMOVEUSER x"});
  EXPECT_EQ(dialog.ListCalls(), callsBefore);  // not even the list box is touched
  EXPECT_EQ(PlayerCount(), 2u);
  Lines({"REMOVEUSER 2"});
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"Bea <255.255.255.255:65535>"});
  // With a null target FindPlayer only tells whether the id is in the list.
  EXPECT_FALSE(FindPlayer(2, nullptr));
}

// What the server's answers to a request for the chosen name (Cleo) make of
// the status line and what goes out: told when it is taken, asked for again
// when the player holding it leaves or renames, never asked twice.
TEST_F(ServerLineHandlerTest, AChosenNameThatIsTakenIsToldAndAskedForAgainOnceFree) {
  const std::string taken = "Cleo is taken; you are Unnamed1.";
  struct Case {
    std::string title;
    std::vector<std::string> after;  // lines after the refusal
    std::string sent;                // what goes out then ("" nothing)
    std::string status;              // the last status
  };
  // The holder's new name Cleopatra begins with Cleo, so names must be compared whole for the
  // chosen one to count as free. When only the holder's address changes the name is still taken,
  // and asking again would just earn another refusal. In the last case the request goes out on the
  // leave, and the report that follows grants it and replaces the refusal's status.
  const Case cases[] = {
      {"the holder leaves", {"REMOVEUSER 2"}, "SET NAME \"Cleo\"", taken},
      {"the holder renames", {"CLIENTINFO 2 1 \"Cleopatra\" -1 -1"}, "SET NAME \"Cleo\"", taken},
      {"another player leaves", {"REMOVEUSER 3"}, "", taken},
      {"the holder changes its address only", {"CLIENTINFO 2 1 \"Cleo\" 5 6"}, "", taken},
      {"granted after a leave",
       {"REMOVEUSER 2", "CLIENTINFO 5 1 \"Cleo\" -1 -1"}, "SET NAME \"Cleo\"", "Connected to server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The player list is shared by the whole process and TearDown runs only after the last case,
    // so each case has to empty it itself.
    ClearPlayerList();
    ChosenUserName.Set("Cleo");
    FakeMainDialog view;
    NameRequest asked;
    // Each case gets its own dialog, requests and handler, so the status history starts empty and
    // no request is left waiting from the case before. Only the socket pair is shared.
    ServerLineHandler lines(&view, send, &asked);
    Asked(asked, "SET NAME \"Cleo\"");
    // The report before READY is the placeholder and answers nothing. The one after READY still
    // says Unnamed1, which refuses Cleo; the last two lines then list the holder, id 2, and a
    // bystander, id 3. No Flush is called: the status and the name field do not wait for it.
    for (const char* line : {"QuorvilServer v1.0", "YOURID 5", "CLIENTINFO 5 0 \"Unnamed1\" -1 -1", "READY",
                             "CLIENTINFO 5 0 \"Unnamed1\" -1 -1", "CLIENTINFO 2 1 \"Cleo\" -1 -1",
                             "CLIENTINFO 3 1 \"Dan\" -1 -1"})
      lines.HandleServerLine(line);
    EXPECT_EQ(view.StatusHistory().back().text, taken);
    EXPECT_EQ(view.Text(kUserNameField), "Unnamed1");
    for (const auto& line : c.after) lines.HandleServerLine(line);
    if (!c.sent.empty()) {
      // Reading the repeated request here empties the stream, so the marker check that follows
      // proves it was sent once.
      EXPECT_EQ(Sent(), c.sent);
    }
    ExpectNothingSent();
    EXPECT_EQ(view.StatusHistory().back().text, c.status);
    // The chosen name survives the refusal; it is what the client asks for again, although the
    // server has given the user another name.
    EXPECT_EQ(ChosenUserName.Get(), "Cleo");
  }
}

// A user who renames to Dora while the answers to the registration (Bob) are
// on their way: each status names the request it answers, when its answer
// has come, and a refusal's status gives way once a name is granted.
TEST_F(ServerLineHandlerTest, TheStatusAnswersTheRequestItNamesWhateverComesBetween) {
  // Three of these lines bring a report about the client: the name, the type and the list. The
  // address of -1 -1 brings none.
  const std::vector<std::string> kRegistration = {"SET NAME \"Bob\"", "SET TYPE 1", "SET DIRECTADDR -1 -1",
                                                  "GET CLIENTINFO ALL"};
  const std::string connected = "Connected to server.";
  struct Case {
    const char* title;
    std::vector<std::string> lines;     // after READY; the rename goes out first, its answer comes last
    std::vector<std::string> before;    // the statuses shown after the greeting's, before the rename's answer
    std::string after;                  // what the rename's answer shows ("" nothing)
    std::string name;                   // the field at the end
  };
  // Take the refused rename: of the four reports about id 5, the first grants Bob, the second and
  // third belong to the type and the list, and the fourth, still Bob, refuses Dora. The lines
  // about ids 2 and 3 concern other players and must not be counted as answers. When both names
  // are granted the status already says connected, so nothing is added; after a refusal the grant
  // writes it once more.
  const Case cases[] = {
      {"both granted",
       {"CLIENTINFO 5 0 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1",
        "CLIENTINFO 5 1 \"Dora\" -1 -1"},
       {},
       "",
       "Dora"},
      {"the rename refused",
       {"CLIENTINFO 2 1 \"Dora\" -1 -1", "CLIENTINFO 5 0 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1",
        "CLIENTINFO 2 1 \"Dora\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Bob\" -1 -1"},
       {},
       "Dora is taken; you are Bob.",
       "Bob"},
      {"the registration's name refused, the rename granted",
       {"CLIENTINFO 2 1 \"Bob\" -1 -1", "CLIENTINFO 5 0 \"Unnamed1\" -1 -1", "CLIENTINFO 5 1 \"Unnamed1\" -1 -1",
        "CLIENTINFO 2 1 \"Bob\" -1 -1", "CLIENTINFO 5 1 \"Unnamed1\" -1 -1", "CLIENTINFO 5 1 \"Dora\" -1 -1"},
       {"Bob is taken; you are Unnamed1."},
       connected,
       "Dora"},
      {"both refused",
       {"CLIENTINFO 2 1 \"Bob\" -1 -1", "CLIENTINFO 3 1 \"Dora\" -1 -1", "CLIENTINFO 5 0 \"Unnamed1\" -1 -1",
        "CLIENTINFO 5 1 \"Unnamed1\" -1 -1", "CLIENTINFO 5 1 \"Unnamed1\" -1 -1",
        "CLIENTINFO 5 1 \"Unnamed1\" -1 -1"},
       {"Bob is taken; you are Unnamed1."},
       "Dora is taken; you are Unnamed1.",
       "Unnamed1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ClearPlayerList();
    FakeMainDialog view;
    NameRequest asked;
    ServerLineHandler lines(&view, send, &asked);
    for (const auto& line : kRegistration) Asked(asked, line);
    for (const char* line : {"QuorvilServer v1.0", "YOURID 5", "CLIENTINFO 5 0 \"Unnamed1\" -1 -1", "READY"})
      lines.HandleServerLine(line);
    // The rename is posted behind the registration while none of its reports has been counted, so
    // its answer is the fourth report and not the first.
    Asked(asked, "SET NAME \"Dora\"");
    const auto shown = [&view] {
      std::vector<std::string> texts;
      for (const auto& status : view.StatusHistory()) texts.push_back(status.text);
      return texts;
    };
    // Stops one short of the end, holding back the rename's answer. The statuses can then be
    // compared just before and just after it, which shows that the rename's verdict is not told
    // early.
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) lines.HandleServerLine(c.lines[i]);
    std::vector<std::string> expected = {connected};  // the greeting's
    expected.insert(expected.end(), c.before.begin(), c.before.end());
    EXPECT_EQ(shown(), expected);
    lines.HandleServerLine(c.lines.back());
    if (!c.after.empty()) expected.push_back(c.after);
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(view.Text(kUserNameField), c.name);
  }
}

TEST_F(ServerLineHandlerTest, ConnectedOnlyOnTheGreetingAndTheShutdownIsTold) {
  // No greeting has come yet, so an id and READY must not count as being connected. PING is
  // answered all the same.
  Lines({"YOURID 5", "READY", "PING"});
  EXPECT_EQ(Sent(), "PONG");
  EXPECT_TRUE(dialog.StatusHistory().empty());
  EXPECT_FALSE(handler.Greeted());
  // A repeated greeting must not write the status a second time.
  Lines({"QuorvilServer v1.0", "QuorvilServer v1.0"});
  EXPECT_EQ(dialog.StatusCount("Connected to server."), 1);
  // The second line quotes "ERROR 003" at its end. The shutdown is recognized only by the code the
  // line starts with, so quoted text must not trigger it.
  Lines({"ERROR 004 Timeout!", "ERROR 002 Unknown command! : ERROR 003"});
  EXPECT_FALSE(handler.ServerShutDown());
  Lines({"ERROR 003 Server is shutting down!"});
  EXPECT_TRUE(handler.ServerShutDown());
  EXPECT_EQ(dialog.StatusHistory().back().text, "The server has shut down.");
  EXPECT_EQ(dialog.StatusHistory().back().background, Rgb(176, 0, 0));
}

TEST_F(ServerLineHandlerTest, TheServersFeaturesAreKnownFromItsAnswerOrItsRefusal) {
  struct Case {
    std::vector<std::string> lines;
    ServerFeatures::Known known;
    std::vector<std::string> has, hasNot;
  };
  // Two blanks between words must not produce an empty word, and CHA must not match CHAT, as words
  // are compared whole. A bare FEATURES is still an answer, with no words in it. The refusal
  // counts only when it names GET FEATURES; the last case refuses another command and leaves the
  // state at not yet known.
  const Case cases[] = {
      {{"FEATURES CHAT  LANADDR"}, ServerFeatures::Known::Words, {"CHAT", "LANADDR"}, {"", "CHA", "PRESENCE"}},
      {{"FEATURES"}, ServerFeatures::Known::Words, {}, {"CHAT"}},
      {{"ERROR 002 Unknown command! : GET FEATURES"}, ServerFeatures::Known::None, {}, {"CHAT"}},
      // Neither an answer nor the refusal of the request.
      {{"FEATURESCHAT", "ERROR 002 Unknown command! : SAY", "ERROR 001 Too many clients!"},
       ServerFeatures::Known::NotYet, {}, {"CHAT"}},
  };
  for (const Case& c : cases) {
    // The features belong to the whole process, so without this a case would start from the answer
    // of the one before. The reset after the loop does the same for later tests.
    LobbyFeatures.Reset();
    for (const auto& line : c.lines) Lines({line});
    EXPECT_EQ(LobbyFeatures.State(), c.known) << c.lines[0];
    for (const auto& word : c.has) EXPECT_TRUE(LobbyFeatures.Has(word)) << c.lines[0] << " / " << word;
    for (const auto& word : c.hasNot) EXPECT_FALSE(LobbyFeatures.Has(word)) << c.lines[0] << " / " << word;
  }
  LobbyFeatures.Reset();
  ExpectNothingSent();
}

TEST_F(ServerLineHandlerTest, YourIdOfAListedPlayerHidesItsItemAndKeepsItsEntry) {
  // No id has been given yet, so the client cannot tell that one of these is itself, and both are
  // shown.
  Lines({"CLIENTINFO 6 1 \"Me\" -1 -1", "CLIENTINFO 7 1 \"You\" -1 -1"});
  EXPECT_EQ(dialog.Players().size(), 2u);
  Lines({"YOURID 6"});
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"You <255.255.255.255:65535>"});
  EXPECT_TRUE(FindPlayer(6, nullptr));
  Lines({"YOURID 99"});  // not in the list: nothing to hide
  // Player 6 is no longer the own id, but its item does not come back on YOURID alone.
  EXPECT_EQ(dialog.Players().size(), 1u);
  EXPECT_EQ(OwnClientId.load(), 99);
}

TEST_F(ServerLineHandlerTest, NamesWithBlanksAndHighBytesAreParsedWhole) {
  struct Case { std::string line; std::string name; int32_t ip; int32_t port; };
  // The name is what stands between the quotes, byte for byte: blanks at either end are kept, and
  // bytes that are not valid UTF-8 pass unchanged.
  const Case cases[] = {
      {"CLIENTINFO 2 1 \"Ann Lee\" 16777343 34835", "Ann Lee", 16777343, 34835},
      {"CLIENTINFO 3 1 \" lead\" 5 6", " lead", 5, 6},
      {"CLIENTINFO 4 1 \"trail \" 7 8", "trail ", 7, 8},
      {"CLIENTINFO 5 1 \"  \" 9 10", "  ", 9, 10},
      {"CLIENTINFO 6 1 \"\xC4rger \xFF\x80\" 11 12", "\xC4rger \xFF\x80", 11, 12},
      {"CLIENTINFO 7 1 \"\" -1 -1", "", -1, -1},
  };
  handler.HandleServerLine("YOURID 1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    handler.HandleServerLine(c.line);
    handler.Flush();
    // "CLIENTINFO " is 11 characters long, so index 11 is the id's digit. This works only while
    // the ids in the table have one digit.
    const int32_t id = c.line[11] - '0';
    const PlayerEntry entry = Entry(id);
    EXPECT_EQ(entry.Name, c.name);
    EXPECT_EQ(entry.DirectIp, c.ip);
    EXPECT_EQ(entry.DirectPort, c.port);
    EXPECT_TRUE(dialog.WaitFor([&](FakeMainDialog& d) { return d.HasPlayerText(PlayerDisplayText(entry)); },
                               std::chrono::milliseconds(0)));
  }
}

TEST_F(ServerLineHandlerTest, MalformedClientInfoIsStoredWithZeroOrEmptyFields) {
  struct Case { std::string line; int32_t id; int type; std::string name; int32_t ip; int32_t port; };
  // A number counts only if it fills its field: with "5 6 " the address 5 is kept, but the port
  // becomes 0 because of the blank behind it. Values too large for 32 bits become 0 and are not
  // clamped, so an id of 99999999999 is stored as player 0. Without a complete pair of quotes the
  // rest of the line becomes the name, and address and port are 0.
  const Case cases[] = {
      {"CLIENTINFO 2 1 \"Ann\" 5 6 ", 2, 1, "Ann", 5, 0},        // a blank behind the port
      {"CLIENTINFO 3 1 \"Bea\" 5 6 7", 3, 1, "Bea", 5, 0},       // more behind the port
      {"CLIENTINFO 4 1 Cid 5 6", 4, 1, "Cid 5 6", 0, 0},          // no quotes at all
      {"CLIENTINFO 5 1 \"Dan 5 6", 5, 1, "Dan 5 6", 0, 0},        // no closing quote
      {"CLIENTINFO 6", 6, 0, "", 0, 0},
      {"CLIENTINFO 7 1", 7, 1, "", 0, 0},
      {"CLIENTINFO 8 x \"E\" a b", 8, 0, "E", 0, 0},
      {"CLIENTINFO 9 1 \"F\" 99999999999 -99999999999", 9, 1, "F", 0, 0},
      {"CLIENTINFO 99999999999 1 \"G\" 1 2", 0, 1, "G", 1, 2},
  };
  // Keeps the own id away from all ids in the table, including the 0 that an overflowing id turns
  // into.
  handler.HandleServerLine("YOURID -5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    handler.HandleServerLine(c.line);
    handler.Flush();
    const PlayerEntry entry = Entry(c.id);
    EXPECT_EQ(entry.ClientType, c.type);
    EXPECT_EQ(entry.Name, c.name);
    EXPECT_EQ(entry.DirectIp, c.ip);
    EXPECT_EQ(entry.DirectPort, c.port);
  }
  // Just the keyword, and a line cut at 255 characters inside the name.
  handler.HandleServerLine("CLIENTINFO ");
  // The part up to the opening quote has 17 characters, and 17 + 238 makes 255. The closing quote
  // is lost, yet the name must be stored as far as it goes.
  handler.HandleServerLine("CLIENTINFO 20 1 \"" + std::string(238, 'n'));
  handler.Flush();
  EXPECT_EQ(Entry(20).Name, std::string(238, 'n'));
  EXPECT_EQ(Entry(0).ClientType, 0);  // "CLIENTINFO " stores id 0 over the earlier one
}

TEST_F(ServerLineHandlerTest, AnswersExactlyThePingLine) {
  Lines({"PING"});
  EXPECT_EQ(Sent(), "PONG");
  // The line is compared whole and with its case, so a blank at either end or a repeated word
  // makes it a different line.
  Lines({"PING ", "ping", "PINGPING", " PING", "Ping"});
  ExpectNothingSent();
}

TEST_F(ServerLineHandlerTest, IgnoresEveryOtherLine) {
  Lines({"YOURID 1", "CLIENTINFO 2 1 \"Ann\" -1 -1"});
  const auto before = dialog.Players();
  const int callsBefore = dialog.ListCalls();
  // The greeting and READY are among these because they must not touch the players or send
  // anything. A bare YOURID has to leave the own id at 1, and keywords are matched with their
  // case, so the lower-case clientinfo adds no player 4.
  Lines({"QuorvilServer v1.0", "READY", "ADDUSER 3", "PONG", "ERROR 002 Unknown command : x",
         "ERROR 001 Server full", "DISCONNECT", "clientinfo 4 1 \"x\" 1 2", "YOURID", "REMOVEUSER",
         std::string(255, '\xFF')});
  EXPECT_EQ(dialog.Players(), before);
  EXPECT_EQ(dialog.ListCalls(), callsBefore);
  EXPECT_EQ(OwnClientId.load(), 1);
  EXPECT_EQ(PlayerCount(), 1u);
  ExpectNothingSent();
}

TEST_F(ServerLineHandlerTest, ManyLinesReachTheWindowInOneCall) {
  handler.HandleServerLine("YOURID 1");
  for (int id = 1000; id < 1512; ++id) {
    // Names run against the ids: id 1000 becomes P1511 and id 1511 becomes P1000. The dialog's
    // order is therefore the reverse of arrival, and since the numbers all have four digits,
    // sorting by text equals sorting by number.
    handler.HandleServerLine("CLIENTINFO " + std::to_string(id) + " 1 \"P" + std::to_string(2511 - id) + "\" -1 -1");
  }
  const int callsBefore = dialog.ListCalls();
  handler.Flush();
  // The whole batch costs one call to the dialog, however many lines came before the Flush.
  EXPECT_EQ(dialog.ListCalls(), callsBefore + 1);
  const auto players = dialog.Players();
  ASSERT_EQ(players.size(), 512u);
  EXPECT_TRUE(std::is_sorted(players.begin(), players.end(),
                             [](const Item& a, const Item& b) { return a.text < b.text; }));
  EXPECT_EQ(players.front().text, "P1000 <255.255.255.255:65535>");
  EXPECT_EQ(players.front().handle, 1511u);
}

TEST_F(ServerLineHandlerTest, ClearPlayersEmptiesBothLists) {
  Lines({"YOURID 1", "CLIENTINFO 2 1 \"Ann\" -1 -1", "CLIENTINFO 3 0 \"Bot\" -1 -1"});
  // The Bot has an entry but no item, so clearing only the shown players would leave it behind in
  // the list.
  handler.ClearPlayers();
  EXPECT_TRUE(dialog.Players().empty());
  EXPECT_EQ(PlayerCount(), 0u);
}

}  // namespace
}  // namespace quorvil

namespace quorvil {
namespace {

// Chat lines go to the pane with their speaker's listed name, and a status
// changes the player's entry and its text in the list.
TEST_F(ServerLineHandlerTest, ChatLinesAndStatusesFromAServerWithFeatures) {
  // Port 40975 is 0xA00F; its bytes swapped give 0x0FA0, the 4000 shown below. Id 3 is the client
  // itself, so Anna alone gets an item.
  Lines({"YOURID 3", "READY", "CLIENTINFO 3 1 \"Bob\" -1 -1", "CLIENTINFO 7 1 \"Anna\" 16777343 40975",
         "FEATURES CHAT PRESENCE"});
  EXPECT_EQ(dialog.ChatShown(), MainDialogPort::ChatState::Available);
  Lines({"SAID 7 \"hi Bob\"", "SAID 7 TO 3 \"psst\"", "SAID 3 \"<b>me</b>\"", "SAID 7 broken"});
  const auto chat = dialog.Chat();
  // Four lines came in, but the last has no quoted text and is dropped.
  ASSERT_EQ(chat.size(), 3u);
  // The comparison starts at the sixth character and leaves the five before it unchecked.
  EXPECT_EQ(chat[0].text.substr(5), "  Anna: hi Bob");
  EXPECT_TRUE(chat[0].attention);
  EXPECT_EQ(chat[1].text.substr(5), "  Anna (private): psst");
  // Markup in a message reaches the pane as the characters that were sent. The client's own line
  // does not ask for attention, unlike Anna's.
  EXPECT_EQ(chat[2].text.substr(5), "  Bob: <b>me</b>");
  EXPECT_FALSE(chat[2].attention);

  Lines({"STATUS 7 1"});
  EXPECT_EQ(Entry(7).Status, lobby::PlayerStatus::InAGame);
  EXPECT_EQ(dialog.Players(), (std::vector<Item>{{"Anna <127.0.0.1:4000> \u2014 in a game", 7}}));
  // A new CLIENTINFO keeps the status until the next STATUS.
  Lines({"CLIENTINFO 7 1 \"Anna\" 16777343 40975"});
  EXPECT_EQ(dialog.Players(), (std::vector<Item>{{"Anna <127.0.0.1:4000> \u2014 in a game", 7}}));
  // Only the first of these has an effect: player 99 is not listed and 5 is not a status the
  // client takes, so Anna stays away.
  Lines({"STATUS 7 2", "STATUS 99 1", "STATUS 7 5"});
  EXPECT_EQ(dialog.Players(), (std::vector<Item>{{"Anna <127.0.0.1:4000> \u2014 away", 7}}));
  Lines({"STATUS 7 0"});
  EXPECT_EQ(dialog.Players(), (std::vector<Item>{{"Anna <127.0.0.1:4000>", 7}}));
  LobbyFeatures.Reset();
  ExpectNothingSent();
}

TEST_F(ServerLineHandlerTest, AServerWithoutFeaturesHasNoChat) {
  // The server's refusal of the features request is itself the answer that there is no chat, so
  // the pane is told without waiting for more.
  Lines({"ERROR 002 Unknown command! : GET FEATURES"});
  EXPECT_EQ(dialog.ChatShown(), MainDialogPort::ChatState::NotAvailable);
  LobbyFeatures.Reset();
}

}  // namespace
}  // namespace quorvil
