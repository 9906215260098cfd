/*
 * Checks the tree control: how reports about devices, channels, labels and label channels change
 * its nodes, and which requests it sends to the host. Reports enter through the op interface or
 * the fixture's Add helpers, and Pump() has to run before the tree shows them. Requests go the
 * other way and are read from the host's recorded calls. The two directions are kept apart: a
 * rename, for example, shows in the tree only when the host reports it back. Devices and labels
 * are found by GUID, label channels by label, device, channel and position together. Positions
 * count from zero in the data and from one in the texts.
 */
#include <QLineEdit>
#include <QTest>

#include "PaneFixture.h"

namespace {

using DeviceTree = PaneTest;


TEST_F(DeviceTree, RootsAreBoldWithTheirTextsAndImages) {
  ASSERT_NE(tree->DeviceRoot(), nullptr);
  ASSERT_NE(tree->LabelRoot(), nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->DeviceRoot()->text(0), QStringLiteral("Devices"));
  EXPECT_EQ(tree->LabelRoot()->text(0), QStringLiteral("Labels"));
  EXPECT_TRUE(tree->DeviceRoot()->font(0).bold());
  EXPECT_TRUE(tree->LabelRoot()->font(0).bold());
  EXPECT_EQ(CDeviceTreeCtrl::NodeTypeOf(tree->DeviceRoot()), NODETYPE_DEVICE_ROOT);
  EXPECT_EQ(CDeviceTreeCtrl::NodeTypeOf(tree->LabelRoot()), NODETYPE_LABEL_ROOT);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(tree->DeviceRoot()), TREEIMAGE_RECORDER);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(tree->LabelRoot()), TREEIMAGE_FOLDER);
  for (int i = 0; i < TREEIMAGE_COUNT; ++i) EXPECT_EQ(Arbolin_NodeImage(i).size(), QSize(16, 16)) << i;
  // An index without a picture gives a null image.
  EXPECT_TRUE(Arbolin_NodeImage(7).isNull());
}

TEST_F(DeviceTree, DeviceAddShowsAddressAndModifyKeepsAddressAndPort) {
  // The alias is empty, so the node has to fall back on the address for its text.
  QTreeWidgetItem* device = AddDevice(1, u"");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->text(0), QStringLiteral("10.0.0.1"));
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(device), TREEIMAGE_RED_CROSS);
  // This pointer is read again after the modify reports, which works because they change the
  // node's data in place. It must not be used after the delete further down.
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(device);
  EXPECT_EQ(d->IsConnected, 0);
  EXPECT_EQ(d->DeviceID, -1);
  EXPECT_EQ(d->Port, 6001);
  EXPECT_TRUE(tree->DeviceRoot()->isExpanded());

  const GUID g = MakeGuid(1);
  op->OnDeviceOperate(OPERATE_MODIFY, &g, u"192.168.9.9", 80, u"Gate");
  Pump();
  EXPECT_EQ(device->text(0), QStringLiteral("Gate"));
  EXPECT_EQ(d->Alias, QStringLiteral("Gate"));
  EXPECT_EQ(d->Address, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(d->Port, 6001);

  op->OnDeviceOperate(OPERATE_MODIFY, &g, u"10.0.0.1", 6001, u"");  // empty alias: the address
  Pump();
  EXPECT_EQ(device->text(0), QStringLiteral("10.0.0.1"));

  // A second device shows that the delete takes one node, and leaves something for delete-all to
  // remove.
  AddDevice(2, u"Two");
  // The GUID is enough to find the node; the other arguments are empty.
  op->OnDeviceOperate(OPERATE_DELETE, &g, nullptr, 0, nullptr);
  Pump();
  EXPECT_EQ(tree->FindDeviceNode(g), nullptr);
  EXPECT_EQ(tree->DeviceRoot()->childCount(), 1);
  op->OnDeviceOperate(OPERATE_DELETE_ALL, nullptr, nullptr, 0, nullptr);
  Pump();
  EXPECT_EQ(tree->DeviceRoot()->childCount(), 0);
}

