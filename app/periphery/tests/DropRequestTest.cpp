/*
 * Feeds drop requests to DropRequest_Process through a fake host and checks which channel
 * operations come out. Drop() wraps DropRequest_Fill, FakeHost::Host() supplies the callbacks, and
 * the queue callback appends a Queued record to the fake for the test to inspect. The free-cell
 * and free-position callbacks answer from two small sets, so the expected targets can be worked
 * out by hand. The last test looks at DropRequest_Fill alone and needs no host.
 */
#include "periphery/DropRequest.h"

#include <gtest/gtest.h>

#include <set>

#include "interfaces/DeviceOperate.h"
#include "interfaces/ViewerTypes.h"

namespace {

// Made-up addresses used as identities: the fake host compares or ignores them and never
// dereferences them. windowExists accepts the first two, so kGone plays a window that no longer
// exists when the drop is processed.
QWidget* const kPane = reinterpret_cast<QWidget*>(0x1000);
QWidget* const kTree = reinterpret_cast<QWidget*>(0x2000);
QWidget* const kGone = reinterpret_cast<QWidget*>(0x3000);

struct Queued {
  int op, position, channel, flags, extra;
  GUID label, device;
  // Keeps whether the text was null, not the pointer, which may not outlive the call; label and
  // device are stored as copies for the same reason.
  bool textNull;
};

// A label pane of 32 cells and a tree label of 32 positions with some used, and a device
// service that knows two devices.
struct FakeHost {
  // Leaves cells 0 and 3 to 31 free.
  std::set<int> usedCells{1, 2};
  // Leaves positions 1 to 3 and 5 to 31 free.
  std::set<int> usedPositions{0, 4};
  GUID paneLabel{0xAA};
  GUID connected{0x11};
  GUID offline{0x22};
  std::vector<Queued> queued;
  int lastPaneKindAsked = 0;

  // The lambdas capture this, so the returned host is usable only while the FakeHost stays alive
  // at the same address.
  CDropQueueHost Host() {
    CDropQueueHost host;
    host.windowExists = [](QWidget* w) { return w == kPane || w == kTree; };
    host.getPaneKind = [](QWidget*) { return int(PANE_KIND_FIXED); };
    host.getPaneGuid = [this](int, QWidget*) { return paneLabel; };
    // Scans upward from start and stops at cell 32, at count hits or when the array is full. Asked
    // for free cells from 30, it fills in 30 and 31 and returns 2.
    host.findFreeCells = [this](int kind, QWidget*, int count, int* cells, int capacity, int start, bool used) {
      lastPaneKindAsked = kind;
      int n = 0;
      for (int c = start; c < 32 && n < count && n < capacity; ++c)
        if (usedCells.count(c) == (used ? 1u : 0u)) cells[n++] = c;
      return n;
    };
    host.getViewerSupportMaximum = [] { return 32; };
    host.getLabelFreePositions = [this](const GUID*, int count, int* positions, int capacity, int start, bool used) {
      EXPECT_FALSE(used);
      int n = 0;
      for (int p = start; p < 32 && n < count && n < capacity; ++p)
        if (!usedPositions.count(p)) positions[n++] = p;
      return n;
    };
    // Zero channels is how the fake reports a device as not connected.
    host.getChannelCount = [this](const GUID* device) { return *device == connected ? 16 : 0; };
    host.queueChannelOperationEx = [this](int op, const GUID* label, int position, const GUID* device, int channel,
                                          const char16_t* text, int flags, int extra) {
      queued.push_back({op, position, channel, flags, extra, *label, *device, text == nullptr});
      return true;
    };
    return host;
  }
};

// A channel of -1 stands for the whole device.
CDragItemData Item(const GUID& device, int channel) {
  CDragItemData item;
  item.device = device;
  item.channel = channel;
  item.SetAddress(u"10.0.0.9");
  return item;
}

// A null item gives a count of 0. The label can stay null for a live-view drop, which gets its
// label from getPaneGuid.
CDropRequestData Drop(int kind, QWidget* target, const CDragItemData* item, int classType, int paneType, int cell,
                      const GUID* label = nullptr) {
  CDropRequestData drop;
  DropRequest_Fill(drop, kind, target, 5, 6, kTree, item, item ? 1 : 0, classType, paneType, cell, 1, label);
  return drop;
}

// The device has sixteen channels, but only cells 30 and 31 remain from the drop cell on, so
// channels 0 and 1 are queued and the rest are left out.
TEST(DropRequest, WholeDeviceOnCell30QueuesTheTwoFreeCells) {
  FakeHost fake;
  CDragItemData item = Item(fake.connected, -1);
  CDropRequestData drop = Drop(DROP_TARGET_LIVE_VIEW, kPane, &item, 3, PANE_TYPE_LABEL, 30);
  EXPECT_EQ(DropRequest_Process(drop, fake.Host()), 2);
  // Processing uses the request up: the pending mark and the items are both gone afterwards.
  EXPECT_EQ(drop.pending, 0);
  EXPECT_TRUE(drop.items.empty());
  ASSERT_EQ(fake.queued.size(), 2u);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(fake.queued[j].op, OPERATE_CHANNEL_ADD);
    EXPECT_EQ(fake.queued[j].position, 30 + j);
    EXPECT_EQ(fake.queued[j].channel, j);
    EXPECT_EQ(fake.queued[j].flags, 2);
    EXPECT_EQ(fake.queued[j].extra, 0x60001);
    EXPECT_EQ(fake.queued[j].label, fake.paneLabel);
    EXPECT_EQ(fake.queued[j].device, fake.connected);
    EXPECT_TRUE(fake.queued[j].textNull);
  }
  EXPECT_EQ(fake.lastPaneKindAsked, int(PANE_KIND_FIXED));
}

