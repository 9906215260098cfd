/*
 * Shows devices with their channels under one root and labels with the channels placed in them
 * under another, following the records the host sends. User actions such as renaming, adding,
 * moving or deleting go out as requests through host function pointers; the nodes change when a
 * record returns through ApplyDeviceCallbackData or ApplyLabelCallbackData. InitializeTree has to
 * run first, since records find no place without the roots. Popup entries and the drop target keep
 * numeric handles instead of item pointers and look the node up again on each use, because a
 * record may have deleted it meanwhile.
 */
#include "arbolin/DeviceTreeCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

#include "arbolin/ArbolinImages.h"
#include "arbolin/ArbolinTexts.h"
#include "interfaces/DeviceOperate.h"

namespace {

std::u16string Utf16(const QString& text) { return text.toStdU16String(); }

bool IsLabelChannel(const CDeviceTreeCtrl_NodeData* data) {
  return data != nullptr && data->NodeType == NODETYPE_LABEL_CHANNEL;
}

// The in-place editor of label names: at most 250 characters, and the typed text reaches the
// item only when the tree takes it as it stands.
class CDeviceTreeEditDelegate : public QStyledItemDelegate {
 public:
  explicit CDeviceTreeEditDelegate(CDeviceTreeCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setMaxLength(CDeviceTreeCtrl::kLabelNameMaxChars);
    // Tells the tree which item is being edited for as long as the editor exists; destroyEditor
    // takes that back before the widget goes.
    m_tree->SetEditingItem(m_tree->ItemOfIndex(index));
    return editor;
  }

  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    m_tree->SetEditingItem(nullptr);
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line == nullptr) return;
    const QString typed = line->text();
    // The tree's answer decides whether the text is written. For a changed label name it is false,
    // so the model keeps the old name until the host confirms the new one.
    if (m_tree->OnEndLabelEdit(m_tree->ItemOfIndex(index), &typed)) model->setData(index, typed, Qt::EditRole);
  }

 private:
  CDeviceTreeCtrl* m_tree;
};

}  // namespace

CDeviceTreeCtrl::CDeviceTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("DeviceTreeCtrl"));
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);  // buttons and lines at the root
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The edit key is the only trigger left on; other edits start through StartRename, and the edit
  // override turns away every node that is not a label.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setDragEnabled(false);  // the host runs the drag from the mouse events it sees
  setIconSize(QSize(16, 16));
  setItemDelegate(new CDeviceTreeEditDelegate(this));
}

CDeviceTreeCtrl::~CDeviceTreeCtrl() = default;

void CDeviceTreeCtrl::InitializeTree(const CArbolinTexts* texts) {
  m_texts = texts;
  m_icons.clear();
  for (int i = 0; i < TREEIMAGE_COUNT; ++i) m_icons.push_back(Arbolin_NodeIcon(i));
  // Roots are made only in an empty tree, so a later call keeps all nodes and just reloads the
  // icons.
  if (topLevelItemCount() == 0) {
    const auto makeRoot = [&](int type, const char* key, int image) {
      CDeviceTreeCtrl_NodeData data;
      data.NodeType = type;
      CDeviceTreeItem* root = NewItem(data, m_texts ? m_texts->Text(key) : QString::fromLatin1(key), image);
      QFont bold = root->font(0);
      bold.setBold(true);
      root->setFont(0, bold);
      addTopLevelItem(root);
      root->setExpanded(true);
      return root;
    };
    m_deviceRoot = makeRoot(NODETYPE_DEVICE_ROOT, "DEVICE_TREECTRL_DEVICE_ROOT", TREEIMAGE_RECORDER);
    m_labelRoot = makeRoot(NODETYPE_LABEL_ROOT, "DEVICE_TREECTRL_LABEL_ROOT", TREEIMAGE_FOLDER);
  }
  // Roots made before the images existed get theirs now.
  ForEachItem(nullptr, [&](QTreeWidgetItem* item) { SetImage(item, ImageOf(item)); });
}

// ---------------------------------------------------------------------------------------------
// Items

CDeviceTreeItem* CDeviceTreeCtrl::NewItem(const CDeviceTreeCtrl_NodeData& data, const QString& text, int image) {
  // Each item takes the next number, so the handle of a deleted item matches no later one. 0 is
  // kept for "no item", as HandleOf and ItemFromHandle show.
  auto* item = new CDeviceTreeItem(data, m_nextHandle++);
  item->setText(0, text);
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Only labels get the editable flag, matching OnBeginLabelEdit; both must agree for an editor to
  // open.
  if (data.NodeType == NODETYPE_LABEL) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  SetImage(item, image);
  return item;
}

void CDeviceTreeCtrl::SetImage(QTreeWidgetItem* item, int image) {
  auto* node = static_cast<CDeviceTreeItem*>(item);
  // The item type marks the nodes this class made. An item of another type carries no node data,
  // so nothing may be read or written through the cast pointer before this test.
  if (node == nullptr || item->type() != QTreeWidgetItem::UserType) return;
  // The index is stored even when no icon is loaded for it, which lets InitializeTree give the
  // node its picture later.
  node->m_image = image;
  if (image >= 0 && static_cast<size_t>(image) < m_icons.size()) item->setIcon(0, m_icons[static_cast<size_t>(image)]);
}

// The pointer leads into the item and ends with it. Code that opens a dialog or a popup in between
// must copy the data first. Null comes back for a null item, so lookups can be passed in directly.
const CDeviceTreeCtrl_NodeData* CDeviceTreeCtrl::NodeData(const QTreeWidgetItem* item) {
  if (item == nullptr || item->type() != QTreeWidgetItem::UserType) return nullptr;
  return &static_cast<const CDeviceTreeItem*>(item)->m_data;
}

int CDeviceTreeCtrl::NodeTypeOf(const QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* data = NodeData(item);
  return data != nullptr ? data->NodeType : 0;
}