TEST_F(DeviceTree, ChannelsComeWithTheConnectionAndGoWithIt) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 3, true);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(device), TREEIMAGE_GREEN_TICK);
  // Channel nodes stand in the order of their index, so child(1) below is channel 1.
  EXPECT_EQ(ChildTexts(device), (std::vector<QString>{"Cam 1", "Cam 2", "Cam 3"}));
  const CDeviceTreeCtrl_NodeData* c = CDeviceTreeCtrl::NodeData(device->child(1));
  EXPECT_EQ(c->NodeType, NODETYPE_CHANNEL);
  EXPECT_EQ(c->IsConnected, 1);
  EXPECT_EQ(c->ChannelID, 1);
  // A channel node carries its own copy of the device's address and port.
  EXPECT_EQ(c->Address, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(c->Port, 6001);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(device->child(1)), TREEIMAGE_CAMERA);

  // A channel report for a device the tree does not know changes nothing.
  const GUID unknown = MakeGuid(77);
  // The tree must not create a device from a channel report.
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &unknown, u"x", 1, u"x", 0, u"Lost");
  Pump();
  EXPECT_EQ(tree->FindDeviceNode(unknown), nullptr);

  const GUID g = MakeGuid(1);
  // A modify report without a name means that this one channel is gone, so index 1 takes out "Cam
  // 2" alone.
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_MODIFY, &g, u"10.0.0.1", 6001, u"Front", 1, nullptr);
  Pump();
  EXPECT_EQ(ChildTexts(device), (std::vector<QString>{"Cam 1", "Cam 3"}));
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &g, u"10.0.0.1", 6001, u"Front", 2, nullptr);
  Pump();
  EXPECT_EQ(device->childCount(), 0);  // every channel, whatever index the record names
}

TEST_F(DeviceTree, DisconnectRemovesChannelsAndKeepsLabelChannelsWithTheirText) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  // Label channels refer to their device by GUID and are not children of it, so they can outlive
  // its channel nodes.
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");
  AddLabelChannel(label, 1, 1, 1, u"Front", u"Cam 2");
  ASSERT_EQ(label->childCount(), 2);
  EXPECT_EQ(label->child(0)->text(0), QStringLiteral("[01] Front (Cam 1)"));
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(0)), TREEIMAGE_GREEN_TICK);  // its device is connected

  const GUID g = MakeGuid(1);
  // One report does all of the following: the channel nodes go, the picture changes and the stored
  // flag is cleared.
  op->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &g, u"10.0.0.1", 6001, u"Front");
  Pump();
  EXPECT_EQ(device->childCount(), 0);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(device), TREEIMAGE_RED_CROSS);
  EXPECT_EQ(CDeviceTreeCtrl::NodeData(device)->IsConnected, 0);
  // The names can no longer be read from the device at this point, so the texts have to be left as
  // they were.
  EXPECT_EQ(ChildTexts(label), (std::vector<QString>{"[01] Front (Cam 1)", "[02] Front (Cam 2)"}));
}

TEST_F(DeviceTree, ChannelDeleteMarksLabelChannelsAbsentAndAddMarksThemPresent) {
  AddDevice(1, u"Front", 2, true);
  // The second device is the control: its channel has the same index and the same name as one on
  // the first device, and differs just in the GUID.
  AddDevice(2, u"Back", 1, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");
  AddLabelChannel(label, 1, 1, 1, u"Front", u"Cam 2");
  AddLabelChannel(label, 2, 2, 0, u"Back", u"Cam 1");
  const GUID g = MakeGuid(1);

  // One channel gone: only its label channels.
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_MODIFY, &g, u"10.0.0.1", 6001, u"Front", 1, nullptr);
  Pump();
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(0)), TREEIMAGE_GREEN_TICK);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(1)), TREEIMAGE_RED_CROSS);
  // All channels of the device gone: all its label channels, texts kept, others untouched.
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &g, u"10.0.0.1", 6001, u"Front", -1, nullptr);
  Pump();
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(0)), TREEIMAGE_RED_CROSS);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(2)), TREEIMAGE_GREEN_TICK);
  // Just the pictures tell that a channel is absent.
  EXPECT_EQ(ChildTexts(label), (std::vector<QString>{"[01] Front (Cam 1)", "[02] Front (Cam 2)", "[03] Back (Cam 1)"}));

  // The channel comes back renamed: present again, new text, and the shown name is stored.
  host().calls.clear();
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &g, u"10.0.0.1", 6001, u"Front Door", 1, u"Porch");
  Pump();
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(1)), TREEIMAGE_GREEN_TICK);
  // Position 0 shows channel 0 of the same device, which has not come back, so it stays absent.
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(label->child(0)), TREEIMAGE_RED_CROSS);
  EXPECT_EQ(label->child(1)->text(0), QStringLiteral("[02] Front Door (Porch)"));
  const auto stores = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(stores.size(), 1u);
  // Position 1 and channel 1: the request names the label channel that was brought up to date, and
  // no other.
  EXPECT_EQ(stores[0].ints, (std::vector<long long>{OPERATE_CHANNEL_MODIFY, 1, 1, 2, 0}));
  EXPECT_EQ(stores[0].guids, (std::vector<GUID>{MakeGuid(1001), g}));
  // The name is stored without its "[02] " prefix. The position can change later and is put in
  // front again when the text is built.
  EXPECT_EQ(stores[0].texts, (std::vector<std::u16string>{u"Front Door (Porch)"}));
}