TEST(DropRequest, WholeDeviceSkipsUsedCells) {
  FakeHost fake;
  CDragItemData item = Item(fake.connected, -1);
  CDropRequestData drop = Drop(DROP_TARGET_LIVE_VIEW, kPane, &item, 6, PANE_TYPE_LABEL, 0);
  EXPECT_EQ(DropRequest_Process(drop, fake.Host()), 16);
  EXPECT_EQ(fake.queued[0].position, 0);
  EXPECT_EQ(fake.queued[1].position, 3);  // 1 and 2 are used
  // Used cells are passed over without using up a channel: the sixteen channels fill cell 0 and
  // then 3 to 17.
  EXPECT_EQ(fake.queued[15].channel, 15);
}

// The live-view cases each differ from an accepted drop in one argument, so a refusal points at
// that argument.
TEST(DropRequest, RefusedDropsQueueNothing) {
  FakeHost fake;
  CDragItemData device = Item(fake.connected, -1);
  CDragItemData offline = Item(fake.offline, -1);
  CDragItemData channel = Item(fake.connected, 3);
  GUID label{0xBB};
  struct Case {
    const char* what;
    CDropRequestData drop;
  } cases[] = {
      {"device pane", Drop(DROP_TARGET_LIVE_VIEW, kPane, &channel, 3, PANE_TYPE_DEVICE, 4)},
      {"multi-pane frame", Drop(DROP_TARGET_LIVE_VIEW, kPane, &channel, 8, PANE_TYPE_LABEL, 4)},
      {"no cell", Drop(DROP_TARGET_LIVE_VIEW, kPane, &channel, 3, PANE_TYPE_LABEL, -1)},
      {"no items", Drop(DROP_TARGET_LIVE_VIEW, kPane, nullptr, 3, PANE_TYPE_LABEL, 4)},
      {"target gone", Drop(DROP_TARGET_LIVE_VIEW, kGone, &channel, 3, PANE_TYPE_LABEL, 4)},
      {"device not connected", Drop(DROP_TARGET_LIVE_VIEW, kPane, &offline, 3, PANE_TYPE_LABEL, 4)},
      {"tree toolbar", Drop(DROP_TARGET_DEVICE_TREE, kTree, &channel, 2, 0, 1, &label)},
      {"tree without free position", Drop(DROP_TARGET_DEVICE_TREE, kTree, &device, 3, 0, -1, &label)},
      {"unknown kind", Drop(4, kTree, &channel, 3, 0, 1, &label)},
  };
  // The fake is shared, so one wrongly queued operation also fails the cases after it; the first
  // name printed is the one to look at.
  for (Case& c : cases) {
    EXPECT_EQ(DropRequest_Process(c.drop, fake.Host()), 0) << c.what;
    EXPECT_TRUE(fake.queued.empty()) << c.what;
  }
  // This request never went through DropRequest_Fill. Processing returns 0 but still resets its
  // cell from 9 to -1.
  CDropRequestData notPending;
  notPending.cell = 9;
  EXPECT_EQ(DropRequest_Process(notPending, fake.Host()), 0);
  EXPECT_EQ(notPending.cell, -1);
}

