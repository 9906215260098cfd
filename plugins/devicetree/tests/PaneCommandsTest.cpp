/*
 * Runs the pane's commands against a recording host and a scripted prompt. A test fills the tree,
 * selects a node, sets the answers the host and prompt will give, and then calls OnCommand or
 * builds a menu with ExecuteDeviceCommand. Afterwards it reads the recorded calls, whose numbers,
 * texts, GUIDs and null flags are kept in separate lists, and the messages or menus shown. Records
 * pile up within a test, so they are cleared between steps, while scripts and host answers stay in
 * force until they are replaced.
 */
#include <QLineEdit>
#include <QPushButton>

#include "PaneFixture.h"

namespace {

using PaneCommands = PaneTest;

// Fills the add dialog and presses OK from the OK button.
std::function<int(CDeviceModifyDialog*)> FillAdd(QString address, QString port, QString alias, QString account,
                                                QString password) {
  // Captures by value, because the function runs later, when the command opens its dialog and the
  // arguments of FillAdd are gone.
  return [=](CDeviceModifyDialog* dialog) {
    dialog->Field(CDeviceModifyDialog::IDC_ADDRESS)->setText(address);
    dialog->Field(CDeviceModifyDialog::IDC_PORT)->setText(port);
    dialog->Field(CDeviceModifyDialog::IDC_ALIAS)->setText(alias);
    dialog->Field(CDeviceModifyDialog::IDC_ACCOUNT)->setText(account);
    dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->setText(password);
    // Pressing OK goes through the dialog's own handler, so result() reports what the dialog
    // decided and not what the script wished.
    dialog->OnOK();
    return dialog->result();
  };
}

TEST_F(PaneCommands, AddShowsWhatTheHostAnswered) {
  struct Case {
    int result;
    std::vector<QString> messages;
  };
  // -2 has its own text with the limit in it, -3 and -4 share the general failure text, and -1
  // stays silent just like the answers 0 and 5.
  const Case cases[] = {
      {-2, {"At most 128 devices can be added."}},
      {-3, {"The operation failed."}},
      {-4, {"The operation failed."}},
      {0, {}},
      {5, {}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    host().calls.clear();
    prompt.messages.clear();
    host().addResult = c.result;
    prompt.onDialog = FillAdd("10.9.9.9", "6100", "", "admin", "pw");
    pane->OnCommand(ID_DEVICE_ADD);
    const auto adds = host().Of("Device_Add");
    ASSERT_EQ(adds.size(), 1u) << c.result;
    // The alias was left empty in the dialog, so the address is sent in its place as the second
    // text.
    EXPECT_EQ(adds[0].texts, (std::vector<std::u16string>{u"10.9.9.9", u"10.9.9.9", u"admin", u"pw"}));
    EXPECT_EQ(adds[0].ints, (std::vector<long long>{6100}));
    std::vector<QString> shown;
    for (const auto& m : prompt.messages) shown.push_back(m.text);
    EXPECT_EQ(shown, c.messages) << c.result;
  }
  // The limit text carries the host's own maximum.
  host().deviceMaxCount = 64;
  host().addResult = -2;
  prompt.messages.clear();
  // The dialog script of the last round is still set, so this add reaches the host and gets the
  // -2.
  pane->OnCommand(ID_DEVICE_ADD);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, QStringLiteral("At most 64 devices can be added."));
  // A cancelled dialog adds nothing.
  host().calls.clear();
  // Without a script the dialog counts as cancelled.
  prompt.onDialog = nullptr;
  pane->OnCommand(ID_DEVICE_ADD);
  EXPECT_EQ(host().Count("Device_Add"), 0u);
}

TEST_F(PaneCommands, ModifyNeverShowsTheStoredPassword) {
  QTreeWidgetItem* device = AddDevice(1, u"Front");
  const GUID g = MakeGuid(1);
  // The leading 4 comes back as the first number of Device_Modify below, which shows that it is
  // carried through the dialog unchanged.
  host().SetIdentity(g, HostIdentity{4, u"10.0.0.1", 6001, u"Front", u"admin", u"stored secret"});
  Select(device);

  // Both start values contradict the expected ones, so a dialog that never opened fails the checks
  // after the command.
  QString shownPassword = QStringLiteral("unset");
  bool addressEnabled = true;
  prompt.onDialog = [&](CDeviceModifyDialog* dialog) {
    shownPassword = dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->text();
    addressEnabled = dialog->Field(CDeviceModifyDialog::IDC_ADDRESS)->isEnabled();
    EXPECT_EQ(dialog->Field(CDeviceModifyDialog::IDC_ALIAS)->text(), QStringLiteral("Front"));
    EXPECT_EQ(dialog->Field(CDeviceModifyDialog::IDC_PORT)->text(), QStringLiteral("6001"));
    dialog->OnOK();  // untouched
    return dialog->result();
  };
  pane->OnCommand(ID_DEVICE_MODIFY);
  EXPECT_TRUE(shownPassword.isEmpty());
  EXPECT_FALSE(addressEnabled);
  const auto identity = host().Of("Device_GetIdentity");
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_TRUE(identity[0].nulls.back());  // no password buffer was even offered
  EXPECT_EQ(identity[0].ints[3], 0);
  const auto modifies = host().Of("Device_Modify");
  ASSERT_EQ(modifies.size(), 1u);
  EXPECT_EQ(modifies[0].ints, (std::vector<long long>{4, 6001}));
  EXPECT_EQ(modifies[0].texts, (std::vector<std::u16string>{u"10.0.0.1", u"Front", u"admin", u""}));  // empty: unchanged
  EXPECT_EQ(host().Count("Viewer_ReplaceTitlePart"), 0u);  // same alias
  // A successful change releases streams twice: first for device panes, with the device also given
  // as the pane identity, then for label panes, where the pane identity is null because the device
  // can sit in more than one label.
  const auto releases = host().Of("Viewer_ReleaseStream");
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].ints, (std::vector<long long>{PANE_TYPE_DEVICE, -1}));
  EXPECT_EQ(releases[0].guids, (std::vector<GUID>{g, g}));
  EXPECT_EQ(releases[1].ints, (std::vector<long long>{PANE_TYPE_LABEL, -1}));
  EXPECT_TRUE(releases[1].nulls[0]);  // no pane identity
  EXPECT_EQ(releases[1].guids[1], g);

  // A new alias and password: the title is replaced, the typed password handed on.
  host().calls.clear();
  // The script changes just the alias and the password; address, port and account keep what the
  // dialog was filled with.
  prompt.onDialog = [&](CDeviceModifyDialog* dialog) {
    dialog->Field(CDeviceModifyDialog::IDC_ALIAS)->setText(QStringLiteral("Gate"));
    dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->setText(QStringLiteral("new"));
    dialog->OnOK();
    return dialog->result();
  };
  pane->OnCommand(ID_DEVICE_MODIFY);
  const auto titles = host().Of("Viewer_ReplaceTitlePart");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].ints, (std::vector<long long>{0, 1}));
  // The new part comes first and the one it replaces second.
  EXPECT_EQ(titles[0].texts, (std::vector<std::u16string>{u"Gate", u"Front"}));
  EXPECT_EQ(host().Of("Device_Modify")[0].texts[3], u"new");
  EXPECT_EQ(host().Count("Viewer_ReleaseStream"), 2u);

  // Refused without a message, and failed with one: nothing follows either.
  for (int result : {-1, -2, -3, -4}) {
    host().calls.clear();
    prompt.messages.clear();
    // The script with the new alias and password is still active, so a title change or a release
    // would show up here if the command went on after a refusal.
    host().modifyResult = result;
    pane->OnCommand(ID_DEVICE_MODIFY);
    EXPECT_EQ(host().Count("Viewer_ReleaseStream"), 0u) << result;
    EXPECT_EQ(host().Count("Viewer_ReplaceTitlePart"), 0u) << result;
    // -1 is the silent refusal; -2, -3 and -4 each bring one message.
    EXPECT_EQ(prompt.messages.size(), result == -1 ? 0u : 1u) << result;
  }
}