int CDeviceTreeCtrl::ImageOf(const QTreeWidgetItem* item) {
  if (item == nullptr || item->type() != QTreeWidgetItem::UserType) return -1;
  return static_cast<const CDeviceTreeItem*>(item)->m_image;
}

CTreeItemHandle CDeviceTreeCtrl::HandleOf(const QTreeWidgetItem* item) const {
  if (item == nullptr || item->type() != QTreeWidgetItem::UserType) return 0;
  return static_cast<const CDeviceTreeItem*>(item)->m_handle;
}

template <class Fn>
void CDeviceTreeCtrl::ForEachItem(QTreeWidgetItem* from, Fn fn) const {
  // Depth first, each item before its children.
  std::vector<QTreeWidgetItem*> stack;
  if (from != nullptr) {
    stack.push_back(from);
  } else {
    // Pushed last to first, so they come off the stack in the order shown: roots A and B are
    // pushed as B, A, and A is visited first. The children below are handled in the same way.
    for (int i = topLevelItemCount(); i-- > 0;) stack.push_back(topLevelItem(i));
  }
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    // Children are read after fn returns, so fn must not delete the item it is given.
    // MarkLabelChannelsPresent collects its nodes first and changes them after the walk.
    fn(item);
    for (int i = item->childCount(); i-- > 0;) stack.push_back(item->child(i));
  }
}

template <class Pred>
QTreeWidgetItem* CDeviceTreeCtrl::FindFirst(QTreeWidgetItem* from, Pred pred) const {
  QTreeWidgetItem* found = nullptr;
  // The walk does not stop at a match; later items are merely skipped, so the result is the first
  // match from the top, a parent before its children.
  ForEachItem(from, [&](QTreeWidgetItem* item) {
    if (found == nullptr && pred(item)) found = item;
  });
  return found;
}

QTreeWidgetItem* CDeviceTreeCtrl::ItemFromHandle(CTreeItemHandle handle) const {
  if (handle == 0) return nullptr;
  // A search through the whole tree, which makes a stale handle harmless: it yields null where a
  // kept pointer would dangle.
  return FindFirst(nullptr, [&](QTreeWidgetItem* item) { return HandleOf(item) == handle; });
}

bool CDeviceTreeCtrl::ContainsItem(const QTreeWidgetItem* item) const {
  if (item == nullptr) return false;
  // Compares addresses and never reads through item, so it may be asked about a pointer whose item
  // is already gone.
  return FindFirst(nullptr, [&](QTreeWidgetItem* candidate) { return candidate == item; }) != nullptr;
}

QTreeWidgetItem* CDeviceTreeCtrl::FindDeviceNode(const GUID& device, int type, int channel) const {
  if (m_deviceRoot == nullptr) return nullptr;
  // Type 0 and channel -1 match anything. Channel nodes carry their device's GUID as well, so a
  // search for the device itself should name its type.
  return FindFirst(m_deviceRoot, [&](QTreeWidgetItem* item) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    return d != nullptr && d->ConnectionGUID == device && (type == 0 || d->NodeType == type) &&
           (channel == -1 || d->ChannelID == channel);
  });
}

QTreeWidgetItem* CDeviceTreeCtrl::FindLabelNode(const GUID& label, int type) const {
  if (m_labelRoot == nullptr) return nullptr;
  // Channels in a label share its LabelGUID, so the type tells the label from its content. The
  // root is left out, which keeps a search for the null GUID from returning it.
  return FindFirst(m_labelRoot, [&](QTreeWidgetItem* item) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    return d != nullptr && d->NodeType != NODETYPE_LABEL_ROOT && d->LabelGUID == label &&
           (type == 0 || d->NodeType == type);
  });
}

QTreeWidgetItem* CDeviceTreeCtrl::FindLabelChannelNode(const GUID& label, int position, const GUID& device,
                                                       int channel) const {
  if (m_labelRoot == nullptr) return nullptr;
  // The same channel can sit in a label more than once, so the position is part of the key; -1 for
  // position or channel accepts any.
  return FindFirst(m_labelRoot, [&](QTreeWidgetItem* item) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    return IsLabelChannel(d) && d->LabelGUID == label && (position == -1 || d->SequenceID == position) &&
           d->ConnectionGUID == device && (channel == -1 || d->ChannelID == channel);
  });
}

// Null is accepted, which lets callers pass a search result straight in. A deleted root is
// forgotten first, and later searches below it then find nothing instead of following a dead
// pointer.
void CDeviceTreeCtrl::DeleteItem(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  if (item == m_deviceRoot) m_deviceRoot = nullptr;
  if (item == m_labelRoot) m_labelRoot = nullptr;
  delete item;  // the node data goes with its item, the subtree with it
}

void CDeviceTreeCtrl::DeleteChildren(QTreeWidgetItem* item, int type) {
  if (item == nullptr) return;
  // Runs from the end, because each deletion shifts the children after it. Type 0 removes all of
  // them.
  for (int i = item->childCount(); i-- > 0;) {
    QTreeWidgetItem* child = item->child(i);
    if (type == 0 || NodeTypeOf(child) == type) DeleteItem(child);
  }
}

QTreeWidgetItem* CDeviceTreeCtrl::SelectedItem() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

// ---------------------------------------------------------------------------------------------
// Accessors

GUID CDeviceTreeCtrl::GetItemGuid(QTreeWidgetItem* item) const {
  // As in the accessors below, a null item means the selected one. A node of the label part
  // answers with its label's GUID, even a label channel, which also has a device GUID.
  const CDeviceTreeCtrl_NodeData* d = NodeData(item ? item : SelectedItem());
  if (d == nullptr) return GUID_NULL;
  return (d->NodeType & NODETYPE_LABEL_PART) ? d->LabelGUID : d->ConnectionGUID;
}

int CDeviceTreeCtrl::GetItemChannelID(QTreeWidgetItem* item) const {
  const CDeviceTreeCtrl_NodeData* d = NodeData(item ? item : SelectedItem());
  return d ? d->ChannelID : -1;
}