TEST_F(DeviceTree, LabelChannelTextTable) {
  // The stored name is an input of its own, since it counts only in one of the combinations below.
  struct Case {
    int position;
    QString alias, channelName;
    int channel;
    QString stored, text;
  };
  // A channel name wins, and the stored name is then ignored. Without one the stored name is shown
  // alone, and without either the text is built from the channel number. An empty alias becomes
  // "Unknown". Both numbers are shown one higher: position 4 with channel 3 gives "[05] Unknown
  // (Channel 4)".
  const Case cases[] = {
      {2, "Front", "Gate", 0, "", "[03] Front (Gate)"},
      {4, "", "", 3, "", "[05] Unknown (Channel 4)"},
      {0, "Front", "", 1, "Kept name", "[01] Kept name"},
      {0, "Front", "", 1, "", "[01] Front (Channel 2)"},
      {9, "", "Cam", 0, "ignored", "[10] Unknown (Cam)"},
      {31, "Back", "Gate", 7, "", "[32] Back (Gate)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree->FormatLabelChannelText(c.position, c.alias, c.channelName, c.channel, c.stored), c.text)
        << c.text.toStdString();
  }
}

// In a printf-style call %s would read a pointer and %n would write through one, while a single
// integer is all that is passed here.
TEST_F(DeviceTree, ChannelIdTextIsNeverAFormat) {
  // A language text with the wrong placeholders falls back to the built-in text, never reads
  // a value that was not passed.
  CVerbaloManager bad;
  const char xml[] = R"(<LANGUAGE><TEXT key="CHANNEL_ID">Channel %s %n %d</TEXT></LANGUAGE>)";
  // The length leaves out the terminating zero of the literal. A result of zero would mean that
  // the text was not read.
  ASSERT_NE(bad.OpenXmlBuffer(xml, sizeof(xml) - 1), 0);
  // The template in the file does not fit the one integer, so the built-in "Channel %d" is used
  // with 3.
  EXPECT_EQ(bad.ReadFormattedText("CHANNEL_ID", VERBALO_FLAG_TEMPLATE, LANGUAGE_LOCALIZED_DEFAULT, "Channel %d", {3}),
            "Channel 3");
}

TEST_F(DeviceTree, PositionPrefixStripping) {
  // The cut runs from the first "[" to the end of the first "] ", provided they come in that
  // order. In "x [12] y" this removes "[12] " from the middle and leaves "x y".
  const std::pair<QString, QString> cases[] = {
      {"[03] Front (Gate)", "Front (Gate)"},
      {"Front", "Front"},
      {"a] [b", "a] [b"},         // the first "[" comes after the first "] "
      {"x [12] y", "x y"},
      {"[1]x", "[1]x"},            // no "] "
      {"", ""},
      {"[01] [02] z", "[02] z"},  // only the first prefix
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CDeviceTreeCtrl::StripPositionPrefix(in), out) << in.toStdString();
}

TEST_F(DeviceTree, LabelChannelsSortByPositionAndEqualPositionsKeepTheirOrder) {
  // The comparison works on plain data, so no tree nodes are needed for these cases.
  CDeviceTreeCtrl_NodeData a, b, label;
  a.NodeType = b.NodeType = NODETYPE_LABEL_CHANNEL;
  label.NodeType = NODETYPE_LABEL;
  struct Case {
    int first, second, answer;
  };
  // The answer is the sign a sort expects: negative when the first one belongs in front, zero when
  // neither does.
  for (const Case& c : {Case{1, 2, -1}, Case{2, 1, 1}, Case{3, 3, 0}, Case{0, 0, 0}}) {
    a.SequenceID = c.first;
    b.SequenceID = c.second;
    EXPECT_EQ(CDeviceTreeCtrl::CompareLabelChannels(&a, &b), c.answer);
  }
  a.SequenceID = b.SequenceID = 5;
  // Equal positions must give the same answer both ways round, otherwise the sorted order would
  // depend on how the sort happens to pair them.
  EXPECT_EQ(CDeviceTreeCtrl::CompareLabelChannels(&a, &b), CDeviceTreeCtrl::CompareLabelChannels(&b, &a));
  // A node of another type, or none at all, has no position to compare and counts as equal.
  EXPECT_EQ(CDeviceTreeCtrl::CompareLabelChannels(&a, &label), 0);
  EXPECT_EQ(CDeviceTreeCtrl::CompareLabelChannels(nullptr, &a), 0);

  QTreeWidgetItem* node = AddLabel(1, u"Yard");
  // The positions arrive as 5, 2, 5, 0, 5. The three at 5 have to end up in the order they came:
  // first, second, third.
  AddLabelChannel(node, 5, 1, 0, u"A", u"first");
  AddLabelChannel(node, 2, 1, 1, u"B", u"c");
  AddLabelChannel(node, 5, 1, 2, u"C", u"second");
  AddLabelChannel(node, 0, 1, 3, u"D", u"c");
  AddLabelChannel(node, 5, 1, 4, u"E", u"third");
  EXPECT_EQ(ChildTexts(node), (std::vector<QString>{"[01] D (c)", "[03] B (c)", "[06] A (first)", "[06] C (second)",
                                               "[06] E (third)"}));
  // A label-channel report for an unknown label adds nothing.
  const GUID unknown = MakeGuid(555), dev = MakeGuid(1);
  // The report is otherwise complete, so the unknown label is the reason that nothing is added.
  op->OnLabelChannelOperate(OPERATE_CHANNEL_ADD, &unknown, 1, &dev, 0, 1, u"a", 1, u"a", 0, u"c", u"", -1, 0, 0);
  Pump();
  EXPECT_EQ(tree->FindLabelNode(unknown), nullptr);
}

TEST_F(DeviceTree, LabelChannelMoveAndDelete) {
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Gate");
  AddLabelChannel(label, 1, 1, 1, u"Front", u"Door");
  AddLabelChannel(label, 2, 2, 0, u"Back", u"Yard");
  const GUID l = MakeGuid(1001), d1 = MakeGuid(1), d2 = MakeGuid(2);

  // The fifth argument is the position held now, 0, and the 7 near the end is the new one. The
  // node is found by the old position, then renumbered and sorted again.
  op->OnLabelChannelOperate(OPERATE_CHANNEL_MODIFY, &l, 1, &d1, 0, 1, u"10.0.0.1", 6001, u"Front", 0, u"Gate", u"",
                            7, 2, 0);
  Pump();
  EXPECT_EQ(ChildTexts(label), (std::vector<QString>{"[02] Front (Door)", "[03] Back (Yard)", "[08] Front (Gate)"}));
  // The moved channel was the first child and is now the last, and its data follows its text.
  EXPECT_EQ(tree->GetItemSequenceID(label->child(2)), 7);

  // A move without a label changes nothing.
  op->OnLabelChannelOperate(OPERATE_CHANNEL_MODIFY, nullptr, 1, &d1, 7, 1, u"", 0, u"", 0, u"", u"", 3, 2, 0);
  Pump();
  EXPECT_EQ(tree->GetItemSequenceID(label->child(2)), 7);

  // Label, device, position 2 and channel 0 fit the "Back" entry. A new position of -1 means that
  // there is none.
  op->OnLabelChannelOperate(OPERATE_CHANNEL_DELETE, &l, 1, &d2, 2, 2, u"", 0, u"", 0, nullptr, nullptr, -1, 2, 0);
  Pump();
  EXPECT_EQ(ChildTexts(label), (std::vector<QString>{"[02] Front (Door)", "[08] Front (Gate)"}));
  // The wrong position deletes nothing.
  op->OnLabelChannelOperate(OPERATE_CHANNEL_DELETE, &l, 1, &d1, 3, 1, u"", 0, u"", 1, nullptr, nullptr, -1, 2, 0);
  Pump();
  // Channel 1 of this device is at position 1 while the report said 3, so no node fits.
  EXPECT_EQ(label->childCount(), 2);
  op->OnLabelChannelOperate(OPERATE_CHANNEL_DELETE_ALL, &l, 1, nullptr, -1, -1, nullptr, 0, nullptr, -1, nullptr,
                            nullptr, -1, 2, 0);
  Pump();
  EXPECT_EQ(label->childCount(), 0);
  // Deleting all the channels of a label leaves the label itself in place.
  ASSERT_NE(tree->FindLabelNode(l), nullptr);
}

TEST_F(DeviceTree, LabelsAddRenameAndDelete) {
  QTreeWidgetItem* yard = AddLabel(1, u"Yard");
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(yard), TREEIMAGE_FOLDER);
  EXPECT_EQ(tree->EditingItem(), nullptr);  // someone else's label: not edited

  // The mark in the last argument is the one difference from the label above, and it alone decides
  // about selection and rename.
  QTreeWidgetItem* mine = AddLabel(2, u"New label", DEVICETREE_REQUEST_MARK);
  EXPECT_EQ(tree->currentItem(), mine);
  EXPECT_EQ(tree->EditingItem(), mine);  // our own request: selected and in rename
  // Ends the rename and takes the focus back, so that no open editor is in the way of the reports
  // that follow.
  tree->closePersistentEditor(mine);
  tree->setFocus();
  Pump();

  const GUID g = MakeGuid(1001);
  // The name is kept both as the node's text and in its data, and the two have to change together.
  op->OnLabelOperate(OPERATE_MODIFY, &g, 1, u"Garden", 0);
  Pump();
  EXPECT_EQ(yard->text(0), QStringLiteral("Garden"));
  EXPECT_EQ(CDeviceTreeCtrl::NodeData(yard)->LabelAlias, QStringLiteral("Garden"));
  op->OnLabelOperate(OPERATE_DELETE, &g, 1, nullptr, 0);
  Pump();
  EXPECT_EQ(tree->FindLabelNode(g), nullptr);
  // No GUID is given, and the marked label is still there to be removed.
  op->OnLabelOperate(OPERATE_DELETE_ALL, nullptr, -1, nullptr, 0);
  Pump();
  EXPECT_EQ(tree->LabelRoot()->childCount(), 0);
}

