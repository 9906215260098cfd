/*
 * Checks the pane around the device tree through what it does to the outside: toolbar button
 * states, context menus, drags and the requests that reach the host. Nodes are put in with fixture
 * helpers such as AddDevice and AddLabel, a node is then selected or right-clicked, and the result
 * is read from the toolbars or from the calls the test host has recorded. Toolbar updates and some
 * commands are finished by queued work, so Pump() stands between a change and its check. The
 * host's counters are set by hand and are separate from the nodes in the tree. Recorded calls pile
 * up until calls.clear() is called.
 */
#include <QMouseEvent>
#include <QTest>

#include "PaneFixture.h"

namespace {

using DevicePane = PaneTest;

// Holds 1 or 0 for each device button. The expected values are written as bare lists, so the field
// order is part of the contract: {1, 0, 0, 1, 0, 0, 0} means add and removeAll are on. A reordered
// field must be reordered in ReadDevice and in the case table too.
struct DeviceStates {
  int add, modify, remove, removeAll, info, play, label;
};
// The same scheme for the label toolbar. Collapse and expand are left out of both structs, because
// they follow the expansion of a node and have a test of their own.
struct LabelStates {
  int create, del, delAll, channelDel, channelDelAll, play, swap;
};

DeviceStates ReadDevice(PaneTest& t, CAdvMFCToolBar* bar) {
  (void)t;
  // Without this the states could still be those of the node selected before.
  Pump();
  // The lookup result is used unchecked, so the bar passed in has to hold all the ids listed
  // below.
  auto s = [bar](int id) { return bar->FindControlData(id)->state; };
  return {s(ID_DEVICE_ADD), s(ID_DEVICE_MODIFY), s(ID_DEVICE_REMOVE), s(ID_DEVICE_REMOVE_ALL),
          s(ID_DEVICE_INFO), s(ID_DEVICE_PLAY_STREAM), s(ID_DEVICE_LABEL_OPERATE)};
}
// Takes the label toolbar only; handing it the device toolbar would look up ids that belong to the
// other bar.
LabelStates ReadLabel(CAdvMFCToolBar* bar) {
  Pump();
  auto s = [bar](int id) { return bar->FindControlData(id)->state; };
  return {s(ID_LABEL_CREATE), s(ID_LABEL_DELETE), s(ID_LABEL_DELETE_ALL), s(ID_LABEL_CHANNEL_DELETE),
          s(ID_LABEL_CHANNEL_DELETE_ALL), s(ID_LABEL_PLAY_STREAM), s(ID_LABEL_SWAP_CHANNEL)};
}
// EXPECT_EQ needs this, since a plain struct has no comparison of its own.
bool operator==(const DeviceStates& a, const DeviceStates& b) {
  return a.add == b.add && a.modify == b.modify && a.remove == b.remove && a.removeAll == b.removeAll &&
         a.info == b.info && a.play == b.play && a.label == b.label;
}
bool operator==(const LabelStates& a, const LabelStates& b) {
  return a.create == b.create && a.del == b.del && a.delAll == b.delAll && a.channelDel == b.channelDel &&
         a.channelDelAll == b.channelDelAll && a.play == b.play && a.swap == b.swap;
}
// Lets a failed comparison print its states as seven digits in field order, for example 0110111
// for a connected device.
std::ostream& operator<<(std::ostream& o, const DeviceStates& s) {
  return o << s.add << s.modify << s.remove << s.removeAll << s.info << s.play << s.label;
}
std::ostream& operator<<(std::ostream& o, const LabelStates& s) {
  return o << s.create << s.del << s.delAll << s.channelDel << s.channelDelAll << s.play << s.swap;
}

TEST_F(DevicePane, ToolbarsHoldTheirButtonsAndInitialStates) {
  // The -1 entries between the groups take up an index as well, so ID_DEVICE_ADD is expected at
  // index 3 and not at 2.
  const std::vector<int> device = {ID_DEVICE_COLLAPSE, ID_DEVICE_EXPAND, -1, ID_DEVICE_ADD, ID_DEVICE_MODIFY,
                                   ID_DEVICE_REMOVE, ID_DEVICE_REMOVE_ALL, ID_DEVICE_INFO, -1,
                                   ID_DEVICE_PLAY_STREAM, ID_DEVICE_LABEL_OPERATE};
  for (int i = 0; i < static_cast<int>(device.size()); ++i)
    EXPECT_EQ(pane->DeviceToolbar()->GetButtonCommand(i), device[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(pane->LabelToolbar()->GetButtonCommand(0), ID_LABEL_COLLAPSE);
  EXPECT_EQ(pane->LabelToolbar()->GetButtonCommand(10), ID_LABEL_SWAP_CHANNEL);
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_COLLAPSE), 1);
  EXPECT_EQ(State(pane->LabelToolbar(), ID_LABEL_COLLAPSE), 1);
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_EXPAND), 0);
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_ADD), 0);
  EXPECT_EQ(State(pane->LabelToolbar(), ID_LABEL_CREATE), 0);
  // The tooltip is the whole text with its help part on a line of its own.
  EXPECT_EQ(pane->DeviceToolbar()->FindControlData(ID_DEVICE_ADD)->text,
            QStringLiteral("Add device\nAdd a recorder to the list"));
  // The width rule: the wider toolbar lowered to a multiple of 32, plus 64.
  IARB_DeviceOperate* other = nullptr;
  // A second pane is made because the rule concerns the width a new pane starts with. The
  // interface comes back through the reference argument.
  QDockWidget* fresh = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, other, nullptr);
  ASSERT_NE(fresh, nullptr);
  // The downcast holds only because the viewer made here is a CDevicePane; the toolbars are not
  // reached through the interface.
  auto* made = static_cast<CDevicePane*>(other);
  const int widest = std::max(made->DeviceToolbar()->sizeHint().width(), made->LabelToolbar()->sizeHint().width());
  // With a widest hint of 250 this gives 250 - 26 + 64 = 288.
  EXPECT_EQ(fresh->width(), widest - widest % 32 + 64);
  arb::DestroyViewer(fresh);
}