int CDeviceTreeCtrl::GetItemSequenceID(QTreeWidgetItem* item) const {
  const CDeviceTreeCtrl_NodeData* d = NodeData(item ? item : SelectedItem());
  return d ? d->SequenceID : -1;
}

int CDeviceTreeCtrl::GetItemDeviceID(QTreeWidgetItem* item) const {
  const CDeviceTreeCtrl_NodeData* d = NodeData(item ? item : SelectedItem());
  return d ? d->DeviceID : -1;
}

QString CDeviceTreeCtrl::GetItemAddress(QTreeWidgetItem* item) const {
  const CDeviceTreeCtrl_NodeData* d = NodeData(item ? item : SelectedItem());
  return d ? d->Address : QString();
}

QString CDeviceTreeCtrl::GetItemDisplayName(QTreeWidgetItem* item) const {
  QTreeWidgetItem* target = item ? item : SelectedItem();
  if (target == nullptr) return QString();
  // Only label channels have a "[05] " prefix added by this class, so a label named "[A] Hall" is
  // returned unchanged.
  return NodeTypeOf(target) == NODETYPE_LABEL_CHANNEL ? StripPositionPrefix(target->text(0)) : target->text(0);
}

int CDeviceTreeCtrl::GetItemChildCount(QTreeWidgetItem* item) const {
  QTreeWidgetItem* target = item ? item : SelectedItem();
  return target ? target->childCount() : -1;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString CDeviceTreeCtrl::FormatLabelChannelText(int position, const QString& deviceAlias, const QString& channelName,
                                                int channelIndex, const QString& labelChannelName) const {
  const QString device =
      !deviceAlias.isEmpty() ? deviceAlias : (m_texts ? m_texts->Text("UNKNOWN") : QStringLiteral("UNKNOWN"));
  // The live channel name comes first, then the name stored earlier, then a numbered text.
  // Position 4, alias "Hall", no names and channel index 2 give "[05] Hall (Channel 3)"; with the
  // stored name "Hall (Door)" the result is "[05] Hall (Door)", as that name already includes the
  // device.
  QString body;
  if (!channelName.isEmpty()) {
    body = device + QStringLiteral(" (") + channelName + QStringLiteral(")");
  } else if (labelChannelName.isEmpty()) {
    const QString channel = m_texts ? m_texts->Format("CHANNEL_ID", "Channel %d", {channelIndex + 1})
                                    : QStringLiteral("Channel %1").arg(channelIndex + 1);
    body = device + QStringLiteral(" (") + channel + QStringLiteral(")");
  } else {
    body = labelChannelName;
  }
  return QStringLiteral("[%1] ").arg(position + 1, 2, 10, QLatin1Char('0')) + body;
}

QString CDeviceTreeCtrl::StripPositionPrefix(const QString& text) {
  const qsizetype open = text.indexOf(QLatin1Char('['));
  const qsizetype close = text.indexOf(QStringLiteral("] "));
  if (open < 0 || close < 0 || open >= close) return text;
  QString stripped = text;
  // For "[05] Hall (Door)" open is 0 and close is 3, so 5 characters go and "Hall (Door)" remains.
  // Text without such a prefix comes back as it was.
  stripped.remove(open, close + 2 - open);
  return stripped;
}

int CDeviceTreeCtrl::CompareLabelChannels(const CDeviceTreeCtrl_NodeData* a, const CDeviceTreeCtrl_NodeData* b) {
  // Anything that is not a label channel compares as equal, so the sort has no order of its own
  // for it.
  if (!IsLabelChannel(a) || !IsLabelChannel(b)) return 0;
  if (a->SequenceID < b->SequenceID) return -1;
  if (a->SequenceID > b->SequenceID) return 1;
  return 0;  // equal positions: a stable sort keeps their insertion order
}

QString CDeviceTreeCtrl::DeviceText(const CDeviceCallbackData& record) const {
  // A device without an alias is shown by its address.
  const std::string& shown = record.Identity.m_alias.empty() ? record.Identity.m_address : record.Identity.m_alias;
  return QString::fromStdString(shown);
}

// ---------------------------------------------------------------------------------------------
// Device records

void CDeviceTreeCtrl::ApplyDeviceCallbackData(int kind, const CDeviceCallbackData& record) {
  if (kind == CBDATA_DEVICE) {
    switch (record.Op) {
      case OPERATE_ADD: {
        if (m_deviceRoot == nullptr) return;
        CDeviceTreeCtrl_NodeData data;
        data.NodeType = NODETYPE_DEVICE;
        data.ConnectionGUID = record.Device;
        data.Address = QString::fromStdString(record.Identity.m_address);
        data.Port = record.Identity.m_port;
        data.Alias = QString::fromStdString(record.Identity.m_alias);
        // A new device starts with the red cross and without channels. The connection record turns
        // the mark green, and channel records add the nodes below it.
        m_deviceRoot->addChild(NewItem(data, DeviceText(record), TREEIMAGE_RED_CROSS));
        m_deviceRoot->setExpanded(true);
        return;
      }
      case OPERATE_MODIFY: {
        QTreeWidgetItem* node = FindDeviceNode(record.Device, NODETYPE_DEVICE);
        if (node == nullptr) return;
        const QString text = DeviceText(record);
        if (node->text(0) != text) {
          node->setText(0, text);
          static_cast<CDeviceTreeItem*>(node)->m_data.Alias = QString::fromStdString(record.Identity.m_alias);
        }
        return;
      }
      case OPERATE_DELETE:
        DeleteItem(FindDeviceNode(record.Device, NODETYPE_DEVICE));
        return;
      case OPERATE_DELETE_ALL:
        DeleteChildren(m_deviceRoot, 0);
        return;
      default:
        return;
    }
  }
  if (kind == CBDATA_CHANNEL) {
    QTreeWidgetItem* device = FindDeviceNode(record.Device, NODETYPE_DEVICE);
    switch (record.Op) {
      case OPERATE_CHANNEL_ADD: {
        if (device == nullptr) return;
        // The device's identity is copied into the channel node, so a command on a channel can
        // read address and port without going to its parent.
        const CDeviceTreeCtrl_NodeData& owner = *NodeData(device);
        CDeviceTreeCtrl_NodeData data;
        data.NodeType = NODETYPE_CHANNEL;
        data.IsConnected = 1;
        data.ConnectionGUID = owner.ConnectionGUID;
        data.Address = owner.Address;
        data.Port = owner.Port;
        data.Alias = owner.Alias;
        data.ChannelID = record.Channel.m_index;
        data.ChannelAlias = QString::fromStdString(record.Channel.m_name);
        device->addChild(NewItem(data, data.ChannelAlias, TREEIMAGE_CAMERA));
        // Labels may already hold this channel from a time when it was away, so their nodes get
        // the green mark and the current names as well.
        MarkLabelChannelsPresent(record);
        return;
      }
      case OPERATE_CHANNEL_MODIFY:
        DeleteItem(FindDeviceNode(record.Device, NODETYPE_CHANNEL, record.Channel.m_index));
        MarkLabelChannelsAbsent(record.Device, record.Channel.m_index);
        return;
      case OPERATE_CHANNEL_DELETE:
        // The record covers all channels of the device, hence -1 for the labels below. Their nodes
        // stay in the labels and only change their mark. DeleteChildren accepts a null device.
        DeleteChildren(device, NODETYPE_CHANNEL);
        MarkLabelChannelsAbsent(record.Device, -1);
        return;
      default:
        return;
    }
  }
  if (kind == CBDATA_CONNECTION) {
    QTreeWidgetItem* device = FindDeviceNode(record.Device, NODETYPE_DEVICE);
    if (device == nullptr) return;
    auto& data = static_cast<CDeviceTreeItem*>(device)->m_data;
    // States other than these two leave the node as it is. On a disconnect the channel nodes go
    // away; they return with new channel records.
    if (record.State == CONNECT_STATE_CONNECTED) {
      SetImage(device, TREEIMAGE_GREEN_TICK);
      data.IsConnected = 1;
    } else if (record.State == CONNECT_STATE_DISCONNECTED) {
      SetImage(device, TREEIMAGE_RED_CROSS);
      data.IsConnected = 0;
      DeleteChildren(device, NODETYPE_CHANNEL);
    }
  }
}

void CDeviceTreeCtrl::MarkLabelChannelsPresent(const CDeviceCallbackData& record) {
  if (m_labelRoot == nullptr) return;
  // One channel may sit in several labels, so all matches are collected before any is changed and
  // stored.
  std::vector<QTreeWidgetItem*> nodes;
  ForEachItem(m_labelRoot, [&](QTreeWidgetItem* item) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    if (IsLabelChannel(d) && d->ConnectionGUID == record.Device && d->ChannelID == record.Channel.m_index)
      nodes.push_back(item);
  });
  for (QTreeWidgetItem* node : nodes) {
    auto& data = static_cast<CDeviceTreeItem*>(node)->m_data;
    data.Alias = QString::fromStdString(record.Identity.m_alias);
    data.ChannelAlias = QString::fromStdString(record.Channel.m_name);
    SetImage(node, TREEIMAGE_GREEN_TICK);
    // The stored name is passed as empty on purpose: the live data has just arrived, so a nameless
    // channel becomes "Channel n" instead of falling back to an older text.
    node->setText(0, FormatLabelChannelText(data.SequenceID, data.Alias, data.ChannelAlias, data.ChannelID, QString()));
    StoreLabelChannelName(node);
  }
}