TEST_F(PaneCommands, InformationShowsNoPassword) {
  QTreeWidgetItem* device = AddDevice(1, u"Front");
  const GUID g = MakeGuid(1);
  host().SetIdentity(g, HostIdentity{4, u"10.0.0.1", 6001, u"Front", u"admin", u"stored secret"});
  Select(device);
  // The checks sit inside the script and would be skipped without notice if no dialog opened, so
  // the flag is tested afterwards.
  bool ran = false;
  prompt.onDialog = [&](CDeviceModifyDialog* dialog) {
    ran = true;
    EXPECT_EQ(dialog->Mode(), DEVICEDIALOG_MODE_INFORMATION);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device Information"));
    EXPECT_TRUE(dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->text().isEmpty());
    EXPECT_FALSE(dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->isEnabled());
    EXPECT_EQ(dialog->Field(CDeviceModifyDialog::IDC_ACCOUNT)->text(), QStringLiteral("admin"));
    EXPECT_TRUE(dialog->Button(CDeviceModifyDialog::IDC_CANCEL)->isHidden());
    // Even an accepted information dialog must not lead to Device_Modify.
    return QDialog::Accepted;
  };
  pane->OnCommand(ID_DEVICE_INFO);
  EXPECT_TRUE(ran);
  EXPECT_EQ(host().Count("Device_Modify"), 0u);
  // As with modify, the last pointer passed when reading the identity is null, so the password is
  // not fetched at all.
  EXPECT_TRUE(host().Of("Device_GetIdentity")[0].nulls.back());
}

