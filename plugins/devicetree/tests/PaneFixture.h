/*
 * Puts a live pane in front of each test and plays the host towards it. Helpers send reports
 * through op, call Pump so that queued work reaches the widgets, then look up the resulting item
 * in the tree. Questions that the pane asks back are answered by the recording host and the prompt
 * member. A test therefore scripts those two first and triggers the action afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "RecordingHost.h"
#include "interfaces/DeviceOperate.h"
#include "toolbar/AdvMFCToolBar.h"

// A pane made through the exports, registered with the recording host, answered by the
// recording prompt, shown offscreen.
class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    host().Reset();
    Arbolin_SetPrompt(&prompt);
    arb::SetApplicationType(APP_TYPE_MAIN);
    // Starts as a failure, so a creation call that leaves the result unwritten also stops the test
    // here.
    EM_Arbolin_Result result = ARBOLIN_RESULT_CREATE_FAILED;
    dock = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, op, &result);
    ASSERT_EQ(result, ARBOLIN_RESULT_OK);
    pane = static_cast<CDevicePane*>(op);
    host().Register(op);
    pane->resize(400, 700);
    pane->show();
    Pump();
    tree = pane->Tree();
  }
  void TearDown() override {
    // The pane goes first, while prompt and host still answer. The prompt is a member of the
    // fixture, so its pointer must be withdrawn before the fixture dies.
    arb::DestroyViewer(dock);
    Arbolin_SetPrompt(nullptr);
    host().Reset();
  }

  static CRecordingHost& host() { return CRecordingHost::Get(); }

  static std::u16string Address(uint32_t n) { return u"10.0.0." + QString::number(n).toStdU16String(); }
  static int Port(uint32_t n) { return 6000 + static_cast<int>(n); }

  // A device reported added, with `channels` channels named "Cam 1".. when connected.
  QTreeWidgetItem* AddDevice(uint32_t n, const char16_t* alias, int channels = 0, bool connected = false) {
    const GUID g = MakeGuid(n);
    const std::u16string address = Address(n);
    op->OnDeviceOperate(OPERATE_ADD, &g, address.c_str(), Port(n), alias);
    // The host is marked connected before the report, so a pane that asks back while handling it
    // gets a matching answer. Without connected, the channels argument has no effect. Channel
    // numbers start at 0, so channel 0 is "Cam 1".
    if (connected) {
      host().SetConnected(g, true);
      op->OnDeviceConnectionOperate(CONNECT_STATE_CONNECTED, &g, address.c_str(), Port(n), alias);
      for (int c = 0; c < channels; ++c) {
        const std::u16string name = u"Cam " + QString::number(c + 1).toStdU16String();
        op->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &g, address.c_str(), Port(n), alias, c, name.c_str());
      }
    }
    Pump();
    return tree->FindDeviceNode(g, NODETYPE_DEVICE);
  }

  QTreeWidgetItem* AddLabel(uint32_t n, const char16_t* name, int flag = 0) {
    // The offset keeps label GUIDs apart from device GUIDs while device numbers stay below 1000:
    // label 2 uses 1002.
    const GUID g = MakeGuid(1000 + n);
    op->OnLabelOperate(OPERATE_ADD, &g, static_cast<int>(n), name, flag);
    Pump();
    return tree->FindLabelNode(g, NODETYPE_LABEL);
  }

  // A label channel of device `n` (its address and port), reported as the host would.
  void AddLabelChannel(QTreeWidgetItem* label, int position, uint32_t n, int channel, const char16_t* alias,
                       const char16_t* channelName, const char16_t* stored = u"", int flag = 0,
                       int presentation = 0) {
    // The label must be a non-null label node, because its GUID is read from the node data.
    const GUID l = CDeviceTreeCtrl::NodeData(label)->LabelGUID;
    const GUID d = MakeGuid(n);
    const std::u16string address = Address(n);
    op->OnLabelChannelOperate(OPERATE_CHANNEL_ADD, &l, 1, &d, position, static_cast<int>(n), address.c_str(), Port(n),
                              alias, channel, channelName, stored, -1, flag, presentation);
    Pump();
  }

  void Select(QTreeWidgetItem* item) {
    tree->setCurrentItem(item);
    item->setSelected(true);
    Pump();
  }

  // The registered enabled state of a toolbar command after the queued requests ran.
  int State(CAdvMFCToolBar* toolbar, int id) {
    Pump();
    const CAdvMFCToolBar_ControlData* entry = toolbar->FindControlData(id);
    return entry ? entry->state : -1;
  }

  // The context menu of an item, as the prompt saw it.
  std::vector<MenuEntry> ContextMenu(QTreeWidgetItem* item) {
    // An item outside the visible area has no usable rectangle, so it is scrolled into view first.
    // The rectangle is in viewport coordinates and is mapped to the tree.
    tree->scrollToItem(item);
    const QPoint point = tree->viewport()->mapTo(tree, tree->visualItemRect(item).center());
    const size_t before = prompt.menus.size();
    pane->OnContextMenu(point);
    // No new record means no popup was shown; returning back() here would hand out an earlier
    // menu.
    if (prompt.menus.size() == before) return {};
    return prompt.menus.back();
  }

  static std::vector<int> Ids(const std::vector<MenuEntry>& menu) {
    std::vector<int> ids;
    // A command, a separator and a submenu read as {id, 0, -1}.
    for (const auto& e : menu) ids.push_back(e.separator ? 0 : e.sub.empty() ? e.id : -1);
    return ids;
  }

  CRecordingPrompt prompt;
  IARB_DeviceOperate* op = nullptr;
  QDockWidget* dock = nullptr;
  CDevicePane* pane = nullptr;
  CDeviceTreeCtrl* tree = nullptr;
};

// The texts of an item's children, in order.
inline std::vector<QString> ChildTexts(QTreeWidgetItem* item) {
  // A null item gives an empty list, so a missing node shows up as a failed comparison.
  std::vector<QString> out;
  for (int i = 0; item != nullptr && i < item->childCount(); ++i) out.push_back(item->child(i)->text(0));
  return out;
}