void CDeviceTreeCtrl::MarkLabelChannelsAbsent(const GUID& device, int channel) {
  if (m_labelRoot == nullptr) return;
  ForEachItem(m_labelRoot, [&](QTreeWidgetItem* item) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    if (IsLabelChannel(d) && d->ConnectionGUID == device && (channel == -1 || d->ChannelID == channel))
      SetImage(item, TREEIMAGE_RED_CROSS);
  });
}

// The host keeps the shown name as the label channel's name, for the times its recorder is away.
void CDeviceTreeCtrl::StoreLabelChannelName(QTreeWidgetItem* node) {
  if (m_labelChannelRequest == nullptr) return;
  const CDeviceTreeCtrl_NodeData& d = *NodeData(node);
  // The prefix is cut off because the position goes as a separate argument and changes with each
  // move: "[05] Hall (Door)" at position 4 is stored as "Hall (Door)".
  const std::u16string name = Utf16(StripPositionPrefix(node->text(0)));
  m_labelChannelRequest(OPERATE_CHANNEL_MODIFY, &d.LabelGUID, d.SequenceID, &d.ConnectionGUID, d.ChannelID,
                        name.c_str(), DEVICETREE_REQUEST_MARK, 0);
}

// ---------------------------------------------------------------------------------------------
// Label records