TEST_F(DeviceTree, RenameIsSentThenShownWhenReported) {
  QTreeWidgetItem* label = AddLabel(1, u"Old");
  const GUID g = MakeGuid(1001);
  const QString typed = QStringLiteral("New");

  // Refused by the host: nothing shown, no title replaced.
  host().labelRequestResult = false;
  // False tells the tree not to take over the typed text. That is the answer for a refused request
  // and for an accepted one alike, because the new name has to come from the host.
  EXPECT_FALSE(tree->OnEndLabelEdit(label, &typed));
  EXPECT_EQ(label->text(0), QStringLiteral("Old"));
  EXPECT_EQ(host().Count("Viewer_ReplaceTitlePart"), 0u);

  // Accepted: still the old text, the title replaced, the new name once reported.
  host().labelRequestResult = true;
  host().calls.clear();
  EXPECT_FALSE(tree->OnEndLabelEdit(label, &typed));
  // The host has accepted the name but has not reported it yet.
  EXPECT_EQ(label->text(0), QStringLiteral("Old"));
  const auto requests = host().Of("Label_Request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ints, (std::vector<long long>{OPERATE_MODIFY, DEVICETREE_REQUEST_MARK}));
  EXPECT_EQ(requests[0].guids[0], g);
  EXPECT_EQ(requests[0].texts[0], u"New");
  // Open viewer titles do not wait for the report: they are changed as soon as the host accepts
  // the request.
  const auto titles = host().Of("Viewer_ReplaceTitlePart");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].ints, (std::vector<long long>{PANE_TYPE_LABEL, 1}));
  // The new text comes first and the text to be replaced second.
  EXPECT_EQ(titles[0].texts, (std::vector<std::u16string>{u"New", u"Old"}));
  // This stands in for the host's report and is the step that changes the node.
  op->OnLabelOperate(OPERATE_MODIFY, &g, 1, u"New", DEVICETREE_REQUEST_MARK);
  Pump();
  EXPECT_EQ(label->text(0), QStringLiteral("New"));

  // Unchanged text, no text, or another node: nothing is sent.
  host().calls.clear();
  const QString same = QStringLiteral("New");
  // True means that there was nothing to ask the host for.
  EXPECT_TRUE(tree->OnEndLabelEdit(label, &same));
  EXPECT_TRUE(tree->OnEndLabelEdit(label, nullptr));
  EXPECT_TRUE(tree->OnEndLabelEdit(tree->LabelRoot(), &typed));
  EXPECT_EQ(host().calls.size(), 0u);
}