TEST_F(PaneCommands, RemoveOneNeverAsksForRemoveAll) {
  QTreeWidgetItem* device = AddDevice(1, u"Front");
  Select(device);
  pane->OnCommand(ID_DEVICE_REMOVE);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].style, PROMPT_STYLE_QUESTION);
  EXPECT_EQ(prompt.messages[0].caption, QStringLiteral("Remove device"));
  // The question is put together from the explaining text, a blank line and the question proper.
  EXPECT_EQ(prompt.messages[0].text, pane->Texts().Text("Device_Msg_Device_Remove_Readme") + "\n\n" +
                                         pane->Texts().Text("Device_Msg_Device_Remove"));
  auto removes = host().Of("Device_Remove");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].ints, (std::vector<long long>{-1, 6001}));
  EXPECT_EQ(removes[0].texts[0], u"10.0.0.1");
  // The device is named by its GUID as well as by address and port.
  EXPECT_FALSE(removes[0].nulls[0]);
  EXPECT_EQ(host().Count("Device_RemoveAll"), 0u);

  // Answered No: nothing. Failures -5..-2 say so; other answers do not.
  host().calls.clear();
  // The list of answers is used up one by one and an empty list means Yes. The No serves the next
  // command only, and the loop below is confirmed each time.
  prompt.answers = {PROMPT_ANSWER_NO};
  pane->OnCommand(ID_DEVICE_REMOVE);
  EXPECT_EQ(host().Count("Device_Remove"), 0u);
  for (int result : {-5, -4, -3, -2, -1, 0, 3}) {
    prompt.messages.clear();
    host().removeResult = result;
    pane->OnCommand(ID_DEVICE_REMOVE);
    // The confirming question is always one message and a reported failure adds a second: -3 gives
    // 2, while -1 and 3 give 1.
    EXPECT_EQ(prompt.messages.size(), result >= -5 && result <= -2 ? 2u : 1u) << result;
  }

  // A node that is not a device, or a device without address, never reaches the host.
  host().calls.clear();
  Select(tree->DeviceRoot());
  pane->OnCommand(ID_DEVICE_REMOVE);
  // This device has an empty address and port 0, so a removal would have nothing but the GUID to
  // go by.
  const GUID blank = MakeGuid(9);
  op->OnDeviceOperate(OPERATE_ADD, &blank, u"", 0, u"Blank");
  Pump();
  Select(tree->FindDeviceNode(blank, NODETYPE_DEVICE));
  pane->OnCommand(ID_DEVICE_REMOVE);
  // A call with -1, port 0 and no GUID or address would name no single device. The loop rules out
  // that form, and the count after it rules out any call.
  for (const auto& call : host().Of("Device_Remove")) {
    EXPECT_FALSE(call.ints[0] == -1 && (call.nulls[0] || call.texts[0].empty()) && call.ints[1] == 0);
  }
  EXPECT_EQ(host().Count("Device_Remove"), 0u);
}

TEST_F(PaneCommands, RemoveAllUsesItsOwnCallback) {
  AddDevice(1, u"Front");
  Select(tree->DeviceRoot());
  pane->OnCommand(ID_DEVICE_REMOVE_ALL);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].caption, QStringLiteral("Remove all devices"));
  // Just the ending is compared, so the explaining text in front of the blank line may change
  // freely.
  EXPECT_TRUE(prompt.messages[0].text.endsWith(QStringLiteral("\n\nRemove all devices?")));
  EXPECT_EQ(host().Count("Device_RemoveAll"), 1u);
  EXPECT_EQ(host().Count("Device_Remove"), 0u);
  for (int result : {-5, -4, -3, -1, 0}) {
    prompt.messages.clear();
    host().removeAllResult = result;
    pane->OnCommand(ID_DEVICE_REMOVE_ALL);
    // The failures reported here are -5 and -4. Unlike the removal of one device, -3 stays silent.
    EXPECT_EQ(prompt.messages.size(), result == -5 || result == -4 ? 2u : 1u) << result;
  }
  prompt.answers = {PROMPT_ANSWER_NO};
  host().calls.clear();
  pane->OnCommand(ID_DEVICE_REMOVE_ALL);
  EXPECT_EQ(host().Count("Device_RemoveAll"), 0u);
}