void CDeviceTreeCtrl::ApplyLabelCallbackData(int kind, const CLabelCallbackData& record) {
  if (kind == CBDATA_LABEL) {
    switch (record.Op) {
      case OPERATE_ADD: {
        if (m_labelRoot == nullptr) return;
        CDeviceTreeCtrl_NodeData data;
        data.NodeType = NODETYPE_LABEL;
        data.LabelGUID = record.Label;
        data.LabelAlias = QString::fromStdString(record.LabelName);
        CDeviceTreeItem* label = NewItem(data, data.LabelAlias, TREEIMAGE_FOLDER);
        m_labelRoot->addChild(label);
        m_labelRoot->setExpanded(true);
        // The mark shows that this tree asked for the label. Only then does the label take the
        // selection and open its editor for a name; labels made elsewhere appear without
        // disturbing the user.
        if (record.Flag == DEVICETREE_REQUEST_MARK) {
          setCurrentItem(label);
          scrollToItem(label);
          StartRename(label);
        }
        return;
      }
      case OPERATE_MODIFY: {
        QTreeWidgetItem* label = FindLabelNode(record.Label, NODETYPE_LABEL);
        if (label == nullptr) return;
        const QString name = QString::fromStdString(record.LabelName);
        // Completes a rename begun in OnEndLabelEdit, which left the old text standing. Text and
        // LabelAlias change together, since the popups take the label's name from LabelAlias.
        if (label->text(0) != name) {
          label->setText(0, name);
          static_cast<CDeviceTreeItem*>(label)->m_data.LabelAlias = name;
        }
        return;
      }
      case OPERATE_DELETE:
        DeleteItem(FindLabelNode(record.Label, NODETYPE_LABEL));
        return;
      case OPERATE_DELETE_ALL:
        DeleteChildren(m_labelRoot, 0);
        return;
      default:
        return;
    }
  }
  if (kind == CBDATA_LABEL_CHANNEL) {
    switch (record.Op) {
      case OPERATE_CHANNEL_ADD:
        AddLabelChannelNode(record);
        return;
      // For a label channel, modify means a new position, not a new name.
      case OPERATE_CHANNEL_MODIFY:
        MoveLabelChannelNode(record);
        return;
      case OPERATE_CHANNEL_DELETE: {
        const CLabelChannel& c = record.LabelChannel;
        // All four values are needed, as the same channel may stand at two positions of one label
        // and only one of them is meant.
        DeleteItem(FindLabelChannelNode(record.Label, c.m_position, c.m_deviceGuid, c.m_channelIndex));
        return;
      }
      case OPERATE_CHANNEL_DELETE_ALL:
        DeleteChildren(FindLabelNode(record.Label, NODETYPE_LABEL), 0);
        return;
      default:
        return;
    }
  }
}

void CDeviceTreeCtrl::AddLabelChannelNode(const CLabelCallbackData& record) {
  QTreeWidgetItem* label = FindLabelNode(record.Label, NODETYPE_LABEL);
  if (label == nullptr) return;
  const CLabelChannel& c = record.LabelChannel;
  CDeviceTreeCtrl_NodeData data;
  data.NodeType = NODETYPE_LABEL_CHANNEL;
  data.LabelGUID = record.Label;
  data.ConnectionGUID = c.m_deviceGuid;
  data.SequenceID = c.m_position;
  data.DeviceID = c.m_identity.m_id;
  data.Address = QString::fromStdString(c.m_identity.m_address);
  data.Port = c.m_identity.m_port;
  data.Alias = QString::fromStdString(c.m_identity.m_alias);
  data.ChannelID = c.m_channelIndex;
  data.ChannelAlias = QString::fromStdString(c.m_channelName);
  // The last argument is used only when the record has no channel name, that is, while nothing
  // better is known.
  const QString text = FormatLabelChannelText(c.m_position, data.Alias, data.ChannelAlias, c.m_channelIndex,
                                              QString::fromStdString(c.m_previousAlias));
  CDeviceTreeItem* node = NewItem(data, text, TREEIMAGE_RED_CROSS);
  label->addChild(node);
  // The node was appended at the end; sorting puts it at its position.
  SortLabelChannels(label);
  // The red cross given above stays unless the device is in the tree and connected. A device that
  // is not in the tree gives null through both calls and counts as absent.
  const CDeviceTreeCtrl_NodeData* device = NodeData(FindDeviceNode(data.ConnectionGUID, NODETYPE_DEVICE));
  if (device != nullptr && device->IsConnected == 1) SetImage(node, TREEIMAGE_GREEN_TICK);
  if (record.Flag == DEVICETREE_REQUEST_MARK) {
    StoreLabelChannelName(node);
    // The low 16 bits are for the label and the high 16 for the new channel: 0x00020001 would give
    // 1 to the label and 2 to the channel. The label comes first, so it is already open when the
    // channel is selected or scrolled to.
    ApplyPresentation(label, record.Presentation & 0xFFFF);
    ApplyPresentation(node, (record.Presentation >> 16) & 0xFFFF);
  }
}

void CDeviceTreeCtrl::MoveLabelChannelNode(const CLabelCallbackData& record) {
  if (record.Label == GUID_NULL) return;
  const CLabelChannel& c = record.LabelChannel;
  QTreeWidgetItem* node = FindLabelChannelNode(record.Label, c.m_position, c.m_deviceGuid, c.m_channelIndex);
  // The record names the node by its old position. A negative one is refused because -1 would act
  // as a wildcard in the search and could have matched the wrong entry.
  if (node == nullptr || c.m_position < 0) return;
  auto& data = static_cast<CDeviceTreeItem*>(node)->m_data;
  // OtherPosition is the new place, and number, text and order follow in turn: a move from 4 to 1
  // turns "[05] Hall" into "[02] Hall". The sort reads SequenceID, so that has to be set first.
  data.SequenceID = record.OtherPosition;
  node->setText(0, QStringLiteral("[%1] ").arg(record.OtherPosition + 1, 2, 10, QLatin1Char('0')) +
                       StripPositionPrefix(node->text(0)));
  SortLabelChannels(node->parent());
}

void CDeviceTreeCtrl::SortLabelChannels(QTreeWidgetItem* label) {
  if (label == nullptr || label->childCount() < 2) return;
  std::vector<QTreeWidgetItem*> order;
  for (int i = 0; i < label->childCount(); ++i) order.push_back(label->child(i));
  const auto less = [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return CompareLabelChannels(NodeData(a), NodeData(b)) < 0;
  };
  // Already in order means nothing to do, which spares the nodes from being taken out and put
  // back.
  if (std::is_sorted(order.begin(), order.end(), less)) return;
  std::stable_sort(order.begin(), order.end(), less);

  // Saved before takeChildren, because items that leave the tree lose their selection and may lose
  // the current mark.
  QTreeWidgetItem* current = currentItem();
  const QList<QTreeWidgetItem*> selected = selectedItems();
  const bool keepSignals = signalsBlocked();
  blockSignals(true);  // the same items come back; nothing was selected or deselected
  label->takeChildren();
  label->addChildren(QList<QTreeWidgetItem*>(order.begin(), order.end()));
  if (current != nullptr) setCurrentItem(current);
  for (QTreeWidgetItem* item : selected) item->setSelected(true);
  // Puts back the earlier state instead of plain false, so a caller that had blocked the signals
  // itself still has them blocked.
  blockSignals(keepSignals);
}

