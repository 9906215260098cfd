// The pane as the operator uses it: mouse presses and context-menu events on the tree's
// viewport, clicks on toolbar buttons, keys typed into the rename editor.
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

#include "PaneFixture.h"

namespace {

class PaneMouse : public PaneTest {
 protected:
  QPoint PointOf(QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    return tree->visualItemRect(item).center();
  }
  void LeftClick(QTreeWidgetItem* item) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, PointOf(item));
    Pump();
  }
  // A right click as the window system delivers it: press, the context-menu event, release.
  void RightClick(QTreeWidgetItem* item) {
    const QPoint at = PointOf(item);
    QTest::mousePress(tree->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &menu);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, Qt::NoModifier, at);
    Pump();
  }
  void ClickButton(CAdvMFCToolBar* toolbar, int id) {
    QAction* action = toolbar->FindCommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    QWidget* button = toolbar->widgetForAction(action);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
    Pump();
  }
  void ReportRemoved(uint32_t n, const char16_t* alias) {
    const GUID g = MakeGuid(n);
    const std::u16string address = Address(n);
    op->OnDeviceOperate(OPERATE_DELETE, &g, address.c_str(), Port(n), alias);
    Pump();
  }
};

// The host's reason for the device with GUID 1; none for the others.
int ReasonOfDeviceOne(const GUID* device, char16_t* text, int capacity) {
  const std::u16string reason = u"Wrong account or password";
  if (device == nullptr || *device != MakeGuid(1) || capacity <= 0) return 0;
  const size_t n = std::min(reason.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(reason.begin(), n, text);
  text[n] = 0;
  return static_cast<int>(reason.size());
}

// Hovering a device that is not connected shows why its connection failed; a connected one
// shows no such tooltip.
TEST_F(PaneMouse, HoveringADeviceThatIsNotConnectedNamesWhyInItsTooltip) {
  op->SetDeviceReasonCallback(ReasonOfDeviceOne);
  QTreeWidgetItem* offline = AddDevice(1, u"Front");
  QTreeWidgetItem* online = AddDevice(2, u"Back", 1, true);
  const QPoint at = PointOf(offline);
  QHelpEvent hover(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &hover);
  EXPECT_EQ(QToolTip::text(), "Wrong account or password");
  EXPECT_TRUE(tree->ToolTipOf(online).isEmpty());
  QToolTip::hideText();
}

TEST_F(PaneMouse, RightPressSelectsANodeOnlyWhenSomethingIsSelected) {
  QTreeWidgetItem* front = AddDevice(1, u"Front");
  QTreeWidgetItem* back = AddDevice(2, u"Back");
  tree->clearSelection();
  Pump();
  ASSERT_EQ(tree->SelectedItem(), nullptr);

  RightClick(front);
  ASSERT_EQ(prompt.menus.size(), 1u);
  EXPECT_EQ(Ids(prompt.menus.back()), (std::vector<int>{ID_DEVICE_MODIFY, ID_DEVICE_REMOVE, ID_DEVICE_INFO}));
  EXPECT_EQ(tree->SelectedItem(), nullptr);
  EXPECT_TRUE(tree->selectedItems().isEmpty());

  // With a selection the right-clicked node becomes the selected one.
  LeftClick(back);
  ASSERT_EQ(tree->SelectedItem(), back);
  RightClick(front);
  EXPECT_EQ(tree->SelectedItem(), front);
}

TEST_F(PaneMouse, AContextCommandWhoseNodeWentWhileTheMenuWasOpenDoesNothing) {
  QTreeWidgetItem* a = AddDevice(1, u"A");
  QTreeWidgetItem* b = AddDevice(2, u"B");
  LeftClick(b);
  ASSERT_EQ(tree->SelectedItem(), b);

  // A's removal report arrives while its menu is open and the selection falls on B; A's
  // Remove entry is chosen.
  prompt.whileMenuOpen = [&] {
    ReportRemoved(1, u"A");
    Select(b);
  };
  prompt.menuAnswer = ID_DEVICE_REMOVE;
  RightClick(a);
  ASSERT_EQ(prompt.menus.size(), 1u);
  EXPECT_EQ(tree->FindDeviceNode(MakeGuid(1), NODETYPE_DEVICE), nullptr);
  EXPECT_EQ(host().Count("Device_Remove"), 0u);  // neither A (gone) nor B (never asked for)
  EXPECT_TRUE(prompt.messages.empty());          // and no question about it

  // The same menu on a node that stays removes that node.
  prompt.whileMenuOpen = nullptr;
  RightClick(b);
  const auto removes = host().Of("Device_Remove");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].texts[0], u"10.0.0.2");
}