// With no values to fill in, a doubled percent sign shrinks to one, and sequences such as %s or %n
// stay as text because there is no argument behind them. A null string comes back empty.
TEST_F(PaneCommands, ReadmeTextsAreNeverFilled) {
  EXPECT_EQ(CArbolinTexts::FillNoValue(QStringLiteral("plain")), QStringLiteral("plain"));
  EXPECT_EQ(CArbolinTexts::FillNoValue(QStringLiteral("100%% sure")), QStringLiteral("100% sure"));
  EXPECT_EQ(CArbolinTexts::FillNoValue(QStringLiteral("%s and %d %n")), QStringLiteral("%s and %d %n"));
  EXPECT_EQ(CArbolinTexts::FillNoValue(QString()), QString());
}

TEST_F(PaneCommands, PlayEntriesFollowTheResolutionMode) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 1, true);
  host().profileCount = 1;
  host().activeProfile = 0;
  struct Case {
    int mode, stream;
    bool autoEnabled, streamEnabled;
    int autoId;
  };
  // Mode 0 enables the automatic entry and mode 1 the stream entries. The automatic id is 1224
  // plus the host's stream, so stream 1 gives 1225, and -1 falls back to 1224.
  for (const Case& c : {Case{0, 1, true, false, 1225}, Case{1, -1, false, true, 1224}, Case{0, -1, true, false, 1224}}) {
    host().resolutionMode = c.mode;
    host().resolutionStream = c.stream;
    QMenu menu;
    // The last argument selects the group of entries: 8 gives the play entries, 9 in the later
    // tests gives the label entries.
    pane->ExecuteDeviceCommand(&menu, NODETYPE_CHANNEL, device->child(0), 8);
    const auto entries = CRecordingPrompt::Read(&menu);
    // One automatic entry comes first, followed by one entry for the single profile.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, c.autoId);
    EXPECT_EQ(entries[0].text, QStringLiteral("Play (Automatic)"));
    EXPECT_EQ(entries[0].enabled, c.autoEnabled);
    EXPECT_EQ(entries[1].id, 1224);
    EXPECT_EQ(entries[1].text, QStringLiteral("Play - Stream 1"));
    EXPECT_EQ(entries[1].enabled, c.streamEnabled);
    // The mark follows the active profile, which is 0 here, and does not depend on whether the
    // entry is enabled.
    EXPECT_TRUE(entries[1].checked);
  }
  EXPECT_EQ(host().Of("StreamResolution_Get").back().ints[0], 0);  // the channel asked about

  // No profiles: no entries at all.
  host().profileCount = 0;
  QMenu none;
  pane->ExecuteDeviceCommand(&none, NODETYPE_DEVICE, device, 8);
  EXPECT_TRUE(none.actions().isEmpty());
}

TEST_F(PaneCommands, NoPlayEntryBeyondItsRange) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 1, true);
  // More profiles than there are play ids, so the stream entries must stop at 20.
  host().profileCount = 25;
  host().resolutionMode = 0;
  for (int stream : {19, 20, 22}) {
    host().resolutionStream = stream;
    QMenu menu;
    pane->ExecuteDeviceCommand(&menu, NODETYPE_DEVICE, device, 8);
    const auto entries = CRecordingPrompt::Read(&menu);
    const bool automatic = stream <= 19;
    // 20 stream entries plus the automatic one make 21. From stream 20 on the automatic id would
    // be 1224 + 20 = 1244, beyond the play range, so that entry is left out and 20 remain.
    ASSERT_EQ(entries.size(), automatic ? 21u : 20u) << stream;
    for (const auto& e : entries) {
      EXPECT_GE(e.id, ID_PLAY_STREAM_FIRST);
      EXPECT_LE(e.id, ID_PLAY_STREAM_LAST);
      EXPECT_NE(e.id, ID_LABEL_CREATE_ADD);
    }
    if (automatic) {
      // 1224 + 19 = 1243, the highest stream that still gets an automatic entry.
      EXPECT_EQ(entries[0].id, 1243);
    }
  }
}