void CDeviceTreeCtrl::ApplyPresentation(QTreeWidgetItem* item, int flags) {
  if (item == nullptr) return;
  // The order counts: the node is opened before it is scrolled to, and the editor comes last, as a
  // later selection or scroll could disturb it. StartRename ignores nodes that are not labels.
  if ((flags & PRESENT_LABEL_EXPAND) && item->childCount() > 0 && !item->isExpanded()) item->setExpanded(true);
  if (flags & PRESENT_LABEL_SELECT) setCurrentItem(item);
  if (flags & PRESENT_LABEL_SCROLL) scrollToItem(item);
  if (flags & PRESENT_LABEL_EDIT) StartRename(item);
}

// ---------------------------------------------------------------------------------------------
// Rename

void CDeviceTreeCtrl::StartRename(QTreeWidgetItem* item) {
  if (item == nullptr || !OnBeginLabelEdit(item)) return;
  setFocus();
  editItem(item, 0);
}

bool CDeviceTreeCtrl::OnBeginLabelEdit(QTreeWidgetItem* item) const { return NodeTypeOf(item) == NODETYPE_LABEL; }

// The result tells the editor whether to write the typed text into the item. True is returned for
// nodes that are no label and for an unchanged name, where writing alters nothing; a real rename
// returns false.
bool CDeviceTreeCtrl::OnEndLabelEdit(QTreeWidgetItem* item, const QString* newText) {
  const CDeviceTreeCtrl_NodeData* d = NodeData(item);
  if (d == nullptr || d->NodeType != NODETYPE_LABEL || newText == nullptr) return true;
  const QString oldText = item->text(0);
  // A label always has a name: an empty or blank one is refused and the old name stays.
  if (newText->trimmed().isEmpty()) return false;
  if (oldText == *newText) return true;
  // The name changes when the host reports the rename; until then the old one stays.
  if (m_labelRequest != nullptr) {
    const std::u16string name = Utf16(*newText);
    // Window titles are changed only after the host has accepted the request, so a refused rename
    // leaves titles and tree with the same old name.
    if (m_labelRequest(OPERATE_MODIFY, &d->LabelGUID, name.c_str(), DEVICETREE_REQUEST_MARK) &&
        m_replaceTitlePart != nullptr) {
      const std::u16string old = Utf16(oldText);
      m_replaceTitlePart(PANE_TYPE_LABEL, &d->LabelGUID, nullptr, 1, name.c_str(), old.c_str());
    }
  }
  return false;
}

bool CDeviceTreeCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Every way of starting an edit in the view passes here, so this one test covers the edit key as
  // well as editItem. An invalid index has no item and is refused too.
  if (!OnBeginLabelEdit(itemFromIndex(index))) return false;
  return QTreeWidget::edit(index, trigger, event);
}

// ---------------------------------------------------------------------------------------------
// Positions

bool CDeviceTreeCtrl::GetLabelPositionUsage(const GUID& label, std::vector<uint8_t>& freeFlags, int count) {
  QTreeWidgetItem* node = FindLabelNode(label, NODETYPE_LABEL);
  if (node == nullptr) return false;
  // 1 means free and 0 taken: with count 4 and channels at 0 and 2 the result is 1 only at 1 and
  // 3. A negative count gives an empty list. For an unknown label the function has already
  // returned, and the caller's vector is unchanged.
  freeFlags.assign(static_cast<size_t>(std::max(count, 0)), 1);
  for (int i = 0; i < node->childCount(); ++i) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(node->child(i));
    if (IsLabelChannel(d) && d->SequenceID >= 0 && d->SequenceID < count) freeFlags[static_cast<size_t>(d->SequenceID)] = 0;
  }
  return true;
}

int CDeviceTreeCtrl::GetNextFreePosition(QTreeWidgetItem* item) {
  const int type = NodeTypeOf(item);
  if ((type != NODETYPE_LABEL && type != NODETYPE_LABEL_CHANNEL) || m_getMaxChannels == nullptr) return -1;
  constexpr int kPositions = 256;
  // The host's limit is cut to the size of the used table, so the loops below stay inside it.
  const int count = std::min(m_getMaxChannels(), kPositions);
  QTreeWidgetItem* label = type == NODETYPE_LABEL ? item : item->parent();
  if (label == nullptr) return -1;
  std::vector<bool> used(kPositions, false);
  for (int i = 0; i < label->childCount(); ++i) {
    const CDeviceTreeCtrl_NodeData* d = NodeData(label->child(i));
    if (IsLabelChannel(d) && d->SequenceID >= 0 && d->SequenceID < kPositions) used[static_cast<size_t>(d->SequenceID)] = true;
  }
  // On a label the lowest free place is wanted, on a channel only the place right after it. With
  // 16 places and 0, 1 and 3 taken, the label gives 2, the channel at 1 gives 2, and the channel
  // at 0 gives -1 because 1 is taken.
  if (type == NODETYPE_LABEL) {
    for (int p = 0; p < count; ++p) {
      if (!used[static_cast<size_t>(p)]) return p;
    }
    return -1;
  }
  const int next = NodeData(item)->SequenceID + 1;
  return (next >= 0 && next < count && !used[static_cast<size_t>(next)]) ? next : -1;
}

QTreeWidgetItem* CDeviceTreeCtrl::ItemAtTreePoint(const QPoint& point) const {
  // itemAt expects viewport coordinates, while points passed in and sent out by this class are
  // relative to the whole tree widget.
  return itemAt(viewport()->mapFrom(this, point));
}