TEST_F(DeviceTree, RenameEditorIsLimitedAndOnlyForLabels) {
  QTreeWidgetItem* device = AddDevice(1, u"Front");
  QTreeWidgetItem* label = AddLabel(1, u"Old");
  // A device and the label root are both refused; a rename is for label nodes.
  EXPECT_FALSE(tree->OnBeginLabelEdit(device));
  EXPECT_FALSE(tree->OnBeginLabelEdit(tree->LabelRoot()));
  // The same rule has to hold when the rename is started from code and not by the user.
  tree->StartRename(device);
  EXPECT_EQ(tree->EditingItem(), nullptr);

  // The keys sent below are meant for the editor, so the window is made active before the rename
  // starts.
  pane->activateWindow();
  tree->StartRename(label);
  Pump();
  ASSERT_EQ(tree->EditingItem(), label);
  auto* editor = tree->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // The limit sits on the editor itself, so a longer name cannot be typed at all.
  EXPECT_EQ(editor->maxLength(), CDeviceTreeCtrl::kLabelNameMaxChars);
  editor->setText(QStringLiteral("Typed"));
  // Return ends the edit through OnEndLabelEdit, which sends the request.
  QTest::keyClick(editor, Qt::Key_Return);
  Pump();
  EXPECT_EQ(tree->EditingItem(), nullptr);
  EXPECT_EQ(label->text(0), QStringLiteral("Old"));  // until the host reports it
  const auto requests = host().Of("Label_Request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].texts[0], u"Typed");

  // Escape sends nothing.
  host().calls.clear();
  tree->StartRename(label);
  Pump();
  // The first editor ended with its rename, so the pointer has to be fetched again before it is
  // used.
  editor = tree->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("Other"));
  QTest::keyClick(editor, Qt::Key_Escape);
  Pump();
  EXPECT_EQ(host().Count("Label_Request"), 0u);
  EXPECT_EQ(label->text(0), QStringLiteral("Old"));
}