TEST_F(DevicePane, ToolbarStatesFollowTheSelectedNode) {
  QTreeWidgetItem* online = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* offline = AddDevice(2, u"Back");
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");
  // The remove-all buttons go by these numbers and not by the children in the tree, so they have
  // to be set to match the nodes added above.
  host().deviceCount = 2;
  host().labelCount = 1;

  // Both toolbars are compared for each node, because a selection in one half of the tree must
  // also switch off the buttons of the other half.
  struct Case {
    QTreeWidgetItem* item;
    DeviceStates device;
    LabelStates labels;
  };
  // Comparing neighbouring rows shows the rules: the offline device loses play and label against
  // the connected one, and a channel keeps just those two.
  const Case cases[] = {
      {tree->DeviceRoot(), {1, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {online, {0, 1, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {offline, {0, 1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {online->child(0), {0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {tree->LabelRoot(), {0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0, 0}},
      {label, {0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 1, 0}},
      {label->child(0), {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 1, 1}},
  };
  // One pane is used for all rows, so a button left on by the row before shows up as a failure.
  for (const Case& c : cases) {
    Select(c.item);
    EXPECT_EQ(ReadDevice(*this, pane->DeviceToolbar()), c.device) << c.item->text(0).toStdString();
    EXPECT_EQ(ReadLabel(pane->LabelToolbar()), c.labels) << c.item->text(0).toStdString();
  }

  // 128 of 128 labels: no label can be created; none at all: nothing to delete.
  host().labelCount = 128;
  // A new count alone is not expected to change a button. The selection moves away and back so
  // that the states are worked out again with 128.
  Select(tree->DeviceRoot());
  Select(tree->LabelRoot());
  EXPECT_EQ(ReadLabel(pane->LabelToolbar()).create, 0);
  EXPECT_EQ(ReadLabel(pane->LabelToolbar()).delAll, 1);
  host().labelCount = 0;
  host().deviceCount = 0;
  Select(tree->DeviceRoot());
  // Both device nodes are still in the tree here, which shows that the host's count decides.
  EXPECT_EQ(ReadDevice(*this, pane->DeviceToolbar()).removeAll, 0);
}

TEST_F(DevicePane, ExpansionUpdatesOnlyCollapseAndExpand) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  // The device stays selected throughout, so the collapse and expand buttons speak for this node.
  Select(device);
  tree->expandItem(device);
  Pump();
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_COLLAPSE), 1);
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_EXPAND), 0);
  // A change the expansion must not touch: the modify button turned off behind its back.
  pane->DeviceToolbar()->EnableControl(ID_DEVICE_MODIFY, 0);
  tree->collapseItem(device);
  Pump();
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_COLLAPSE), 0);
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_EXPAND), 1);
  // A full refresh for the selected device would have turned modify on again, so 0 proves that
  // just the pair was updated.
  EXPECT_EQ(State(pane->DeviceToolbar(), ID_DEVICE_MODIFY), 0);
  // The label toolbar's pair belongs to the label part.
  EXPECT_EQ(State(pane->LabelToolbar(), ID_LABEL_COLLAPSE), 0);
  // Both are off, although the device could be expanded at this moment.
  EXPECT_EQ(State(pane->LabelToolbar(), ID_LABEL_EXPAND), 0);
  // The toolbar command collapses and expands the selected node.
  pane->OnCommand(ID_DEVICE_EXPAND);
  // No Pump() is needed here: the command changes the node before it returns.
  EXPECT_TRUE(device->isExpanded());
  pane->OnCommand(ID_DEVICE_COLLAPSE);
  EXPECT_FALSE(device->isExpanded());
}