TEST_F(PaneCommands, PlayOpensADevicePaneThroughTheHost) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 3, true);
  Select(device->child(2));
  // The stream index is the distance from the first play id: 1226 - 1224 = 2. It happens to equal
  // the selected channel, which travels separately.
  pane->OnCommand(1226);
  const auto checks = host().Of("Viewer_CanOpen");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ints[0], PANE_TYPE_DEVICE);
  EXPECT_EQ(checks[0].ints[1], 0);    // status valid
  EXPECT_EQ(checks[0].ints[2], 300);  // message room
  const COleDateTime zero = COleDateTime::FromUnixTime(0);
  // The record holds whole numbers, so the date is scaled by a million in the same way before
  // comparing.
  EXPECT_EQ(checks[0].ints[3], static_cast<long long>(zero.m_dt * 1e6));
  const auto opens = host().Of("Viewer_Open");
  ASSERT_EQ(opens.size(), 1u);
  // The last two numbers are the count of requests, 1, and the selected channel, 2.
  EXPECT_EQ(opens[0].ints, (std::vector<long long>{PANE_TYPE_DEVICE, 0, PANE_KIND_FIXED, 1, 2}));
  EXPECT_EQ(opens[0].guids[0], MakeGuid(1));
  EXPECT_EQ(opens[0].texts, (std::vector<std::u16string>{u"Devices", u""}));
  ASSERT_EQ(host().openRequests.size(), 1u);
  const CStreamRequestData& r = host().openRequests[0];
  // In a device pane the request carries address and port but no GUID and channel -1; device and
  // channel are given to Viewer_Open itself.
  EXPECT_EQ(r.device, GUID_NULL);
  EXPECT_EQ(std::u16string(r.name), u"10.0.0.1");
  EXPECT_EQ(r.port, 6001);
  EXPECT_EQ(r.channel, -1);
  EXPECT_EQ(r.streamIndex, 2);

  // Refused: the host's message, no open. Failed: the failure text.
  host().calls.clear();
  host().canOpen = false;
  // The host's wording is shown as it is, with the information style and not as a failure.
  host().canOpenMessage = u"At most 4 device panes can be open.";
  pane->OnCommand(1224);
  EXPECT_EQ(host().Count("Viewer_Open"), 0u);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, QStringLiteral("At most 4 device panes can be open."));
  EXPECT_EQ(prompt.messages[0].style, PROMPT_STYLE_INFORMATION);
  host().canOpen = true;
  for (int result : {1, 3, 5, 6, 0}) {
    prompt.messages.clear();
    host().openResult = result;
    pane->OnCommand(1224);
    // Open results 1 to 5 are failures with a message, so 5 shows one while 6 and 0 show none.
    EXPECT_EQ(prompt.messages.size(), result >= 1 && result <= 5 ? 1u : 0u) << result;
  }
}