TEST_F(DeviceTree, NextFreePositionAndPositionUsage) {
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"A", u"c");
  AddLabelChannel(label, 1, 1, 1, u"A", u"c");
  AddLabelChannel(label, 31, 1, 2, u"A", u"c");
  // For a label the answer is the lowest free position: 0 and 1 are held, so 2.
  EXPECT_EQ(tree->GetNextFreePosition(label), 2);
  // For a label channel just the position directly after its own counts, with no search further
  // on.
  EXPECT_EQ(tree->GetNextFreePosition(label->child(0)), -1);  // 1 is held
  EXPECT_EQ(tree->GetNextFreePosition(label->child(1)), 2);
  // The channel is at 31 and 31 + 1 is past the last of 32 positions.
  EXPECT_EQ(tree->GetNextFreePosition(label->child(2)), -1);  // the last position, lower ones free
  EXPECT_EQ(tree->GetNextFreePosition(tree->DeviceRoot()), -1);
  std::vector<uint8_t> flags;
  // In the result 1 means free and 0 means held, the reverse of what "usage" suggests.
  ASSERT_TRUE(tree->GetLabelPositionUsage(MakeGuid(1001), flags, 32));
  ASSERT_EQ(flags.size(), 32u);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[31], 0);
  // No label has this GUID, and false tells this apart from a label that is full.
  EXPECT_FALSE(tree->GetLabelPositionUsage(MakeGuid(4), flags, 32));
  // Without the function that gives the maximum number of channels, no position can be called
  // free.
  tree->SetLabelGetMaxChannels(nullptr);
  EXPECT_EQ(tree->GetNextFreePosition(label), -1);
}