TEST_F(DevicePane, ContextMenuPerNodeType) {
  QTreeWidgetItem* online = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");
  QTreeWidgetItem* empty = AddLabel(2, u"Empty");
  host().profileCount = 1;
  // Rows under a collapsed node have no place on screen to click. Expansion also decides the first
  // entry: an open node with children offers collapse, while a node without children offers
  // neither collapse nor expand.
  tree->expandAll();
  Pump();

  // In these id lists 0 marks a separator and -1 an entry that opens a submenu.
  EXPECT_EQ(Ids(ContextMenu(tree->DeviceRoot())),
            (std::vector<int>{ID_DEVICE_COLLAPSE, 0, ID_DEVICE_ADD, ID_DEVICE_REMOVE_ALL}));
  const auto root = ContextMenu(tree->DeviceRoot());
  EXPECT_EQ(root[2].text, QStringLiteral("Add device ..."));
  EXPECT_EQ(root[3].text, QStringLiteral("Remove all devices"));

  // A connected device: its own entries, the play entries, the label entries.
  const auto device = ContextMenu(online);
  // Stops the test before the fixed indexes below could run past the end of a shorter menu.
  ASSERT_GE(device.size(), 8u);
  EXPECT_EQ(Ids(device)[0], ID_DEVICE_COLLAPSE);
  EXPECT_EQ(device[2].id, ID_DEVICE_MODIFY);
  EXPECT_EQ(device[2].text, QStringLiteral("Modify device ..."));
  EXPECT_EQ(device[3].id, ID_DEVICE_REMOVE);
  EXPECT_EQ(device[4].id, ID_DEVICE_INFO);
  EXPECT_NE(FindEntry(device, ID_PLAY_STREAM_FIRST), nullptr);
  EXPECT_NE(FindEntry(device, ID_LABEL_CREATE_ADD), nullptr);
  // There are two labels, so the add entries are numbered FIRST and FIRST + 1; this one is the
  // second.
  EXPECT_NE(FindEntry(device, ID_ADD_TO_LABEL_FIRST + 1), nullptr);

  // The channel of a connected device: play and label entries only.
  const auto channel = ContextMenu(online->child(0));
  EXPECT_EQ(channel.front().id, ID_PLAY_STREAM_FIRST);
  EXPECT_NE(FindEntry(channel, ID_GOTO_LABEL_FIRST), nullptr);
  EXPECT_NE(FindEntry(channel, ID_REMOVE_FROM_LABEL_FIRST), nullptr);
  const MenuEntry* owned = FindEntryByText(channel, QStringLiteral("Go to label"));
  ASSERT_NE(owned, nullptr);
  ASSERT_EQ(owned->sub.size(), 1u);
  // Channel 0 sits in one label at position 0, and positions are shown counted from one.
  EXPECT_EQ(owned->sub[0].text, QStringLiteral("Yard - [01]"));

  // The host says the device is not connected: the channel's menu is empty; no menu at all.
  host().SetConnected(MakeGuid(1), false);
  EXPECT_TRUE(ContextMenu(online->child(0)).empty());
  // In debug mode only the debug lines.
  for (int i = 0; i < 6; ++i) pane->OnToolbarClick(pane->DeviceToolbar(), i % 2 ? Qt::RightButton : Qt::LeftButton,
                                                   QPoint(pane->DeviceToolbar()->width() - 2, 2));
  ASSERT_TRUE(pane->IsDebugMode());
  const auto debug = ContextMenu(online->child(0));
  ASSERT_EQ(debug.size(), 7u);
  // The node's own flag still says 1 although the host has just reported the device as not
  // connected. The menu asks the host, while the debug line prints the stored data.
  EXPECT_EQ(debug[0].text, QStringLiteral("DEBUG INFO : [NodeType : 0x00000104] - [IsConnected : 1]"));
  EXPECT_EQ(debug[0].id, ID_DEBUG_LINE);
  EXPECT_TRUE(debug[2].text.startsWith(QStringLiteral("DEBUG INFO : [Channel] - [ChannelID : 0] [Alias : Cam 1]")));
  // The 32 numbers run on across the groups as n % 3: the second group starts with 8 % 3 = 2 and
  // the third with 16 % 3 = 1. A number skipped or repeated at a group border would break the
  // pattern.
  EXPECT_EQ(debug[4].text, QStringLiteral("DEBUG INFO : [Stream] - [Video : 00000005] ... [00, 01, 02, 00, 01, 02, 00, "
                                          "01] - [02, 00, 01, 02, 00, 01, 02, 00] - [01, 02, 00, 01, 02, 00, 01, 02] - "
                                          "[00, 01, 02, 00, 01, 02, 00, 01]"));
  EXPECT_EQ(debug[5].text, QStringLiteral("DEBUG INFO : [Stream] - [Audio : 00000000]"));
  EXPECT_TRUE(debug[6].separator);
  for (int i = 0; i < 6; ++i) pane->OnToolbarClick(pane->LabelToolbar(), i % 2 ? Qt::RightButton : Qt::LeftButton,
                                                   QPoint(pane->LabelToolbar()->width() - 2, 2));
  // The same click sequence on the other toolbar ends the mode, so the two bars share one switch.
  EXPECT_FALSE(pane->IsDebugMode());

  EXPECT_EQ(Ids(ContextMenu(tree->LabelRoot())),
            (std::vector<int>{ID_LABEL_COLLAPSE, 0, ID_LABEL_CREATE, ID_LABEL_DELETE_ALL}));
  EXPECT_EQ(Ids(ContextMenu(label)), (std::vector<int>{ID_LABEL_COLLAPSE, 0, ID_LABEL_RENAME, ID_LABEL_DELETE,
                                                      ID_LABEL_CHANNEL_DELETE_ALL, 0, ID_LABEL_PLAY_STREAM}));
  EXPECT_EQ(ContextMenu(label)[2].text, QStringLiteral("Rename ..."));
  // Without channels the label has nothing to collapse and no channels to delete, so both entries
  // are missing rather than greyed.
  EXPECT_EQ(Ids(ContextMenu(empty)), (std::vector<int>{ID_LABEL_RENAME, ID_LABEL_DELETE, 0, ID_LABEL_PLAY_STREAM}));
  const auto labelChannel = ContextMenu(label->child(0));
  EXPECT_EQ(Ids(labelChannel), (std::vector<int>{ID_LABEL_CHANNEL_DELETE, 0, ID_LABEL_PLAY_STREAM, -1}));
  EXPECT_EQ(labelChannel[3].text, QStringLiteral("Swap with position"));
  // One entry for each of the 32 positions except the one the channel already holds.
  EXPECT_EQ(labelChannel[3].sub.size(), 31u);

  // Empty space: no menu.
  const size_t before = prompt.menus.size();
  // The point has to lie below the last row, which holds as long as the expanded nodes do not fill
  // the viewport.
  pane->OnContextMenu(QPoint(5, tree->viewport()->height() - 2));
  EXPECT_EQ(prompt.menus.size(), before);
}