bool CDeviceTreeCtrl::HitTestLabel(const QPoint& point, GUID* label, int* position, int* freePosition) {
  // Outputs are reset before the test, so they hold defined values on false too. Each pointer may
  // be null when the caller does not need that value.
  if (label) *label = GUID_NULL;
  if (position) *position = -1;
  if (freePosition) *freePosition = -1;
  QTreeWidgetItem* item = ItemAtTreePoint(point);
  const CDeviceTreeCtrl_NodeData* d = NodeData(item);
  if (d == nullptr || (d->NodeType != NODETYPE_LABEL && d->NodeType != NODETYPE_LABEL_CHANNEL)) return false;
  if (label) *label = d->LabelGUID;
  // -1 says that the label itself was hit; otherwise it is the place of the channel under the
  // point. The free position is -1 as well when there is no room.
  if (position) *position = d->NodeType == NODETYPE_LABEL ? -1 : d->SequenceID;
  if (freePosition) *freePosition = GetNextFreePosition(item);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Popup candidates and requests

int CDeviceTreeCtrl::CollectMenuOperations(int kind, QTreeWidgetItem* source,
                                           std::vector<CDeviceTreeCtrl_MenuOperateData_Label>& list,
                                           const GUID& device, int channel) {
  list.clear();
  if (m_labelRoot == nullptr) return 0;
  ForEachItem(m_labelRoot, [&](QTreeWidgetItem* item) {
    // The walk goes on, but nothing is added once the cap is reached, which bounds the number of
    // menu ids the list can need.
    if (static_cast<int>(list.size()) >= kMaxLabelMenuEntries) return;
    const CDeviceTreeCtrl_NodeData* d = NodeData(item);
    if (d == nullptr) return;
    // Kind 1 lists each label as a place to add the source to and ignores device and channel. Kind
    // 2 lists each spot in the labels where that device's channel already sits, under the name of
    // the label around it.
    if (kind == 1 && d->NodeType == NODETYPE_LABEL) {
      CDeviceTreeCtrl_MenuOperateData_Label entry;
      entry.SourceItem = HandleOf(source);
      entry.TargetItem = HandleOf(item);
      entry.MenuText = d->LabelAlias;
      // The number of channels at the time the popup is built; the pane compares it with the limit
      // to decide whether the label is full.
      entry.ChannelCount = item->childCount();
      list.push_back(entry);
    } else if (kind == 2 && d->NodeType == NODETYPE_LABEL_CHANNEL && d->ConnectionGUID == device &&
               d->ChannelID == channel && item->parent() != nullptr) {
      CDeviceTreeCtrl_MenuOperateData_Label entry;
      entry.SourceItem = HandleOf(source);
      entry.TargetItem = HandleOf(item);
      entry.LabelChannelItem = HandleOf(item);
      entry.MenuText = item->parent()->text(0);
      entry.ChannelCount = 0;
      list.push_back(entry);
    }
  });
  return static_cast<int>(list.size());
}

int CDeviceTreeCtrl::CollectSwapTargets(QTreeWidgetItem* item,
                                        std::vector<CDeviceTreeCtrl_MenuOperateData_LabelChannel>& list) {
  list.clear();
  const CDeviceTreeCtrl_NodeData* d = NodeData(item);
  if (!IsLabelChannel(d) || item->parent() == nullptr || m_getSupportMaximum == nullptr) return 0;
  const int maximum = m_getSupportMaximum();
  for (int p = 0; p < maximum && static_cast<int>(list.size()) < kMaxSwapTargets; ++p) {
    // Every place but the node's own is a target, taken or empty. With a maximum of 4 and a
    // channel at 1, the list holds 0, 2 and 3.
    if (p == d->SequenceID) continue;
    list.push_back({HandleOf(item), d->SequenceID, p});
  }
  return static_cast<int>(list.size());
}

void CDeviceTreeCtrl::AddToLabel(const CDeviceTreeCtrl_MenuOperateData_Label& entry) {
  if (m_labelChannelRequest == nullptr) return;
  // Both nodes are looked up again, since either may have been deleted between building the popup
  // and the pick.
  QTreeWidgetItem* source = ItemFromHandle(entry.SourceItem);
  QTreeWidgetItem* target = ItemFromHandle(entry.TargetItem);
  const CDeviceTreeCtrl_NodeData* from = NodeData(source);
  const CDeviceTreeCtrl_NodeData* label = NodeData(target);
  if (from == nullptr || label == nullptr || label->NodeType != NODETYPE_LABEL) return;  // gone meanwhile
  if (from->NodeType == NODETYPE_DEVICE) {
    std::vector<int> channels;
    for (int i = 0; i < source->childCount(); ++i) {
      const CDeviceTreeCtrl_NodeData* c = NodeData(source->child(i));
      if (c != nullptr && c->NodeType == NODETYPE_CHANNEL) channels.push_back(c->ChannelID);
    }
    for (size_t i = 0; i < channels.size(); ++i) {
      // Only the last channel's request carries the presentation flags, so a device with 8
      // channels moves selection and scroll position once instead of 8 times. A device without
      // channel nodes sends nothing.
      const int presentation = i + 1 == channels.size() ? entry.Presentation : 0;
      m_labelChannelRequest(OPERATE_CHANNEL_ADD, &label->LabelGUID, -1, &from->ConnectionGUID, channels[i], nullptr,
                            DEVICETREE_REQUEST_MARK, presentation);
    }
  } else if (from->NodeType == NODETYPE_CHANNEL) {
    m_labelChannelRequest(OPERATE_CHANNEL_ADD, &label->LabelGUID, -1, &from->ConnectionGUID, from->ChannelID, nullptr,
                          DEVICETREE_REQUEST_MARK, entry.Presentation);
  }
}

void CDeviceTreeCtrl::MoveLabelChannel(const CDeviceTreeCtrl_MenuOperateData_LabelChannel& entry) {
  if (m_labelChannelMove == nullptr) return;
  QTreeWidgetItem* item = ItemFromHandle(entry.Item);
  const CDeviceTreeCtrl_NodeData* d = NodeData(item);
  if (!IsLabelChannel(d) || item->parent() == nullptr) return;
  // The label is read from the parent node, so the request names the label that holds the channel
  // now. The tree itself is not changed here; MoveLabelChannelNode does that when the record
  // arrives.
  const CDeviceTreeCtrl_NodeData* label = NodeData(item->parent());
  if (label == nullptr) return;
  m_labelChannelMove(&label->LabelGUID, d->SequenceID, &d->ConnectionGUID, d->ChannelID, entry.TargetPosition);
}

bool CDeviceTreeCtrl::RequestLabelOperation(const GUID& label, int position, const GUID& device, int channel,
                                            int operation) {
  // Stays false when the host function is missing or refuses, and for an unknown operation. The
  // pane relies on this to drop a create-and-add that will never get its label.
  bool queued = false;
  switch (operation) {
    case 0:
      queued = m_labelRequest && m_labelRequest(OPERATE_ADD, &label, nullptr, DEVICETREE_REQUEST_MARK);
      break;
    case 1:
      queued = m_labelRequest && m_labelRequest(OPERATE_DELETE, &label, nullptr, DEVICETREE_REQUEST_MARK);
      break;
    case 2:
      queued = m_labelRequest && m_labelRequest(OPERATE_DELETE_ALL, &label, nullptr, DEVICETREE_REQUEST_MARK);
      setFocus();
      break;
    case 3:
    case 4:
      // Both operations use one host function. For 4 the callers pass position -1 and a null
      // device, as only the label matters.
      queued = m_labelChannelRequest &&
               m_labelChannelRequest(operation == 3 ? OPERATE_CHANNEL_DELETE : OPERATE_CHANNEL_DELETE_ALL, &label,
                                     position, &device, channel, nullptr, DEVICETREE_REQUEST_MARK, 0);
      setFocus();
      break;
    default:
      break;
  }
  return queued;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

QPixmap* CDeviceTreeCtrl::CreateDragImage(QTreeWidgetItem* item) const {
  // The caller owns the returned pixmap. A null item gives null, so the result has to be tested.
  if (item == nullptr) return nullptr;
  const QFontMetrics metrics(font());
  const QString text = item->text(0);
  // 16 for the icon, 4 for the gap, the text and 2 to spare: a text 60 wide gives 82, and the text
  // starts at 20. With a font height of 20 the icon is drawn at y = 2, centred beside the text.
  const int width = 16 + 4 + metrics.horizontalAdvance(text) + 2;
  const int height = std::max(16, metrics.height());
  auto* pixmap = new QPixmap(width, height);
  pixmap->fill(Qt::transparent);
  QPainter painter(pixmap);
  const int image = ImageOf(item);
  if (image >= 0) painter.drawPixmap(0, (height - 16) / 2, Arbolin_NodeImage(image));
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRect(20, 0, width - 20, height), Qt::AlignVCenter | Qt::AlignLeft, text);
  return pixmap;
}

bool CDeviceTreeCtrl::SetDropTarget(QTreeWidgetItem* item) {
  // A pointer that is not in the tree is refused before anything changes, so the old highlight
  // stays. Null is allowed and just clears it.
  if (item != nullptr && !ContainsItem(item)) return false;
  // The old target is found by handle because it may have been deleted since. It is cleared before
  // the new one is set, so naming the same item twice leaves it highlighted.
  if (QTreeWidgetItem* previous = ItemFromHandle(m_dropTarget)) previous->setBackground(0, QBrush());
  m_dropTarget = HandleOf(item);
  if (item != nullptr) item->setBackground(0, palette().brush(QPalette::Highlight));
  return true;
}

void CDeviceTreeCtrl::mousePressEvent(QMouseEvent* event) {
  // Only a left press on an item can become a drag. The point is kept in viewport coordinates, the
  // form itemAt needs when the drag begins.
  m_dragArmed = event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr;
  m_pressPoint = event->position().toPoint();
  // A right press opens the node's menu only: with nothing selected it selects nothing either.
  if (event->button() == Qt::RightButton && SelectedItem() == nullptr) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void CDeviceTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragArmed && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
    // Disarmed before the signal goes out, so one press yields at most one beginDrag however far
    // the mouse moves on.
    m_dragArmed = false;
    // The item under the press counts, not the one the pointer has reached by now. After the
    // signal the base class does not see this move, so it cannot extend the selection during the
    // drag.
    if (QTreeWidgetItem* item = itemAt(m_pressPoint)) {
      emit beginDrag(item, viewport()->mapTo(this, m_pressPoint));
      return;
    }
  }
  QTreeWidget::mouseMoveEvent(event);
}

void CDeviceTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
  m_dragArmed = false;
  QTreeWidget::mouseReleaseEvent(event);
}

QString CDeviceTreeCtrl::ToolTipOf(QTreeWidgetItem* item) const {
  const CDeviceTreeCtrl_NodeData* data = NodeData(item);
  // Only a device that is not connected has a reason to show; every other node gets an empty text,
  // which viewportEvent takes as no tip.
  if (data == nullptr || data->NodeType != NODETYPE_DEVICE || data->IsConnected != 0 || m_getConnectReason == nullptr) {
    return QString();
  }
  char16_t text[512] = {};
  const int length = m_getConnectReason(&data->ConnectionGUID, text, static_cast<int>(std::size(text)));
  return length > 0 ? QString::fromUtf16(text) : QString();
}

bool CDeviceTreeCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipOf(itemAt(help->pos()));
    if (tip.isEmpty()) {
      // Takes away a tip still standing from the node before. Returning true in both cases keeps
      // the base class from showing a tip of its own.
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), tip, viewport());
    }
    return true;
  }
  return QTreeWidget::viewportEvent(event);
}

void CDeviceTreeCtrl::contextMenuEvent(QContextMenuEvent* event) {
  // Only the mouse form: the keyboard form names no point.
  if (event->reason() == QContextMenuEvent::Mouse) emit contextMenuAt(viewport()->mapTo(this, event->pos()));
  // Accepted for the keyboard form too, so the event does not travel on to the parent widget and
  // open another menu there.
  event->accept();
}