TEST_F(PaneCommands, LabelPlaysOneRequestPerPosition) {
  AddDevice(1, u"Front", 6, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  // Positions 0 and 5 hold channels 2 and 4. Position and channel differ on purpose, so that
  // mixing them up would be noticed.
  AddLabelChannel(label, 0, 1, 2, u"Front", u"Cam 3");
  AddLabelChannel(label, 5, 1, 4, u"Front", u"Cam 5");
  Select(label->child(1));
  pane->OnCommand(ID_LABEL_PLAY_STREAM);
  const auto opens = host().Of("Viewer_Open");
  ASSERT_EQ(opens.size(), 1u);
  // All 32 positions are sent, and the 5 is the position of the selected channel, not its row in
  // the tree, which is 1.
  EXPECT_EQ(opens[0].ints, (std::vector<long long>{PANE_TYPE_LABEL, 0, PANE_KIND_FIXED, 32, 5}));
  EXPECT_EQ(opens[0].guids[0], MakeGuid(1001));
  EXPECT_EQ(opens[0].texts, (std::vector<std::u16string>{u"Labels", u"Yard"}));
  // The size is checked before the loop indexes the list.
  ASSERT_EQ(host().openRequests.size(), 32u);
  int empty = 0;
  for (int p = 0; p < 32; ++p) {
    const CStreamRequestData& r = host().openRequests[static_cast<size_t>(p)];
    EXPECT_EQ(r.streamIndex, -1);
    if (p == 0 || p == 5) {
      EXPECT_EQ(r.device, MakeGuid(1));
      EXPECT_EQ(std::u16string(r.name), u"10.0.0.1");
      EXPECT_EQ(r.port, 6001);
      EXPECT_EQ(r.channel, p == 0 ? 2 : 4);
    } else {
      // A free position still gets a request with blank fields, so the index in the list stays
      // equal to the position.
      EXPECT_EQ(r.device, GUID_NULL);
      EXPECT_EQ(r.name[0], 0);
      EXPECT_EQ(r.port, 0);
      EXPECT_EQ(r.channel, -1);
      ++empty;
    }
  }
  // 32 positions less the two that are filled.
  EXPECT_EQ(empty, 30);
  // The label itself plays with position -1.
  Select(label);
  pane->OnCommand(ID_LABEL_PLAY_STREAM);
  EXPECT_EQ(host().Of("Viewer_Open").back().ints[4], -1);
}

TEST_F(PaneCommands, LabelSubmenuGreysFullLabels) {
  QTreeWidgetItem* two = AddDevice(1, u"Two", 2, true);
  QTreeWidgetItem* one = AddDevice(2, u"One", 1, true);
  QTreeWidgetItem* full = AddLabel(1, u"Full");
  QTreeWidgetItem* almost = AddLabel(2, u"Almost");
  // The channels belong to device 3, which is not in the tree, so neither device tested below is
  // already part of these labels.
  for (int p = 0; p < 32; ++p) AddLabelChannel(full, p, 3, p, u"X", u"c");
  for (int p = 0; p < 31; ++p) AddLabelChannel(almost, p, 3, p, u"X", u"c");

  // The menu is gone when this returns and the entries are what Read handed back. The pane,
  // however, keeps the label list of the last menu built, and the checks further down rely on
  // that.
  const auto entriesOf = [&](QTreeWidgetItem* item) {
    QMenu menu;
    pane->ExecuteDeviceCommand(&menu, CDeviceTreeCtrl::NodeTypeOf(item), item, 9);
    return CRecordingPrompt::Read(&menu);
  };
  struct Case {
    QTreeWidgetItem* item;
    bool fullEnabled, almostEnabled;
  };
  const Case cases[] = {
      {two, false, false},          // 31 + 2 > 32
      {one, false, true},           // 31 + 1 fits
      {two->child(0), false, true}, // a channel: greyed only when full
  };
  for (const Case& c : cases) {
    const auto entries = entriesOf(c.item);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, ID_LABEL_CREATE_ADD);
    EXPECT_EQ(entries[0].text, QStringLiteral("Create a label and add ..."));
    EXPECT_TRUE(entries[0].enabled);  // 2 labels of 128
    const MenuEntry* add = FindEntryByText(entries, QStringLiteral("Add to label"));
    // The pointer leads into entries, so entries has to stay alive while add is used.
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->sub.size(), 2u);
    EXPECT_EQ(add->sub[0].text, QStringLiteral("Full"));
    EXPECT_EQ(add->sub[0].id, ID_ADD_TO_LABEL_FIRST);
    EXPECT_EQ(add->sub[0].enabled, c.fullEnabled) << c.item->text(0).toStdString();
    EXPECT_EQ(add->sub[1].id, ID_ADD_TO_LABEL_FIRST + 1);
    EXPECT_EQ(add->sub[1].enabled, c.almostEnabled) << c.item->text(0).toStdString();
  }
  // The entries carry the presentation flags: 7 for a device, 0x60001 for a channel.
  entriesOf(two);
  EXPECT_EQ(pane->AddToLabelList()[1].Presentation, 7);
  entriesOf(two->child(1));
  EXPECT_EQ(pane->AddToLabelList()[1].Presentation, 0x60001);
  host().calls.clear();
  pane->OnCommand(ID_ADD_TO_LABEL_FIRST + 1);
  // The command uses the list up, so another one needs a freshly built menu.
  EXPECT_TRUE(pane->AddToLabelList().empty());
  const auto adds = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(adds.size(), 1u);
  // -1 stands where a removal names its position, so no particular position is asked for. The 1
  // after it is the channel, and the last number is the flag value from the list.
  EXPECT_EQ(adds[0].ints, (std::vector<long long>{OPERATE_CHANNEL_ADD, -1, 1, 2, 0x60001}));

  // No more labels may be made: create-and-add greyed.
  host().labelMaxCount = 2;
  // Two labels exist and two are allowed, so a third cannot be made.
  EXPECT_FALSE(entriesOf(one)[0].enabled);
  // An index outside the list only empties it.
  entriesOf(one);
  host().calls.clear();
  // The list holds two labels, so index 7 has no entry behind it.
  pane->OnCommand(ID_ADD_TO_LABEL_FIRST + 7);
  EXPECT_TRUE(pane->AddToLabelList().empty());
  EXPECT_EQ(host().Count("LabelChannel_RequestEx"), 0u);
}