TEST_F(DevicePane, EmptyRootsGreyTheirRemoveAll) {
  const auto devices = ContextMenu(tree->DeviceRoot());
  // Neither root has children, so there is no collapse entry and remove-all moves up to index 1.
  ASSERT_EQ(Ids(devices), (std::vector<int>{ID_DEVICE_ADD, ID_DEVICE_REMOVE_ALL}));
  EXPECT_FALSE(devices[1].enabled);
  const auto labels = ContextMenu(tree->LabelRoot());
  ASSERT_EQ(Ids(labels), (std::vector<int>{ID_LABEL_CREATE, ID_LABEL_DELETE_ALL}));
  EXPECT_FALSE(labels[1].enabled);
}

TEST_F(DevicePane, RightClickWithNothingSelectedKeepsTheSelectionEmpty) {
  QTreeWidgetItem* device = AddDevice(1, u"Front");
  tree->clearSelection();
  Pump();
  ASSERT_EQ(tree->SelectedItem(), nullptr);
  // This is the answer the test prompt gives when a menu opens, so the command runs within the
  // ContextMenu call below.
  prompt.menuAnswer = ID_DEVICE_REMOVE;
  const auto menu = ContextMenu(device);
  EXPECT_EQ(Ids(menu), (std::vector<int>{ID_DEVICE_MODIFY, ID_DEVICE_REMOVE, ID_DEVICE_INFO}));
  // The right click may select the node while the menu is open, but afterwards the empty selection
  // is back.
  EXPECT_EQ(tree->SelectedItem(), nullptr);
  // The chosen entry works on the node the menu was for.
  const auto removes = host().Of("Device_Remove");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].texts[0], u"10.0.0.1");
}

