// The commands behind the pane's toolbar buttons and popup entries.
#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QMenu>

#include <algorithm>
#include <string>

#include "arbolin/DeviceModifyDialog.h"
#include "arbolin/DevicePane.h"
#include "arbolin/Prompt.h"
#include "interfaces/DeviceOperate.h"
#include "toolbar/AdvMFCToolBar.h"

namespace {

// Both overloads turn text into UTF-16 for the host functions, which take plain char16_t pointers.
// Callers keep the result in a named local, because a pointer from c_str() ends with its string.
std::u16string Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdU16String(); }
std::u16string Wide(const QString& text) { return text.toStdU16String(); }

// Stops at the first zero or after chars units, whichever comes first, so a field the host filled
// to its last unit is still read within its bounds. With chars 300 and a field holding "Hall" and
// a zero, n ends at 4.
QString FromField(const char16_t* field, int chars) {
  int n = 0;
  while (n < chars && field[n] != 0) ++n;
  return QString::fromUtf16(field, n);
}

// An entry of a popup list by command id, or null outside the list.
template <class Entry>
const Entry* EntryAt(const std::vector<Entry>& list, int id, int first) {
  // The id's offset from the range start is the list index: with 5 entries, first + 4 gives the
  // last one, while first + 5 and any id below first give null. The pointer leads into the vector,
  // so a handler must finish with it before clearing that list.
  const int index = id - first;
  return index >= 0 && index < static_cast<int>(list.size()) ? &list[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

// Pins one node as the target of whatever run does, then puts both members back. Saving the
// previous values instead of resetting them lets calls nest. The node is kept as a handle, not as
// a pointer, because run can open a popup, and the tree may lose the node while that popup is
// open.
void CDevicePane::WithCommandNode(QTreeWidgetItem* item, const std::function<void()>& run) {
  const CTreeItemHandle previousItem = m_contextItem;
  const bool previousFixed = m_commandNodeFixed;
  m_contextItem = m_tree != nullptr ? m_tree->HandleOf(item) : 0;
  m_commandNodeFixed = true;
  run();
  m_contextItem = previousItem;
  m_commandNodeFixed = previousFixed;
}

// Maps an id range to its handler; true means the id fell into one of the ranges, not that
// anything was done. The toolbar handlers below also send the id picked in their popups back
// through here. The first ranges include their last id, whereas those sized by kPopupRangeSize or
// kSwapRangeSize end one before first + size.
bool CDevicePane::OnCommand(int id) {
  if (id >= ID_DEVICE_TOOLBAR_FIRST && id <= ID_DEVICE_LABEL_OPERATE) {
    OnDeviceToolbarCommand(id);
  } else if (id >= ID_LABEL_TOOLBAR_FIRST && id <= ID_LABEL_RENAME) {
    OnLabelToolbarCommand(id);
  } else if (id >= ID_PLAY_STREAM_FIRST && id <= ID_PLAY_STREAM_LAST) {
    OnPlayStream(id);
  } else if (id >= ID_LABEL_CREATE_ADD && id <= ID_LABEL_CREATE_ADD_LAST) {
    OnCreateLabelAndAdd(id);
  } else if (id >= ID_ADD_TO_LABEL_FIRST && id < ID_ADD_TO_LABEL_FIRST + kPopupRangeSize) {
    OnAddToLabel(id);
  } else if (id >= ID_GOTO_LABEL_FIRST && id < ID_GOTO_LABEL_FIRST + kPopupRangeSize) {
    OnGoToOwnerLabel(id);
  } else if (id >= ID_REMOVE_FROM_LABEL_FIRST && id < ID_REMOVE_FROM_LABEL_FIRST + kPopupRangeSize) {
    OnRemoveFromLabel(id);
  } else if (id >= ID_SWAP_CHANNEL_FIRST && id < ID_SWAP_CHANNEL_FIRST + kSwapRangeSize) {
    OnSwapLabelChannel(id);
  } else {
    return false;
  }
  return true;
}

int CDevicePane::Ask(const QString& text, const QString& caption) {
  return Arbolin_GetPrompt().ShowMessage(this, text, caption, PROMPT_STYLE_QUESTION);
}

// One general text serves each failed host call. The play commands pass the information style, the
// device commands leave the style to the default.
void CDevicePane::Fail(int style) {
  Arbolin_GetPrompt().ShowMessage(this, m_texts.Text("OPERATION_FAILURE"), m_texts.Text("DEVICE_PANE_CAPTION"), style);
}

QString CDevicePane::ReadmeQuestion(const char* readmeKey, const char* questionKey) const {
  // The explanation takes no value: a placeholder in it is shown as it stands, never filled.
  return m_texts.NoValueText(readmeKey) + QStringLiteral("\n\n") + m_texts.Text(questionKey);
}

// ---------------------------------------------------------------------------------------------
// Toolbars

void CDevicePane::OnDeviceToolbarCommand(int id) {
  // The distance from ID_DEVICE_COLLAPSE is the case number that ExecuteDeviceCommand switches on,
  // so the order of these ids and of those cases must change together. No menu is passed, hence
  // the cases that fill a popup add nothing from here.
  if (id >= ID_DEVICE_COLLAPSE && id <= ID_DEVICE_INFO + 1) {
    ExecuteDeviceCommand(nullptr, 0, nullptr, id - ID_DEVICE_COLLAPSE);
  } else if (id == ID_DEVICE_PLAY_STREAM || id == ID_DEVICE_LABEL_OPERATE) {
    // The popup lives on the stack and outlasts the whole lambda, so its entries exist until the
    // chosen command has run.
    QMenu menu(this);
    QTreeWidgetItem* selected = m_tree ? m_tree->SelectedItem() : nullptr;
    // The popup's entries were made for the node selected now, so its command runs on that node.
    WithCommandNode(selected, [&] {
      ExecuteDeviceCommand(&menu, CDeviceTreeCtrl::NodeTypeOf(selected), nullptr, id - ID_DEVICE_COLLAPSE);
      // Zero stands for no choice. Another id goes back to OnCommand while the node is still
      // pinned: a stream entry, for instance, reaches OnPlayStream, which asks CommandItem for its
      // target and gets this node rather than a later selection.
      const int chosen = Arbolin_GetPrompt().TrackPopupMenu(&menu, QCursor::pos());
      if (chosen != 0) OnCommand(chosen);
    });
  } else if (m_tree) {
    m_tree->setFocus();
  }
}

void CDevicePane::OnLabelToolbarCommand(int id) {
  // Playing needs no choice and runs at once. Swapping needs a target position, so it first opens
  // a popup; listForm is true there, which puts the positions straight into the popup instead of a
  // submenu.
  if (id == ID_LABEL_PLAY_STREAM || id == ID_LABEL_SWAP_CHANNEL) {
    if (id == ID_LABEL_PLAY_STREAM) return ExecuteLabelCommand(id, nullptr, false);
    QMenu menu(this);
    WithCommandNode(m_tree ? m_tree->SelectedItem() : nullptr, [&] {
      ExecuteLabelCommand(id, &menu, true);
      const int chosen = Arbolin_GetPrompt().TrackPopupMenu(&menu, QCursor::pos());
      if (chosen != 0) OnCommand(chosen);
    });
    return;
  }
  ExecuteLabelCommand(id, nullptr, false);
}

void CDevicePane::ToggleExpansion(QTreeWidgetItem* item, bool expand, bool labelPart) {
  // A node without children, or one already in the wanted state, ends here, so the toolbar is
  // refreshed only after a real change.
  if (item == nullptr || item->childCount() == 0 || item->isExpanded() == expand) return;
  item->setExpanded(expand);
  if (labelPart) {
    UpdateLabelToolbar(TOOLBAR_UPDATE_EXPAND);
  } else {
    UpdateDeviceToolbar(TOOLBAR_UPDATE_EXPAND);
  }
}

void CDevicePane::ExecuteDeviceCommand(QMenu* menu, int nodeType, QTreeWidgetItem* item, int index) {
  (void)nodeType;
  if (m_tree == nullptr) return;
  // An item passed by the caller wins; otherwise the command applies to the node that CommandItem
  // names, which is how the toolbar path gets its target.
  QTreeWidgetItem* target = item ? item : CommandItem();
  // The numbers are offsets from ID_DEVICE_COLLAPSE. 7 has no case and, like any other number
  // without one, does no more than return the focus to the tree.
  switch (index) {
    case 0:
    case 1:
      ToggleExpansion(target, index == 1, false);
      break;
    case 2:
      CommandAdd();
      break;
    case 3:
      CommandModify(target);
      break;
    case 4:
      CommandRemove(target);
      break;
    case 5:
      CommandRemoveAll();
      break;
    case 6:
      CommandInformation(target);
      break;
    case 8:
      // Cases 8 and 9 carry out nothing themselves: they fill the caller's popup, and the picked
      // entry comes back later as an id of its own.
      if (menu) AddPlayEntries(menu, target);
      break;
    case 9:
      if (menu) AddLabelEntries(menu, target);
      break;
    default:
      break;
  }
  m_tree->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Device commands

void CDevicePane::CommandAdd() {
  CDeviceModifyDialog dialog(m_deviceIsInList, this, DEVICEDIALOG_MODE_ADD);
  dialog.InitDialog();
  // The dialog runs even when the host offers no add function; its answer is then dropped.
  // Acceptance and the function are both needed before anything is sent.
  if (Arbolin_GetPrompt().RunDialog(&dialog) == QDialog::Accepted && m_deviceAdd != nullptr) {
    const std::u16string address = Wide(dialog.m_identity.m_address);
    const std::u16string alias = Wide(dialog.m_identity.m_alias);
    const std::u16string account = Wide(dialog.m_account.m_account);
    const std::u16string password = Wide(dialog.m_account.m_password);
    const int result =
        m_deviceAdd(address.c_str(), dialog.m_identity.m_port, alias.c_str(), account.c_str(), password.c_str());
    // -4 and -3 give the general failure, -2 means the device limit was hit and names that limit,
    // and other results raise no message. The new node is not made here but by the tree when the
    // host reports the added device.
    if (result == -4 || result == -3) {
      Fail();
    } else if (result == -2) {
      const int maximum = m_deviceGetMaxCount ? m_deviceGetMaxCount() : 0;
      Arbolin_GetPrompt().ShowMessage(
          this, m_texts.Format("Device_Msg_SupportMaxDevie", "At most %d devices can be added.", {maximum}),
          m_texts.Text("DEVICE_PANE_CAPTION"), PROMPT_STYLE_FAILURE);
    }
  }
  // Reached after a cancelled dialog and after a failure too, so both toolbars are brought up to
  // date in each case.
  UpdateDeviceToolbar(TOOLBAR_UPDATE_ALL);
  UpdateLabelToolbar(TOOLBAR_UPDATE_ALL);
}

// Fills the dialog from the stored device, without its password: a stored password never
// reaches a window.
bool CDevicePane::FillIdentity(const GUID& device, CDeviceModifyDialog& dialog) {
  // On false the dialog has not been touched, because its fields are written only after the host
  // call succeeded. Callers may therefore go on and show it with its initial values.
  if (m_deviceGetIdentity == nullptr) return false;
  constexpr int kTextChars = 300, kAccountChars = 200;
  char16_t address[kTextChars] = {}, alias[kTextChars] = {}, account[kAccountChars] = {};
  int id = -1, port = 0;
  // The last two arguments, null and 0, offer no buffer for the password, so none can come back.
  // The other buffers start zeroed and are read through FromField with the same sizes that the
  // host was given.
  if (!m_deviceGetIdentity(&device, &id, address, kTextChars, &port, alias, kTextChars, account, kAccountChars,
                           nullptr, 0))
    return false;
  dialog.m_identity.m_id = id;
  dialog.m_identity.m_address = FromField(address, kTextChars).toStdString();
  dialog.m_identity.m_port = port;
  dialog.m_identity.m_alias = FromField(alias, kTextChars).toStdString();
  dialog.m_account.m_account = FromField(account, kAccountChars).toStdString();
  dialog.m_account.m_password.clear();
  return true;
}

void CDevicePane::CommandModify(QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr || d->NodeType != NODETYPE_DEVICE) return;
  // Copied before the dialog opens: its modal loop can let a report delete the node, and the node
  // data goes with it. Nothing after this line reads d or item.
  const GUID device = d->ConnectionGUID;
  CDeviceModifyDialog dialog(m_deviceIsInList, this, DEVICEDIALOG_MODE_MODIFY);
  std::string oldAlias;
  // The fields must be filled before InitDialog is called. The alias is remembered here because
  // the dialog overwrites it, and the title update further down needs both the old and the new
  // one.
  if (FillIdentity(device, dialog)) oldAlias = dialog.m_identity.m_alias;
  dialog.InitDialog();
  if (Arbolin_GetPrompt().RunDialog(&dialog) != QDialog::Accepted || m_deviceModify == nullptr) return;
  const std::u16string address = Wide(dialog.m_identity.m_address);
  const std::u16string alias = Wide(dialog.m_identity.m_alias);
  const std::u16string account = Wide(dialog.m_account.m_account);
  const std::u16string password = Wide(dialog.m_account.m_password);  // empty: the stored one stays
  const int result = m_deviceModify(dialog.m_identity.m_id, address.c_str(), dialog.m_identity.m_port, alias.c_str(),
                                    account.c_str(), password.c_str());
  // -4 to -2 show the failure message and -1 ends without one. Any other result counts as done and
  // goes on to the viewer updates, which must not run for a change the host turned down.
  if (result >= -4 && result <= -2) return Fail();
  if (result == -1) return;
  // Titles are touched only when the alias differs: changing just the port of "Hall" skips this
  // call, while renaming it to "Lobby" sends "Lobby" as the new part and "Hall" as the old one.
  if (dialog.m_identity.m_alias != oldAlias && m_viewerReplaceTitlePart != nullptr) {
    const std::u16string old = Wide(oldAlias);
    m_viewerReplaceTitlePart(static_cast<EM_LayoutOP_PaneType>(0), nullptr, nullptr, 1, alias.c_str(), old.c_str());
  }
  // A device can be shown in its own pane and also inside label panes, hence two calls. The first
  // names the device as the pane's identity; the second passes null there and picks out the device
  // by the fourth argument alone.
  if (m_viewerReleaseStream != nullptr) {
    m_viewerReleaseStream(PANE_TYPE_DEVICE, &device, nullptr, &device, -1);
    m_viewerReleaseStream(PANE_TYPE_LABEL, nullptr, nullptr, &device, -1);
  }
}

void CDevicePane::CommandRemove(QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  // Only a device node with an address names the one device to remove.
  if (d == nullptr || d->NodeType != NODETYPE_DEVICE || d->Address.isEmpty()) return;
  // Id, address and port are taken before the question, since its modal loop may change the tree
  // and leave d pointing at a deleted node.
  const int deviceId = d->DeviceID;
  const std::u16string address = Wide(d->Address);
  const int port = d->Port;
  // Any answer but yes leaves at once, without a request and without a toolbar refresh.
  if (Ask(ReadmeQuestion("Device_Msg_Device_Remove_Readme", "Device_Msg_Device_Remove"),
          m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE")) != PROMPT_ANSWER_YES)
    return;
  if (m_deviceRemove != nullptr) {
    const int result = m_deviceRemove(deviceId, address.c_str(), port);
    if (result >= -5 && result <= -2) Fail();
  }
  UpdateDeviceToolbar(TOOLBAR_UPDATE_ALL);
  UpdateLabelToolbar(TOOLBAR_UPDATE_ALL);
}

void CDevicePane::CommandRemoveAll() {
  if (Ask(ReadmeQuestion("Device_Msg_Device_Remove_Readme", "Device_Msg_Device_RemoveAll"),
          m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE_ALL")) != PROMPT_ANSWER_YES)
    return;
  if (m_deviceRemoveAll != nullptr) {
    // No node is needed here, as the request covers the whole list. The nodes themselves go when
    // the host's delete-all record reaches the tree.
    const int result = m_deviceRemoveAll();
    if (result == -5 || result == -4) Fail();
  }
  UpdateDeviceToolbar(TOOLBAR_UPDATE_ALL);
  UpdateLabelToolbar(TOOLBAR_UPDATE_ALL);
}

void CDevicePane::CommandInformation(QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr || d->NodeType != NODETYPE_DEVICE) return;
  CDeviceModifyDialog dialog(m_deviceIsInList, this, DEVICEDIALOG_MODE_INFORMATION);
  // The result is not needed: if the identity cannot be read, the dialog still opens with its
  // initial fields. The dialog's answer is ignored as well, so this command sends no change to the
  // host.
  FillIdentity(d->ConnectionGUID, dialog);
  dialog.InitDialog();
  Arbolin_GetPrompt().RunDialog(&dialog);
}

// ---------------------------------------------------------------------------------------------
// Play and label entries of a device or channel

void CDevicePane::AddPlayEntries(QMenu* menu, QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr) return;
  // A missing host function counts as no profiles or as no active one. With no profiles the popup
  // gets no play entries, not even the automatic one.
  const int count = m_liveGetProfileCount ? m_liveGetProfileCount(&d->ConnectionGUID) : 0;
  const int active = m_liveGetActiveProfile ? m_liveGetActiveProfile(&d->ConnectionGUID) : -1;
  if (count < 1) return;
  int stream = -1;
  const int mode = m_streamResolutionGet ? m_streamResolutionGet(d->ChannelID, &stream) : -1;
  const QString play = m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_PLAY_STREAM");
  // Only ids 1224..1243 lead to a stream: the automatic entry for streams 0..19, and at most
  // twenty stream entries.
  const int automaticId = ID_PLAY_STREAM_FIRST + std::max(stream, 0);
  if (automaticId <= ID_PLAY_STREAM_LAST) {
    Arbolin_AddMenuEntry(menu, play + QStringLiteral(" (") + m_texts.Text("DEVICE_MENU_STREAM_AUTO_SWITCH") + QStringLiteral(")"),
             automaticId, mode == 0);
  }
  // Texts count from 1 and ids from 0, so i = 0 shows "Stream 1" with the first id. A count above
  // kMaxPlayEntries is cut, which keeps the ids inside the play range. An active value of -1
  // matches no entry, so nothing is ticked.
  for (int i = 0; i < std::min(count, kMaxPlayEntries); ++i) {
    QAction* entry = Arbolin_AddMenuEntry(menu, play + QStringLiteral(" - ") + m_texts.Format("STREAM_ID", "Stream %d", {i + 1}),
                              ID_PLAY_STREAM_FIRST + i, mode != 0);
    if (i == active) {
      entry->setCheckable(true);
      entry->setChecked(true);
    }
  }
}

void CDevicePane::AddLabelEntries(QMenu* menu, QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr || (d->NodeType != NODETYPE_DEVICE && d->NodeType != NODETYPE_CHANNEL)) return;
  const bool isDevice = d->NodeType == NODETYPE_DEVICE;

  // Fills m_addToLabel, which must stay as it is until the pick is handled: each entry's id is its
  // index in this list, and OnAddToLabel turns the id back into the entry.
  m_tree->CollectMenuOperations(1, item, m_addToLabel, GUID_NULL, -1);
  const int maxLabels = m_labelGetMaxCount ? m_labelGetMaxCount() : 0;
  Arbolin_AddMenuEntry(menu, m_texts.Text("DEVICE_MENU_LABEL_CREATE_ADD") + QStringLiteral(" ..."), ID_LABEL_CREATE_ADD,
           static_cast<int>(m_addToLabel.size()) < maxLabels);

  const int maxChannels = m_labelGetMaxChannels ? m_labelGetMaxChannels() : 0;
  int adding = 1;
  if (isDevice) {
    int channels = 0;
    for (int i = 0; i < item->childCount(); ++i) {
      if (CDeviceTreeCtrl::NodeTypeOf(item->child(i)) == NODETYPE_CHANNEL) ++channels;
    }
    // A device goes into a label with all the channels below it. One that shows none at the
    // moment, as after a disconnect, still counts as one, so a full label is not offered for it.
    adding = std::max(channels, 1);
  }
  QMenu* addMenu = new QMenu(m_texts.Text("DEVICE_MENU_LABEL_ADD"), menu);
  for (size_t i = 0; i < m_addToLabel.size(); ++i) {
    auto& entry = m_addToLabel[i];
    // Tells the tree what to show once the new nodes arrive. Adding a whole device selects and
    // scrolls to the label, adding one channel selects and scrolls to the new channel; both expand
    // the label.
    entry.Presentation = isDevice ? (PRESENT_LABEL_EXPAND | PRESENT_LABEL_SELECT | PRESENT_LABEL_SCROLL)
                                  : (PRESENT_LABEL_EXPAND | PRESENT_CHANNEL_SELECT | PRESENT_CHANNEL_SCROLL);
    // With a limit of 64, a label holding 60 is full for a device with 8 channels, as 68 exceeds
    // 64, but a label holding 63 still takes a single channel.
    const bool full = isDevice ? entry.ChannelCount + adding > maxChannels : entry.ChannelCount >= maxChannels;
    Arbolin_AddMenuEntry(addMenu, entry.MenuText, ID_ADD_TO_LABEL_FIRST + static_cast<int>(i), !full);
  }
  // An empty submenu is deleted rather than left behind, because it is already a child of the
  // popup and would otherwise live as long as that does.
  if (addMenu->actions().isEmpty()) {
    delete addMenu;
  } else {
    menu->addMenu(addMenu);
  }
  if (isDevice) return;

  m_tree->CollectMenuOperations(2, item, m_holdingLabels, d->ConnectionGUID, d->ChannelID);
  QMenu* owned = new QMenu(m_texts.Text("DEVICE_MENU_LABEL_OWNED"), menu);
  QMenu* remove = new QMenu(m_texts.Text("DEVICE_MENU_LABEL_REMOVE"), menu);
  // Both submenus come from the same list and differ only in their id base, so index 2 is "go to"
  // in one range and "remove" in the other. The position is shown from 1 with two digits:
  // SequenceID 4 gives "[05]".
  for (size_t i = 0; i < m_holdingLabels.size(); ++i) {
    const auto& entry = m_holdingLabels[i];
    const int position = m_tree->GetItemSequenceID(m_tree->ItemFromHandle(entry.LabelChannelItem));
    const QString text = entry.MenuText + QStringLiteral(" - [%1]").arg(position + 1, 2, 10, QLatin1Char('0'));
    Arbolin_AddMenuEntry(owned, text, ID_GOTO_LABEL_FIRST + static_cast<int>(i));
    Arbolin_AddMenuEntry(remove, text, ID_REMOVE_FROM_LABEL_FIRST + static_cast<int>(i));
  }
  for (QMenu* sub : {owned, remove}) {
    if (sub->actions().isEmpty()) {
      delete sub;
    } else {
      menu->addMenu(sub);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Label commands

void CDevicePane::ExecuteLabelCommand(int id, QMenu* menu, bool listForm) {
  if (m_tree == nullptr) return;
  QTreeWidgetItem* item = CommandItem();
  // A copy: the questions below run a modal loop in which reports may change the tree.
  const CDeviceTreeCtrl_NodeData* data = CDeviceTreeCtrl::NodeData(item);
  const CDeviceTreeCtrl_NodeData node = data ? *data : CDeviceTreeCtrl_NodeData{};
  switch (id) {
    case ID_LABEL_COLLAPSE:
    case ID_LABEL_EXPAND:
      ToggleExpansion(item, id == ID_LABEL_EXPAND, true);
      break;
    case ID_LABEL_CREATE:
      // A plain create: the label it makes is not for a create-and-add that never completed.
      m_pendingCreate.clear();
      // The last argument selects the operation: 0 creates a label, 1 deletes one, 2 deletes all,
      // 3 takes one channel out of a label and 4 takes out all of them. Null GUIDs and -1 fill the
      // places an operation has no value for.
      m_tree->RequestLabelOperation(GUID_NULL, -1, GUID_NULL, -1, 0);
      break;
    case ID_LABEL_DELETE:
      if (node.NodeType == NODETYPE_LABEL &&
          Ask(ReadmeQuestion("Device_Msg_Label_Delete_Readme", "Device_Msg_Label_Delete"),
              m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_DELETE")) == PROMPT_ANSWER_YES)
        m_tree->RequestLabelOperation(node.LabelGUID, -1, GUID_NULL, -1, 1);
      break;
    case ID_LABEL_DELETE_ALL:
      if (Ask(ReadmeQuestion("Device_Msg_Label_Delete_Readme", "Device_Msg_Label_DeleteAll"),
              m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_DELETE_ALL")) == PROMPT_ANSWER_YES)
        m_tree->RequestLabelOperation(GUID_NULL, -1, GUID_NULL, -1, 2);
      break;
    case ID_LABEL_CHANNEL_DELETE:
      if (node.NodeType == NODETYPE_LABEL_CHANNEL &&
          Ask(m_texts.Text("Device_Msg_Label_Channel_Delete"),
              m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE")) == PROMPT_ANSWER_YES)
        m_tree->RequestLabelOperation(node.LabelGUID, node.SequenceID, node.ConnectionGUID, node.ChannelID, 3);
      break;
    case ID_LABEL_CHANNEL_DELETE_ALL:
      if (node.NodeType == NODETYPE_LABEL &&
          Ask(m_texts.Text("Device_Msg_Label_Channel_DeleteAll"),
              m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE_ALL")) == PROMPT_ANSWER_YES)
        m_tree->RequestLabelOperation(node.LabelGUID, -1, GUID_NULL, -1, 4);
      break;
    case ID_LABEL_PLAY_STREAM:
      PlayLabel();
      break;
    case ID_LABEL_SWAP_CHANNEL: {
      if (menu == nullptr) break;
      m_tree->CollectSwapTargets(item, m_swapTargets);
      const QString swapText = m_texts.Text("DEVICE_MENU_LABEL_SWAP_CHANNEL");
      if (m_swapTargets.size() <= 1) {
        Arbolin_AddMenuEntry(menu, swapText, ID_SWAP_CHANNEL_FIRST, false);
        break;
      }
      // In the context popup the targets sit in a submenu of their own; in the toolbar's popup
      // they are the popup.
      QMenu* target = listForm ? menu : menu->addMenu(swapText);
      for (size_t i = 0; i < m_swapTargets.size(); ++i) {
        // The id follows the list index and the text follows the position, and the two drift apart
        // after the node's own place. For a channel at position 2 the targets are 0, 1 and 3, so
        // "Channel 4" carries first + 2.
        Arbolin_AddMenuEntry(target, m_texts.Format("CHANNEL_ID", "Channel %d", {m_swapTargets[i].TargetPosition + 1}),
                 ID_SWAP_CHANNEL_FIRST + static_cast<int>(i));
      }
      break;
    }
    case ID_LABEL_RENAME:
      m_tree->setFocus();
      m_tree->StartRename(item);
      break;
    default:
      break;
  }
  // Rename is left out because it has just opened an in-place editor: moving the focus to the tree
  // now would take it from the editor and end the edit. That is why its case sets the focus
  // beforehand.
  if (id != ID_LABEL_RENAME) m_tree->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Playing

// Asks the host whether a viewer of that identity may open; shows the host's own message when
// it may not.
bool CDevicePane::CanOpenViewer(EM_LayoutOP_PaneType type, const GUID& identity, const COleDateTime& time) {
  // The caller must have checked m_viewerCanOpen, which is called here without a test. The refusal
  // message runs a modal loop, so after false a caller should not rely on item pointers it took
  // earlier.
  char16_t message[kMessageChars] = {};
  if (m_viewerCanOpen(type, &identity, time.m_dt, time.m_status, message, kMessageChars)) return true;
  message[kMessageChars - 1] = 0;  // whatever the host wrote, it ends inside the buffer
  Arbolin_GetPrompt().ShowMessage(this, QString::fromUtf16(message), m_texts.Text("DEVICE_PANE_CAPTION"),
                                  PROMPT_STYLE_INFORMATION);
  return false;
}

void CDevicePane::OnPlayStream(int id) {
  const CDeviceTreeCtrl_NodeData* data = CDeviceTreeCtrl::NodeData(CommandItem());
  if (data == nullptr || m_viewerCanOpen == nullptr || m_viewerOpen == nullptr) return;
  if (data->NodeType != NODETYPE_DEVICE && data->NodeType != NODETYPE_CHANNEL) return;
  // A copy, since the check below can show a message while reports go on changing the tree.
  const CDeviceTreeCtrl_NodeData node = *data;
  const GUID device = node.ConnectionGUID;
  const int channel = node.ChannelID;
  const COleDateTime time = COleDateTime::FromUnixTime(0);
  if (!CanOpenViewer(PANE_TYPE_DEVICE, device, time)) return;
  CStreamRequestData request;
  request.Reset();
  const std::u16string address = Wide(node.Address);
  request.SetName(address.c_str());
  request.port = node.Port;
  request.channel = -1;
  // The menu id carries the stream: first + 3 asks for index 3, the entry shown as "Stream 4". The
  // automatic entry comes through here in the same way.
  request.streamIndex = id - ID_PLAY_STREAM_FIRST;
  const std::u16string title = Wide(m_texts.Text("DEVICE_TREECTRL_DEVICE_ROOT"));
  const int result = m_viewerOpen(PANE_TYPE_DEVICE, &device, time.m_dt, time.m_status, PANE_KIND_FIXED, &request, 1,
                                  channel, title.c_str(), u"");
  if (result >= 1 && result <= 5) Fail(PROMPT_STYLE_INFORMATION);
}

void CDevicePane::PlayLabel() {
  QTreeWidgetItem* item = CommandItem();
  const int type = CDeviceTreeCtrl::NodeTypeOf(item);
  if (type != NODETYPE_LABEL && type != NODETYPE_LABEL_CHANNEL) return;
  // Playing a channel inside a label opens the whole label. The channel only sets position, which
  // is its place in the label, or -1 when the label itself was chosen.
  QTreeWidgetItem* label = type == NODETYPE_LABEL ? item : item->parent();
  const CDeviceTreeCtrl_NodeData* labelData = CDeviceTreeCtrl::NodeData(label);
  if (labelData == nullptr || m_viewerCanOpen == nullptr) return;
  const GUID labelGuid = labelData->LabelGUID;
  const int position = type == NODETYPE_LABEL ? -1 : CDeviceTreeCtrl::NodeData(item)->SequenceID;
  const QString subtitle = label->text(0);
  const COleDateTime time = COleDateTime::FromUnixTime(0);
  if (!CanOpenViewer(PANE_TYPE_LABEL, labelGuid, time)) return;
  if (m_viewerOpen == nullptr || m_labelGetMaxChannels == nullptr) return;
  constexpr int kMaxPositions = 256;
  const int count = std::clamp(m_labelGetMaxChannels(), 1, kMaxPositions);
  // One request for each position, with the position as index, so gaps stay in place. With count
  // 16, a channel at position 4 fills requests[4], a channel at 20 is skipped, and places without
  // a channel keep a default request. The clamp leaves at least one element even if the host
  // reports 0.
  std::vector<CStreamRequestData> requests(static_cast<size_t>(count));
  for (int i = 0; i < label->childCount(); ++i) {
    const CDeviceTreeCtrl_NodeData* c = CDeviceTreeCtrl::NodeData(label->child(i));
    if (c == nullptr || c->NodeType != NODETYPE_LABEL_CHANNEL || c->SequenceID < 0 || c->SequenceID >= count) continue;
    CStreamRequestData& request = requests[static_cast<size_t>(c->SequenceID)];
    request.device = c->ConnectionGUID;
    const std::u16string address = Wide(c->Address);
    request.SetName(address.c_str());
    request.port = c->Port;
    request.channel = c->ChannelID;
    request.streamIndex = -1;
  }
  const std::u16string title = Wide(m_texts.Text("DEVICE_TREECTRL_LABEL_ROOT"));
  const std::u16string sub = Wide(subtitle);
  const int result = m_viewerOpen(PANE_TYPE_LABEL, &labelGuid, time.m_dt, time.m_status, PANE_KIND_FIXED,
                                  requests.data(), count, position, title.c_str(), sub.c_str());
  if (result >= 1 && result <= 5) Fail(PROMPT_STYLE_INFORMATION);
}

// ---------------------------------------------------------------------------------------------
// Popup entries

void CDevicePane::OnCreateLabelAndAdd(int id) {
  // OnCommand sends a whole id range here, but only its first id means create-and-add.
  if (id != ID_LABEL_CREATE_ADD || m_tree == nullptr) return;
  m_pendingCreate.clear();
  QTreeWidgetItem* source = CommandItem();
  if (source == nullptr) return;  // the node went while its popup was open
  // The label does not exist yet, so the entry holds just the source. It waits in m_pendingCreate,
  // and an earlier one is dropped first so that a new label cannot be matched with an old source.
  CDeviceTreeCtrl_MenuOperateData_Label entry;
  entry.SourceItem = m_tree->HandleOf(source);
  entry.ChannelCount = -1;
  m_pendingCreate.push_back(entry);
  // A refused request makes no label, so nothing may wait for one.
  if (!m_tree->RequestLabelOperation(GUID_NULL, -1, GUID_NULL, -1, 0)) m_pendingCreate.clear();
}

void CDevicePane::OnAddToLabel(int id) {
  // The list serves one pick and is then emptied, so a late id finds nothing in EntryAt and does
  // no harm.
  if (const auto* entry = EntryAt(m_addToLabel, id, ID_ADD_TO_LABEL_FIRST)) m_tree->AddToLabel(*entry);
  m_addToLabel.clear();
}

void CDevicePane::OnGoToOwnerLabel(int id) {
  if (const auto* entry = EntryAt(m_holdingLabels, id, ID_GOTO_LABEL_FIRST)) {
    // The lookup gives null when the node was removed while the popup stood open, and then the
    // selection stays where it is.
    if (QTreeWidgetItem* node = m_tree->ItemFromHandle(entry->LabelChannelItem)) {
      m_tree->setCurrentItem(node);
      m_tree->scrollToItem(node);
    }
  }
  m_holdingLabels.clear();
}

void CDevicePane::OnRemoveFromLabel(int id) {
  const auto* entry = EntryAt(m_holdingLabels, id, ID_REMOVE_FROM_LABEL_FIRST);
  const CDeviceTreeCtrl_NodeData* d =
      entry ? CDeviceTreeCtrl::NodeData(m_tree->ItemFromHandle(entry->LabelChannelItem)) : nullptr;
  // Clearing the list here is fine for d, which points into the tree node and not into the list;
  // entry, however, must not be used after this line.
  m_holdingLabels.clear();
  if (d == nullptr) return;
  const CDeviceTreeCtrl_NodeData node = *d;  // the question runs a modal loop that may change the tree
  if (Ask(m_texts.Text("Device_Msg_Label_Channel_Delete"),
          m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE")) == PROMPT_ANSWER_YES)
    m_tree->RequestLabelOperation(node.LabelGUID, node.SequenceID, node.ConnectionGUID, node.ChannelID, 3);
}

void CDevicePane::OnSwapLabelChannel(int id) {
  // Sends a move request only. The node takes its new place when the host reports the move back to
  // the tree.
  if (const auto* entry = EntryAt(m_swapTargets, id, ID_SWAP_CHANNEL_FIRST)) m_tree->MoveLabelChannel(*entry);
  m_swapTargets.clear();
}