TEST_F(PaneCommands, OwningLabelEntriesGoToAndRemove) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  // Channel 1 of the device sits at position 3, which makes Yard the one label that holds it.
  AddLabelChannel(label, 3, 1, 1, u"Front", u"Cam 2");
  QMenu menu;
  pane->ExecuteDeviceCommand(&menu, NODETYPE_CHANNEL, device->child(1), 9);
  ASSERT_EQ(pane->HoldingLabelList().size(), 1u);
  pane->OnCommand(ID_GOTO_LABEL_FIRST);
  // The jump goes to the channel's node inside the label, not to the label itself.
  EXPECT_EQ(tree->currentItem(), label->child(0));
  EXPECT_TRUE(pane->HoldingLabelList().empty());

  // The previous command emptied the list, so the menu is built again before the next id means
  // anything.
  pane->ExecuteDeviceCommand(&menu, NODETYPE_CHANNEL, device->child(1), 9);
  pane->OnCommand(ID_REMOVE_FROM_LABEL_FIRST);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].caption, QStringLiteral("Remove channel"));
  const auto removes = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(removes.size(), 1u);
  // Position 3 and channel 1 are taken from the place where the label holds the channel.
  EXPECT_EQ(removes[0].ints, (std::vector<long long>{OPERATE_CHANNEL_DELETE, 3, 1, 2, 0}));
  // The label comes first, then the device.
  EXPECT_EQ(removes[0].guids, (std::vector<GUID>{MakeGuid(1001), MakeGuid(1)}));
}

TEST_F(PaneCommands, SwapTargetsFromTheToolbar) {
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 4, 1, 0, u"Front", u"Cam 1");
  Select(label->child(0));
  // The answer has to be set beforehand, because the popup opens and is answered within OnCommand.
  prompt.menuAnswer = ID_SWAP_CHANNEL_FIRST + 9;  // the tenth target: position 10 (index 9 skips 4)
  pane->OnCommand(ID_LABEL_SWAP_CHANNEL);
  ASSERT_EQ(prompt.menus.size(), 1u);
  const auto& entries = prompt.menus[0];
  // The channel's own position 4 is no target, so 31 of the 32 remain.
  ASSERT_EQ(entries.size(), 31u);  // directly in the popup
  EXPECT_EQ(entries[0].text, QStringLiteral("Channel 1"));
  EXPECT_EQ(entries[0].id, ID_SWAP_CHANNEL_FIRST);
  // Index 4 is the first one after the gap: it means position 5, and the text counts from one,
  // hence 6.
  EXPECT_EQ(entries[4].text, QStringLiteral("Channel 6"));
  EXPECT_EQ(entries[30].id, ID_SWAP_CHANNEL_FIRST + 30);
  const auto moves = host().Of("LabelChannel_Move");
  ASSERT_EQ(moves.size(), 1u);
  // The move goes from position 4, the first number, to position 10, the last.
  EXPECT_EQ(moves[0].ints, (std::vector<long long>{4, 0, 10}));
  EXPECT_TRUE(pane->SwapList().empty());

  // One target or none: a single greyed entry.
  host().supportMaximum = 1;  // the one target, position 0
  pane->OnCommand(ID_LABEL_SWAP_CHANNEL);
  // Menus pile up in the prompt, so the newest one is at the back.
  ASSERT_EQ(prompt.menus.back().size(), 1u);
  EXPECT_FALSE(prompt.menus.back()[0].enabled);
  EXPECT_EQ(prompt.menus.back()[0].text, QStringLiteral("Swap with position"));
}

