/*
 * Names the numbers by which the port's calls refer to controls, along with those of menu commands
 * and whole dialogs. The constants are grouped by the dialog or menu they belong to, not in
 * numeric order, so a free number has to be sought across all the groups.
 */
#pragma once
// Ids of the main dialog's controls, the menu commands and the dialogs, as
// every part of the client names them.

#include <cstdint>

namespace quorvil {

using ItemId = int32_t;

constexpr ItemId kMainDialogId = 1000;
constexpr ItemId kOkButton = 1;  // DID_OK

// Main dialog 1000.
constexpr ItemId kSettingsGroup = 60036;
constexpr ItemId kUserNameLabel = 60037;
constexpr ItemId kServerLabel = 60038;
// SettingsFields reads this field and kServerField as they gain and lose the focus, and TextShown
// tells the two apart by these ids.
constexpr ItemId kUserNameField = 60039;
constexpr ItemId kServerField = 60040;
constexpr ItemId kAdvancedGroup = 60055;
constexpr ItemId kAutoRejectCheckBox = 60083;
constexpr ItemId kRouterForwardCheckBox = 60084;
constexpr ItemId kGamesGroup = 60047;
constexpr ItemId kGamesList = 60048;
constexpr ItemId kDescriptionLabel = 60049;
constexpr ItemId kDescriptionBox = 60050;
constexpr ItemId kSetupGameButton = 60081;
constexpr ItemId kPlayersGroup = 60051;
constexpr ItemId kPlayersList = 60052;
constexpr ItemId kInformationLabel = 60053;
constexpr ItemId kInformationBox = 60054;
constexpr ItemId kPingPlayerButton = 60082;
constexpr ItemId kInviteButton = 60056;
// SetStatusText and SetStatusPresParam write to this id without taking one from the caller.
constexpr ItemId kStatusLine = 60070;
constexpr ItemId kQuitButton = 60057;
constexpr ItemId kReachabilityLine = 60085;  // how players elsewhere reach this client

// Menu 1000.
constexpr ItemId kHelpMenu = 60043;
constexpr ItemId kHelpIndexCommand = 60044;
constexpr ItemId kGeneralHelpCommand = 60045;
constexpr ItemId kUsingHelpCommand = 60046;
// Shares its number with kGamesGroup, so the value alone does not tell a menu command from a
// control.
constexpr ItemId kProductInformationCommand = 60047;
constexpr ItemId kExitCommand = 60071;

// About dialog 60058 and credits dialog 60066.
constexpr ItemId kAboutDialogId = 60058;
constexpr ItemId kAboutTitle = 60059;
constexpr ItemId kAboutGroup = 60060;
constexpr ItemId kAboutDescription = 60061;
constexpr ItemId kAboutReadMe = 60063;
constexpr ItemId kAboutCreditsButton = 60065;
constexpr ItemId kCreditsDialogId = 60066;
constexpr ItemId kCreditsGroup = 60067;
constexpr ItemId kCreditsHeading = 60068;
constexpr ItemId kCreditsList = 60069;

// "Client-to-Client connection" status dialog 60072.
constexpr ItemId kInvitationStatusDialogId = 60072;
constexpr ItemId kInvitationCancelButton = 60073;
constexpr ItemId kInvitationGroup = 60074;
constexpr ItemId kInvitingLabel = 60075;
constexpr ItemId kInvitedPlayerField = 60037;
constexpr ItemId kInvitedGameLabel = 60077;
constexpr ItemId kInvitedGameField = 60078;
constexpr ItemId kInvitationStatusLabel = 60079;
// Lies in a window opened under its own WindowHandle, so its text is set by SetWindowItemText with
// that handle, not by SetItemText.
constexpr ItemId kInvitationStatusField = 60080;

}  // namespace quorvil