TEST_F(DeviceTree, AddToLabelSendsOneRequestPerChannelWithFlagsOnTheLast) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 4, true);
  QTreeWidgetItem* bare = AddDevice(2, u"Empty");
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  CDeviceTreeCtrl_MenuOperateData_Label entry;
  // The entry holds handles and not item pointers. A menu entry can outlive its node, and a handle
  // can be looked up again before use.
  entry.SourceItem = tree->HandleOf(device);
  entry.TargetItem = tree->HandleOf(label);
  entry.Presentation = 7;
  host().calls.clear();
  tree->AddToLabel(entry);
  auto requests = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Channels 0 to 2 carry 0 and channel 3 carries the 7, so the result is presented after the
    // last one. The position is -1 in each request, because none is chosen here.
    EXPECT_EQ(requests[i].ints, (std::vector<long long>{OPERATE_CHANNEL_ADD, -1, i, 2, i == 3 ? 7 : 0})) << i;
    EXPECT_EQ(requests[i].guids, (std::vector<GUID>{MakeGuid(1001), MakeGuid(1)}));
    EXPECT_TRUE(requests[i].nulls[2]);  // no name
  }
  // One channel, with its flags.
  host().calls.clear();
  entry.SourceItem = tree->HandleOf(device->child(2));
  // The flags of a single channel are passed on unchanged, since it is also the last one.
  entry.Presentation = 0x60001;
  tree->AddToLabel(entry);
  requests = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ints, (std::vector<long long>{OPERATE_CHANNEL_ADD, -1, 2, 2, 0x60001}));
  // A device without channels, or a source that is gone meanwhile, sends nothing.
  host().calls.clear();
  entry.SourceItem = tree->HandleOf(bare);
  tree->AddToLabel(entry);
  // The handle is taken while the channel still exists. The report below removes the node, and the
  // later lookup has to notice that.
  entry.SourceItem = tree->HandleOf(device->child(0));
  const GUID g = MakeGuid(1);
  op->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &g, u"10.0.0.1", 6001, u"Front", -1, nullptr);
  Pump();
  tree->AddToLabel(entry);
  // One count covers both calls, the one for the empty device and the one for the vanished
  // channel.
  EXPECT_EQ(host().Count("LabelChannel_RequestEx"), 0u);
}

TEST_F(DeviceTree, OwnAddReportStoresTheNameAndPresentsTheNewNode) {
  AddDevice(1, u"Front", 1, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  // The same channel is already in the label, so the new node can be told from the old one just by
  // its position, 4 instead of 3.
  AddLabelChannel(label, 3, 1, 0, u"Front", u"Gate");
  // Collapsed on purpose, so that the expanded state checked below comes from the report.
  tree->collapseItem(label);
  host().calls.clear();
  AddLabelChannel(label, 4, 1, 0, u"Front", u"Gate", u"", DEVICETREE_REQUEST_MARK, 0x60001);
  ASSERT_EQ(label->childCount(), 2);
  QTreeWidgetItem* added = label->child(1);
  const auto stores = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(stores.size(), 1u);
  // The report brought no stored name, so the shown one is sent back for position 4 and channel 0.
  EXPECT_EQ(stores[0].ints, (std::vector<long long>{OPERATE_CHANNEL_MODIFY, 4, 0, 2, 0}));
  EXPECT_EQ(stores[0].texts[0], u"Front (Gate)");
  EXPECT_TRUE(label->isExpanded());
  EXPECT_EQ(tree->currentItem(), added);
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(added), TREEIMAGE_GREEN_TICK);
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(added);
  EXPECT_EQ(d->DeviceID, 1);
  EXPECT_EQ(d->SequenceID, 4);
  // The green tick above comes from the channel being present on its device; this field of a label
  // channel stays 0 all the same.
  EXPECT_EQ(d->IsConnected, 0);
}

TEST_F(DeviceTree, CandidateListsForThePopups) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* yard = AddLabel(1, u"Yard");
  QTreeWidgetItem* gate = AddLabel(2, u"Gate");
  AddLabelChannel(yard, 0, 1, 1, u"Front", u"Cam 2");
  AddLabelChannel(gate, 4, 1, 1, u"Front", u"Cam 2");
  AddLabelChannel(gate, 5, 1, 0, u"Front", u"Cam 1");

  // Given three entries while two are expected, so the returned count and not the size tells how
  // many are valid.
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> list(3);
  // With 1 the labels are listed as targets for adding, each with the number of channels it
  // already holds.
  EXPECT_EQ(tree->CollectMenuOperations(1, device, list, GUID_NULL, -1), 2);
  EXPECT_EQ(list[0].MenuText, QStringLiteral("Yard"));
  EXPECT_EQ(list[0].ChannelCount, 1);
  EXPECT_EQ(list[1].ChannelCount, 2);
  EXPECT_EQ(list[1].TargetItem, tree->HandleOf(gate));
  EXPECT_EQ(list[1].SourceItem, tree->HandleOf(device));

  // With 2 just the labels that hold this channel are listed, together with the node found there.
  // Both labels hold channel 1 of device 1.
  EXPECT_EQ(tree->CollectMenuOperations(2, device->child(1), list, MakeGuid(1), 1), 2);
  EXPECT_EQ(list[0].MenuText, QStringLiteral("Yard"));
  EXPECT_EQ(list[1].MenuText, QStringLiteral("Gate"));
  EXPECT_EQ(list[1].LabelChannelItem, tree->HandleOf(gate->child(0)));
  // The same list was used above, where this entry had a count of 2, so the 0 shows that old
  // values are cleared.
  EXPECT_EQ(list[1].ChannelCount, 0);

  std::vector<CDeviceTreeCtrl_MenuOperateData_LabelChannel> swaps;
  // There are 32 positions, less the channel's own.
  EXPECT_EQ(tree->CollectSwapTargets(gate->child(1), swaps), 31);
  EXPECT_EQ(swaps[0].TargetPosition, 0);
  // Up to the channel's own position the index equals the target; after it the target is one
  // higher, so index 5 means position 6.
  EXPECT_EQ(swaps[4].TargetPosition, 4);
  EXPECT_EQ(swaps[5].TargetPosition, 6);  // its own position 5 is left out
  EXPECT_EQ(swaps[5].Position, 5);
  host().supportMaximum = 500;  // never more than the command range holds
  EXPECT_EQ(tree->CollectSwapTargets(gate->child(1), swaps), CDeviceTreeCtrl::kMaxSwapTargets);
  // A label has no position to swap. The call reports no targets, and the entries of the call
  // before stay in the list, which the move below relies on.
  EXPECT_EQ(tree->CollectSwapTargets(gate, swaps), 0);

  host().calls.clear();
  tree->MoveLabelChannel(swaps[2]);
  const auto moves = host().Of("LabelChannel_Move");
  ASSERT_EQ(moves.size(), 1u);
  // From position 5, with channel 0, to position 2.
  EXPECT_EQ(moves[0].ints, (std::vector<long long>{5, 0, 2}));
  EXPECT_EQ(moves[0].guids, (std::vector<GUID>{MakeGuid(1002), MakeGuid(1)}));
}

