// The main dialog's user name and server fields as they gain and lose the
// focus, with a recording stand-in for the server link.

#include "client/core/window/SettingsFields.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/process/Settings.h"
#include "tests/client/FakeMainDialog.h"

#include <gtest/gtest.h>

namespace quorvil {
namespace {

using testing::FakeMainDialog;

// What the fields hand to the server link; connected or not.
class RecordingLobby : public LobbyLink {
public:
  bool PostLine(std::string_view text) override {
    if (connected) posted.emplace_back(text);
    return connected;
  }
  void RequestReconnect() override { ++reconnects; }
  void AnnounceDirectAddress(int32_t, int32_t) override {}
  bool connected = true;
  std::vector<std::string> posted;
  int reconnects = 0;
};

class SettingsFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitGlobals();
    UserName.Set("Bob");
    ChosenUserName.Set("Bob");
    ServerAddress.Set("localhost:630");
    dialog.SetText(kUserNameField, "Bob");
    dialog.SetText(kServerField, "localhost:630");
  }
  // Focus in, the user's typing, focus out.
  void EditName(const std::string& typed) {
    fields.UserNameFocused();
    dialog.SetText(kUserNameField, typed);
    fields.UserNameFocusLost();
  }
  void EditServer(const std::string& typed) {
    fields.ServerFocused();
    dialog.SetText(kServerField, typed);
    fields.ServerFocusLost();
  }

  FakeMainDialog dialog;
  RecordingLobby lobby;
  SettingsFields fields{dialog, &lobby};
};

TEST_F(SettingsFieldsTest, AChangedValidNameSendsOneSetName) {
  EditName("Bob");
  EXPECT_TRUE(lobby.posted.empty());
  EditName("Bo b ");
  EXPECT_EQ(lobby.posted, std::vector<std::string>{"SET NAME \"Bo b \""});
  EXPECT_EQ(UserName.Get(), "Bob");  // until the server confirms it
  EXPECT_EQ(ChosenUserName.Get(), "Bo b ");  // kept whatever the server says
  EXPECT_EQ(dialog.Text(kUserNameField), "Bo b ");
}

TEST_F(SettingsFieldsTest, TheTextTheProgramWroteWhileFocusedCountsAsSeen) {
  // The field has the focus first, and the stored name is written into it after.
  dialog.SetText(kUserNameField, "");
  fields.UserNameFocused();
  dialog.SetText(kUserNameField, "Stored");
  fields.TextShown(kUserNameField, "Stored");
  fields.UserNameFocusLost();
  EXPECT_TRUE(lobby.posted.empty());

  fields.ServerFocused();
  dialog.SetText(kServerField, "host:1");
  fields.TextShown(kServerField, "host:1");
  fields.ServerFocusLost();
  EXPECT_EQ(lobby.reconnects, 0);
}

TEST_F(SettingsFieldsTest, AnInvalidNameSpringsBackSilently) {
  for (const std::string typed : {"", "O'Neil", "say \"hi\""}) {
    SCOPED_TRACE(typed);
    EditName(typed);
    EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
    EXPECT_TRUE(lobby.posted.empty());
  }
}

TEST_F(SettingsFieldsTest, WithoutAConnectionTheLineIsDroppedAndTheTypedNameStays) {
  lobby.connected = false;
  EditName("Carl");
  EXPECT_EQ(dialog.Text(kUserNameField), "Carl");
  lobby.connected = true;
  EXPECT_TRUE(lobby.posted.empty());
  // Kept for the next registration, whatever server it goes to.
  EXPECT_EQ(ChosenUserName.Get(), "Carl");
}

TEST_F(SettingsFieldsTest, AChangedValidAddressAsksForAReconnect) {
  EditServer("localhost:630");
  EXPECT_EQ(lobby.reconnects, 0);
  EditServer("127.0.0.1:4000");
  EXPECT_EQ(ServerAddress.Get(), "127.0.0.1:4000");
  EXPECT_EQ(lobby.reconnects, 1);
  EXPECT_TRUE(lobby.posted.empty());
}

TEST_F(SettingsFieldsTest, AnInvalidAddressSpringsBack) {
  for (const std::string typed : {"", "no-port", "host:", "host:x1", "a b:630", "host:99999999999"}) {
    SCOPED_TRACE(typed);
    EditServer(typed);
    EXPECT_EQ(dialog.Text(kServerField), "localhost:630");
    EXPECT_EQ(ServerAddress.Get(), "localhost:630");
    EXPECT_EQ(lobby.reconnects, 0);
  }
}

TEST_F(SettingsFieldsTest, BackAndForthToTheSameTextDoesNothing) {
  fields.ServerFocused();
  dialog.SetText(kServerField, "other:1");
  dialog.SetText(kServerField, "localhost:630");
  fields.ServerFocusLost();
  EXPECT_EQ(lobby.reconnects, 0);
}

}  // namespace
}  // namespace quorvil