TEST_F(PaneCommands, LabelCommandsAskFirst) {
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 2, 1, 3, u"Front", u"Cam 4");
  const GUID l = MakeGuid(1001);

  Select(tree->LabelRoot());
  pane->OnCommand(ID_LABEL_CREATE);
  ASSERT_EQ(host().Count("Label_Request"), 1u);
  EXPECT_EQ(host().Of("Label_Request")[0].ints[0], OPERATE_ADD);
  // Creating a label destroys nothing and goes to the host without a question.
  EXPECT_TRUE(prompt.messages.empty());

  struct Case {
    QTreeWidgetItem* item;
    int command;
    QString caption;
    std::string request;
    long long op;
  };
  const Case cases[] = {
      {label, ID_LABEL_DELETE, "Delete label", "Label_Request", OPERATE_DELETE},
      {label, ID_LABEL_DELETE_ALL, "Delete all labels", "Label_Request", OPERATE_DELETE_ALL},
      {label->child(0), ID_LABEL_CHANNEL_DELETE, "Remove channel", "LabelChannel_RequestEx", OPERATE_CHANNEL_DELETE},
      {label, ID_LABEL_CHANNEL_DELETE_ALL, "Remove all channels", "LabelChannel_RequestEx",
       OPERATE_CHANNEL_DELETE_ALL},
  };
  for (const Case& c : cases) {
    // A confirmed deletion is merely recorded by the host here and does not change the tree, so
    // label and its child stay usable in the following cases.
    Select(c.item);
    host().calls.clear();
    prompt.messages.clear();
    // One No for the first command; the second finds the list empty and is confirmed. That makes
    // two messages but a single request.
    prompt.answers = {PROMPT_ANSWER_NO};
    pane->OnCommand(c.command);
    EXPECT_EQ(host().Count(c.request), 0u) << c.command;
    pane->OnCommand(c.command);
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[1].caption, c.caption);
    const auto requests = host().Of(c.request);
    ASSERT_EQ(requests.size(), 1u) << c.command;
    EXPECT_EQ(requests[0].ints[0], c.op);
  }
  Select(label->child(0));
  host().calls.clear();
  pane->OnCommand(ID_LABEL_CHANNEL_DELETE);
  const auto one = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(one.size(), 1u);
  // Position 2 and channel 3 of the selected node, followed by the same closing numbers as in the
  // removal through the device menu.
  EXPECT_EQ(one[0].ints, (std::vector<long long>{OPERATE_CHANNEL_DELETE, 2, 3, 2, 0}));
  EXPECT_EQ(one[0].guids, (std::vector<GUID>{l, MakeGuid(1)}));
  // Messages were not cleared after the loop, so the question just asked is the last one.
  EXPECT_EQ(prompt.messages.back().text, QStringLiteral("Remove the channel from its label?"));
  EXPECT_TRUE(prompt.messages[0].text.isEmpty() == false);
}

}  // namespace

namespace {

TEST_F(PaneCommands, ToolbarPopupsCarryThePlayAndLabelEntries) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  AddLabel(1, u"Yard");
  host().profileCount = 2;
  host().resolutionMode = 1;
  Select(device);
  prompt.menuAnswer = ID_PLAY_STREAM_FIRST + 1;
  pane->OnCommand(ID_DEVICE_PLAY_STREAM);
  ASSERT_EQ(prompt.menus.size(), 1u);
  // The automatic entry and the first stream share id 1224 because the host names no other stream;
  // the two profiles take 1224 and 1225.
  EXPECT_EQ(Ids(prompt.menus[0]), (std::vector<int>{1224, 1224, 1225}));
  ASSERT_EQ(host().Count("Viewer_Open"), 1u);
  // The chosen id is run as a command once the popup closes: 1225 - 1224 gives stream 1.
  EXPECT_EQ(host().openRequests[0].streamIndex, 1);
  EXPECT_EQ(host().Of("Viewer_Open")[0].ints[4], -1);  // a whole device

  prompt.menuAnswer = ID_ADD_TO_LABEL_FIRST;
  host().calls.clear();
  pane->OnCommand(ID_DEVICE_LABEL_OPERATE);
  ASSERT_EQ(prompt.menus.size(), 2u);
  EXPECT_EQ(prompt.menus[1][0].id, ID_LABEL_CREATE_ADD);
  EXPECT_EQ(host().Count("LabelChannel_RequestEx"), 2u);  // both channels to Yard
  // Both requests come from the entry for the whole device, so they carry its flag value 7 and not
  // that of a single channel.
  EXPECT_EQ(host().Of("LabelChannel_RequestEx")[1].ints.back(), 7);

  // Other ids of the toolbar ranges only give the focus.
  host().calls.clear();
  for (int id : {32791, 32799, 32811, 32821, 32909}) EXPECT_TRUE(pane->OnCommand(id));
  EXPECT_TRUE(host().calls.empty());
  // An id outside the known ranges is reported as not handled, while the ids around it return true
  // even if they do nothing.
  EXPECT_FALSE(pane->OnCommand(99999));
  EXPECT_TRUE(pane->OnCommand(1250));  // 1245..1263: nothing
  EXPECT_TRUE(host().calls.empty());
}

}  // namespace
