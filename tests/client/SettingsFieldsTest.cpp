// The main dialog's user name and server fields as they gain and lose the
// focus, with a socket pair in place of the lobby connection.

#include "client/core/SettingsFields.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/Settings.h"
#include "common/LineTransport.h"
#include "tests/client/FakeMainDialog.h"
#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace quorvil {
namespace {

using testing::FakeMainDialog;

class SettingsFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitGlobals();
    UserName.Set("Bob");
    ServerAddress.Set("localhost:630");
    InstallMainDialogPort(&dialog);
    auto pair = testing::MakeSocketPair();
    ASSERT_TRUE(pair.IsOpen());
    ours = std::move(pair.Ours);
    peer = std::move(pair.Peer);
    ServerSocket = ours.Handle();
    dialog.SetText(kUserNameField, "Bob");
    dialog.SetText(kServerField, "localhost:630");
  }
  void TearDown() override {
    ServerSocket = kNoSocket;
    InstallMainDialogPort(nullptr);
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
  // The lines sent up to a marker that the test sends itself.
  std::vector<std::string> SentLines() {
    SendLine(ours.Handle(), "MARK");
    std::vector<std::string> lines;
    for (std::string line; (line = ReceiveLineTimeout(peer.Handle(), 5000)) != "MARK" && !line.empty();)
      lines.push_back(line);
    return lines;
  }

  FakeMainDialog dialog;
  SettingsFields fields;
  Socket ours, peer;
};

TEST_F(SettingsFieldsTest, AChangedValidNameSendsOneSetName) {
  EditName("Bob");
  EXPECT_TRUE(SentLines().empty());
  EditName("Bo b ");
  EXPECT_EQ(SentLines(), std::vector<std::string>{"SET NAME \"Bo b \""});
  EXPECT_EQ(UserName.Get(), "Bob");  // until the server confirms it
  EXPECT_EQ(dialog.Text(kUserNameField), "Bo b ");
}

TEST_F(SettingsFieldsTest, AnInvalidNameSpringsBackSilently) {
  for (const std::string typed : {"", "O'Neil", "say \"hi\""}) {
    SCOPED_TRACE(typed);
    EditName(typed);
    EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
    EXPECT_TRUE(SentLines().empty());
  }
}

TEST_F(SettingsFieldsTest, WithoutAConnectionNothingIsSentAndTheTypedNameStays) {
  ServerSocket = kNoSocket;
  EditName("Carl");
  EXPECT_EQ(dialog.Text(kUserNameField), "Carl");
  ServerSocket = ours.Handle();
  EXPECT_TRUE(SentLines().empty());
}

TEST_F(SettingsFieldsTest, AChangedValidAddressAsksForAReconnect) {
  EditServer("localhost:630");
  EXPECT_FALSE(ReconnectRequested.IsSet());
  EXPECT_FALSE(IsCancelled(ours.Handle()));
  EditServer("127.0.0.1:4000");
  EXPECT_EQ(ServerAddress.Get(), "127.0.0.1:4000");
  EXPECT_TRUE(ReconnectRequested.IsSet());
  EXPECT_TRUE(IsCancelled(ours.Handle()));
  EXPECT_TRUE(SentLines().empty());  // sends still work after the cancel
}

TEST_F(SettingsFieldsTest, AnInvalidAddressSpringsBack) {
  for (const std::string typed : {"", "no-port", "host:", "host:x1", "a b:630", "host:99999999999"}) {
    SCOPED_TRACE(typed);
    EditServer(typed);
    EXPECT_EQ(dialog.Text(kServerField), "localhost:630");
    EXPECT_EQ(ServerAddress.Get(), "localhost:630");
    EXPECT_FALSE(ReconnectRequested.IsSet());
  }
}

TEST_F(SettingsFieldsTest, BackAndForthToTheSameTextDoesNothing) {
  fields.ServerFocused();
  dialog.SetText(kServerField, "other:1");
  dialog.SetText(kServerField, "localhost:630");
  fields.ServerFocusLost();
  EXPECT_FALSE(ReconnectRequested.IsSet());
}

}  // namespace
}  // namespace quorvil