TEST_F(DeviceTree, LabelOperationRequests) {
  // No node in the tree has these GUIDs: the requests are built from the arguments alone.
  const GUID l = MakeGuid(9), d = MakeGuid(8);
  // The last argument picks the operation: 0 creates a label, 1 deletes one, 2 deletes all labels,
  // 3 deletes one channel of a label and 4 deletes all its channels.
  tree->RequestLabelOperation(GUID_NULL, -1, GUID_NULL, -1, 0);
  tree->RequestLabelOperation(l, -1, GUID_NULL, -1, 1);
  tree->RequestLabelOperation(l, -1, GUID_NULL, -1, 2);
  tree->RequestLabelOperation(l, 3, d, 2, 3);
  tree->RequestLabelOperation(l, -1, GUID_NULL, -1, 4);
  tree->RequestLabelOperation(l, -1, GUID_NULL, -1, 5);  // no such operation
  const auto labels = host().Of("Label_Request");
  // Six calls lead to three label requests here and two channel requests below; the sixth sends
  // nothing.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].ints, (std::vector<long long>{OPERATE_ADD, 2}));
  EXPECT_EQ(labels[0].guids[0], GUID_NULL);
  EXPECT_EQ(labels[1].ints[0], OPERATE_DELETE);
  EXPECT_EQ(labels[2].ints[0], OPERATE_DELETE_ALL);
  const auto channels = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(channels.size(), 2u);
  // Position 3 and channel 2, in that order.
  EXPECT_EQ(channels[0].ints, (std::vector<long long>{OPERATE_CHANNEL_DELETE, 3, 2, 2, 0}));
  EXPECT_EQ(channels[0].guids, (std::vector<GUID>{l, d}));
  EXPECT_EQ(channels[1].ints[0], OPERATE_CHANNEL_DELETE_ALL);
}

}  // namespace

namespace {

TEST_F(DeviceTree, LabelListsNeverOutgrowTheirCommandRange) {
  // Five labels more than the 1000 that the menu can take.
  for (uint32_t n = 0; n < 1005; ++n) {
    // All the labels share one text, so they are told apart by GUID; a repeated one would spoil
    // the count.
    const GUID g = MakeGuid(5000 + n);
    op->OnLabelOperate(OPERATE_ADD, &g, static_cast<int>(n), u"L", 0);
  }
  Pump();
  // The tree itself has no such limit, so the cut below is made when the list is collected.
  ASSERT_EQ(tree->LabelRoot()->childCount(), 1005);
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> list;
  EXPECT_EQ(tree->CollectMenuOperations(1, tree->DeviceRoot(), list, GUID_NULL, -1),
            CDeviceTreeCtrl::kMaxLabelMenuEntries);
  // The list was passed in empty, so the call grows it as needed and stops at the limit.
  EXPECT_EQ(list.size(), 1000u);
}

}  // namespace