TEST_F(DevicePane, ChosenContextEntryRunsOnTheNodeOfTheMenu) {
  QTreeWidgetItem* one = AddDevice(1, u"One");
  AddDevice(2, u"Two");
  // Two is selected and One is clicked. If the command went by the earlier selection, the address
  // below would be that of Two.
  Select(tree->DeviceRoot()->child(1));
  prompt.menuAnswer = ID_DEVICE_REMOVE;
  ContextMenu(one);  // right click on One selects it
  const auto removes = host().Of("Device_Remove");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].texts[0], u"10.0.0.1");
}

TEST_F(DevicePane, DragStartsForConnectedDevicesAndChannelsOnly) {
  QTreeWidgetItem* online = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* offline = AddDevice(2, u"Back");
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");

  EXPECT_TRUE(pane->OnTreeBeginDrag(online, QPoint(10, 12)));
  ASSERT_EQ(host().dragItems.size(), 1u);
  CDragItemData d = host().dragItems[0];
  // The drag names its device by GUID; -1 means that no numeric id is given, and a channel of -1
  // means the whole device.
  EXPECT_EQ(d.deviceId, -1);
  EXPECT_EQ(d.device, MakeGuid(1));
  EXPECT_EQ(std::u16string(d.address), u"10.0.0.1");
  EXPECT_EQ(d.port, 6001);
  EXPECT_EQ(d.channel, -1);
  const auto drags = host().Of("Drag_Begin");
  ASSERT_EQ(drags.size(), 1u);
  // The third and fourth numbers are the point passed in above.
  EXPECT_EQ(drags[0].ints, (std::vector<long long>{8, 8, 10, 12, 1}));
  EXPECT_GE(host().dragImageSize.width(), 16);
  EXPECT_GE(host().dragImageSize.height(), 16);

  EXPECT_TRUE(pane->OnTreeBeginDrag(online->child(1), QPoint(3, 4)));
  // Still index 0: a new drag replaces the items of the one before.
  EXPECT_EQ(host().dragItems[0].channel, 1);

  // Clears the two drags above, so that the count of zero below covers just the refused nodes.
  host().calls.clear();
  EXPECT_FALSE(pane->OnTreeBeginDrag(offline, QPoint()));
  EXPECT_FALSE(pane->OnTreeBeginDrag(label, QPoint()));
  EXPECT_FALSE(pane->OnTreeBeginDrag(label->child(0), QPoint()));
  EXPECT_FALSE(pane->OnTreeBeginDrag(tree->DeviceRoot(), QPoint()));
  EXPECT_FALSE(pane->OnTreeBeginDrag(nullptr, QPoint()));
  EXPECT_EQ(host().Count("Drag_Begin"), 0u);

  // A mouse pull on the tree starts the same drag.
  tree->scrollToItem(online);
  const QPoint start = tree->visualItemRect(online).center();
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  // Built by hand so that the left button counts as held during the move, which a drag needs. The
  // 30 pixels are well beyond Qt's usual start distance of 10.
  QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 0)), tree->viewport()->mapToGlobal(QPointF(start + QPoint(30, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &move);
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(30, 0));
  ASSERT_EQ(host().Count("Drag_Begin"), 1u);
  // The expected point is where the button went down, not where the pointer had moved to. Viewport
  // and tree coordinates differ by the frame, hence the mapping.
  const QPoint inTree = tree->viewport()->mapTo(tree, start);  // handed on as a client point of the tree
  EXPECT_EQ(host().Of("Drag_Begin")[0].ints[2], inTree.x());
  EXPECT_EQ(host().Of("Drag_Begin")[0].ints[3], inTree.y());
}