// A single channel keeps its own number and lands on the drop cell or position itself; both
// targets are free here.
TEST(DropRequest, OneChannelGoesToTheDropCellOrPosition) {
  FakeHost fake;
  CDragItemData channel = Item(fake.connected, 3);
  CDropRequestData onPane = Drop(DROP_TARGET_LIVE_VIEW, kPane, &channel, 3, PANE_TYPE_LABEL, 7);
  EXPECT_EQ(DropRequest_Process(onPane, fake.Host()), 1);
  GUID label{0xBB};
  CDropRequestData onTree = Drop(DROP_TARGET_DEVICE_TREE, kTree, &channel, 3, 0, 2, &label);
  EXPECT_EQ(DropRequest_Process(onTree, fake.Host()), 1);
  ASSERT_EQ(fake.queued.size(), 2u);
  EXPECT_EQ(fake.queued[0].position, 7);
  EXPECT_EQ(fake.queued[0].channel, 3);
  EXPECT_EQ(fake.queued[1].position, 2);
  EXPECT_EQ(fake.queued[1].label, label);
}

// The search starts at the drop position, so the sixteen channels take positions 2, 3 and 5 to 18.
TEST(DropRequest, WholeDeviceOnATreeLabelUsesItsFreePositions) {
  FakeHost fake;
  CDragItemData device = Item(fake.connected, -1);
  GUID label{0xBB};
  CDropRequestData drop = Drop(DROP_TARGET_DEVICE_TREE, kTree, &device, 3, 0, 2, &label);
  EXPECT_EQ(DropRequest_Process(drop, fake.Host()), 16);
  EXPECT_EQ(fake.queued[0].position, 2);
  EXPECT_EQ(fake.queued[1].position, 3);
  EXPECT_EQ(fake.queued[2].position, 5);  // 4 is used
  EXPECT_EQ(fake.queued[2].channel, 2);
}

TEST(DropRequest, FillCopiesItemsAndCutsTheAddress) {
  CDragItemData items[2];
  // With no terminator to stop at, the copy has to cut after 255 characters and put the zero at
  // index 255 itself.
  for (char16_t& c : items[0].address) c = u'a';  // no terminator at all
  items[1].channel = 4;
  CDropRequestData drop;
  GUID label{0x5};
  DropRequest_Fill(drop, DROP_TARGET_DEVICE_TREE, kTree, 1, 2, kTree, items, 2, 3, 0, 1, 1, &label);
  ASSERT_EQ(drop.Count(), 2);
  EXPECT_EQ(drop.items[0].address[254], u'a');
  EXPECT_EQ(drop.items[0].address[255], 0);
  EXPECT_EQ(drop.items[1].channel, 4);
  EXPECT_EQ(drop.label, label);
  EXPECT_EQ(drop.pending, 1);
  // A second fill replaces the first: a count of 0 leaves no old items behind, and a null label
  // becomes GUID_NULL instead of keeping the earlier one.
  DropRequest_Fill(drop, DROP_TARGET_LIVE_VIEW, kPane, 1, 2, kTree, items, 0, 3, 5, 1, 1, nullptr);
  EXPECT_EQ(drop.Count(), 0);
  EXPECT_EQ(drop.label, GUID_NULL);
}

}  // namespace