TEST_F(PaneMouse, AToolbarPopupRunsOnTheNodeItWasOpenedFor) {
  QTreeWidgetItem* front = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* back = AddDevice(2, u"Back", 2, true);
  host().profileCount = 1;
  host().resolutionMode = 0;
  LeftClick(front);
  ASSERT_EQ(tree->SelectedItem(), front);

  // Front goes while its popup is open and Back becomes the selection: nothing is played.
  prompt.whileMenuOpen = [&] {
    ReportRemoved(1, u"Front");
    LeftClick(back);
  };
  prompt.menuAnswer = ID_PLAY_STREAM_FIRST;
  ClickButton(pane->DeviceToolbar(), ID_DEVICE_PLAY_STREAM);
  ASSERT_EQ(prompt.menus.size(), 1u);
  ASSERT_NE(FindEntry(prompt.menus.back(), ID_PLAY_STREAM_FIRST), nullptr);
  EXPECT_EQ(host().Count("Viewer_Open"), 0u);

  // Create-and-add from the label popup: no label is asked for a node that went.
  host().calls.clear();
  prompt.menus.clear();
  QTreeWidgetItem* side = AddDevice(3, u"Side", 2, true);
  LeftClick(side);
  prompt.whileMenuOpen = [&] {
    ReportRemoved(3, u"Side");
    LeftClick(back);
  };
  prompt.menuAnswer = ID_LABEL_CREATE_ADD;
  ClickButton(pane->DeviceToolbar(), ID_DEVICE_LABEL_OPERATE);
  ASSERT_EQ(prompt.menus.size(), 1u);
  EXPECT_EQ(host().Count("Label_Request"), 0u);
  EXPECT_TRUE(pane->PendingCreateList().empty());

  // Untouched, the popup plays the node it was opened for.
  prompt.whileMenuOpen = nullptr;
  prompt.menuAnswer = ID_PLAY_STREAM_FIRST;
  LeftClick(back);
  ClickButton(pane->DeviceToolbar(), ID_DEVICE_PLAY_STREAM);
  const auto opens = host().Of("Viewer_Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].guids[0], MakeGuid(2));
}

// The rename editor as the operator uses it: F2 opens it, the text is replaced, Return ends it.
class PaneRename : public PaneMouse {
 protected:
  void Rename(QTreeWidgetItem* label, const QString& typed) {
    LeftClick(label);
    ASSERT_EQ(tree->SelectedItem(), label);
    QTest::keyClick(tree, Qt::Key_F2);
    Pump();
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    if (!typed.isEmpty()) QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, Qt::Key_Return);
    Pump();
  }
};

TEST_F(PaneRename, AnEmptyNameIsRefusedAndARenameIsSentWhateverTheOldName) {
  QTreeWidgetItem* named = AddLabel(1, u"Lobby");
  Rename(named, QString());
  EXPECT_EQ(host().Count("Label_Request"), 0u);
  EXPECT_EQ(named->text(0), QStringLiteral("Lobby"));
  Rename(named, QStringLiteral("   "));
  EXPECT_EQ(host().Count("Label_Request"), 0u);
  EXPECT_EQ(named->text(0), QStringLiteral("Lobby"));

  // A label stored without a name (an older file) can still be given one.
  QTreeWidgetItem* unnamed = AddLabel(2, u"");
  ASSERT_EQ(unnamed->text(0), QString());
  Rename(unnamed, QStringLiteral("Yard"));
  const auto requests = host().Of("Label_Request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ints, (std::vector<long long>{OPERATE_MODIFY, DEVICETREE_REQUEST_MARK}));
  EXPECT_EQ(requests[0].texts[0], u"Yard");
  EXPECT_EQ(unnamed->text(0), QString());  // until the host reports the rename
  const GUID g = MakeGuid(1002);
  op->OnLabelOperate(OPERATE_MODIFY, &g, 2, u"Yard", DEVICETREE_REQUEST_MARK);
  Pump();
  EXPECT_EQ(unnamed->text(0), QStringLiteral("Yard"));
}

TEST_F(PaneMouse, APlainCreateNeverContinuesAnEarlierCreateAndAdd) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* root = tree->LabelRoot();

  // The host refuses the create-and-add: nothing waits for a label.
  host().labelRequestResult = false;
  prompt.menuAnswer = ID_LABEL_CREATE_ADD;
  RightClick(device);
  ASSERT_EQ(host().Count("Label_Request"), 1u);
  EXPECT_TRUE(pane->PendingCreateList().empty());

  // Accepted but never reported (the label could not be stored); then a plain create.
  host().labelRequestResult = true;
  RightClick(device);
  ASSERT_EQ(pane->PendingCreateList().size(), 1u);
  prompt.menuAnswer = ID_LABEL_CREATE;
  RightClick(root);
  EXPECT_TRUE(pane->PendingCreateList().empty());
  AddLabel(1, u"New label", DEVICETREE_REQUEST_MARK);
  Pump();
  EXPECT_EQ(host().Count("LabelChannel_RequestEx"), 0u);
}

}  // namespace