TEST_F(DevicePane, DragRecordsCutTheirTexts) {
  // 255 characters are the most the buffer can hold, since index 255 is kept for the terminating
  // zero.
  const std::u16string exact(255, u'a');
  // 300 characters, with the letter changing exactly at the limit, so a cut one place too late
  // would let a "c" through.
  const std::u16string longer = std::u16string(255, u'b') + std::u16string(45, u'c');
  CDragItemData drag;
  drag.SetAddress(exact.c_str());
  EXPECT_EQ(std::u16string(drag.address), exact);
  drag.SetAddress(longer.c_str());
  EXPECT_EQ(std::u16string(drag.address), std::u16string(255, u'b'));
  EXPECT_EQ(drag.address[255], 0);
  drag.SetAddress(nullptr);
  // The whole array is checked and not just its first character: nothing of the earlier text may
  // stay behind the terminator.
  for (char16_t c : drag.address) EXPECT_EQ(c, 0);
  drag.SetAddress(u"x");
  drag.SetAddress(u"");
  for (char16_t c : drag.address) EXPECT_EQ(c, 0);

  CStreamRequestData request;
  request.SetName(longer.c_str());
  EXPECT_EQ(std::u16string(request.name).size(), 255u);
  request.SetName(nullptr);
  for (char16_t c : request.name) EXPECT_EQ(c, 0);
  request.Reset();
  EXPECT_EQ(request.device, GUID_NULL);
  // Zero is a valid channel and stream index, so "none" has to be -1.
  EXPECT_EQ(request.channel, -1);
  EXPECT_EQ(request.streamIndex, -1);
  EXPECT_EQ(request.port, 0);
  drag.Reset();
  EXPECT_EQ(drag.deviceId, -1);
  EXPECT_EQ(drag.channel, -1);
}

// A label made through "create a label and add" gets the source's channels once the host
// reports it, and ends up expanded, visible and in rename.
TEST_F(DevicePane, CreateAndAddContinuesWhenTheLabelIsReported) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  Select(device);
  pane->OnCommand(ID_LABEL_CREATE_ADD);
  const auto creates = host().Of("Label_Request");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].ints, (std::vector<long long>{OPERATE_ADD, 2}));
  // The wish to add the channels waits in this list until the host reports the new label; no
  // channel is requested before that.
  ASSERT_EQ(pane->PendingCreateList().size(), 1u);
  host().calls.clear();

  // Someone else's label does not continue it.
  AddLabel(1, u"Other");
  EXPECT_EQ(host().Count("LabelChannel_RequestEx"), 0u);

  // The request mark is what ties this report to the pane's own request; the label above came
  // without it.
  QTreeWidgetItem* label = AddLabel(2, u"New label", DEVICETREE_REQUEST_MARK);
  Pump();
  EXPECT_TRUE(pane->PendingCreateList().empty());
  EXPECT_TRUE(pane->AddToLabelList().empty());  // used by the posted command
  const auto adds = host().Of("LabelChannel_RequestEx");
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].ints, (std::vector<long long>{OPERATE_CHANNEL_ADD, -1, 0, 2, 0}));
  // The first request carries 0 and the last one 13, so the new label is presented once, after its
  // final channel.
  EXPECT_EQ(adds[1].ints, (std::vector<long long>{OPERATE_CHANNEL_ADD, -1, 1, 2, 13}));
  EXPECT_EQ(adds[1].guids[0], MakeGuid(1002));

  // The host reports the two channels with the flags it was given.
  tree->closePersistentEditor(label);
  // The editor opened by the label report was closed just above, so the rename found at the end
  // must have been started by the channel reports.
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1", u"", DEVICETREE_REQUEST_MARK, 0);
  AddLabelChannel(label, 1, 1, 1, u"Front", u"Cam 2", u"", DEVICETREE_REQUEST_MARK, 13);
  EXPECT_TRUE(label->isExpanded());
  EXPECT_EQ(tree->EditingItem(), label);
}

}  // namespace
