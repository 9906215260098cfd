/*
 * Checks that the device list turns queued reports about devices, connections and channels into
 * the right rows. Tests queue several reports, call Run so the event loop can deliver them, then
 * read the rows back. Because reports take effect in the order they were queued, one that names a
 * device without a row changes nothing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "interfaces/DeviceOperate.h"
#include "lists/qt/DeviceListCtrl.h"

namespace {

// Gives test devices distinct identities through Data1 alone.
GUID Device(uint32_t n) {
  GUID g;
  g.Data1 = n;
  return g;
}

struct DeviceListFixture {
  CDeviceListCtrl list;
  // Must be called between queuing and checking.
  void Run() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

TEST(DeviceListCtrl, RowsFollowTheDeviceReports) {
  DeviceListFixture f;
  const GUID a = Device(1), b = Device(2);
  f.list.QueueConnection(CONNECT_STATE_CONNECTED, &b, u"10.0.0.2", 80, u"B");  // no row yet: no effect
  f.list.QueueDevice(OPERATE_ADD, &a, u"10.0.0.1", 80, u"A");
  f.list.QueueDevice(OPERATE_ADD, &b, u"10.0.0.2", 81, u"");
  // A second add for the same device makes a further row; it does not update the first.
  f.list.QueueDevice(OPERATE_ADD, &a, u"10.0.0.1", 80, u"A again");
  f.Run();
  ASSERT_EQ(f.list.GetRowCount(), 3);
  EXPECT_EQ(f.list.GetItemText(1), "10.0.0.2");  // empty alias: the address
  EXPECT_EQ(f.list.IsItemConnected(1), 0);        // starts as not connected
  EXPECT_EQ(f.list.GetItemPort(1), 81);
  // MODIFY takes the last row of the device, so row 2 changes and row 0 keeps "A". The empty alias
  // makes the row show the address.
  f.list.QueueDevice(OPERATE_MODIFY, &a, u"10.0.0.1", 80, u"");  // from the last row
  f.Run();
  EXPECT_EQ(f.list.GetItemText(0), "A");
  EXPECT_EQ(f.list.GetItemText(2), "10.0.0.1");
  EXPECT_EQ(f.list.GetItemData(2)->m_identity.m_alias, "A again");  // the identity stays
  // DELETE takes the first match instead: row 0 goes, and the remaining row of this device moves
  // from 2 to 1.
  f.list.QueueDevice(OPERATE_DELETE, &a, nullptr, 0, nullptr);  // only the first match
  f.Run();
  ASSERT_EQ(f.list.GetRowCount(), 2);
  EXPECT_EQ(f.list.GetItemGuid(0), b);
  EXPECT_EQ(f.list.FindItem(&a), 1);
  // An index outside the rows yields an empty result, not an error.
  EXPECT_EQ(f.list.GetItemGuid(7), GUID_NULL);
  EXPECT_EQ(f.list.GetItemAddress(-1), "");  // nothing selected
}

TEST(DeviceListCtrl, ChannelsAndConnection) {
  DeviceListFixture f;
  const GUID a = Device(1);
  QSignalSpy lost(&f.list, &CDeviceListCtrl::DeviceDisconnected);
  f.list.QueueDevice(OPERATE_ADD, &a, u"10.0.0.1", 80, u"A");
  f.list.QueueConnection(CONNECT_STATE_CONNECTED, &a, u"10.0.0.1", 80, u"A");
  for (int c = 0; c < 4; ++c) f.list.QueueChannel(OPERATE_CHANNEL_ADD, &a, u"10.0.0.1", 80, u"A", c, u"Cam");
  // After adds for channels 0 to 3, this report with channel 2 and no name leaves three channels.
  f.list.QueueChannel(OPERATE_CHANNEL_MODIFY, &a, u"10.0.0.1", 80, u"A", 2, nullptr);
  f.Run();
  EXPECT_EQ(f.list.IsItemConnected(0), 1);
  EXPECT_EQ(f.list.GetItemData(0)->GetChannelCount(), 3);
  f.list.QueueChannel(OPERATE_CHANNEL_DELETE, &a, u"10.0.0.1", 80, u"A", 3, nullptr);  // all of them
  f.list.QueueConnection(CONNECT_STATE_DISCONNECTED, &a, u"10.0.0.1", 80, u"A");
  f.Run();
  EXPECT_EQ(f.list.GetItemData(0)->GetChannelCount(), 0);
  EXPECT_EQ(f.list.IsItemConnected(0), 0);
  // The signal came once, for the disconnect; the earlier connect did not raise it.
  ASSERT_EQ(lost.size(), 1);
  // Names no device and clears the rows; the count of waiting reports must be back at 0 as well.
  f.list.QueueDevice(OPERATE_DELETE_ALL, nullptr, nullptr, 0, nullptr);
  f.Run();
  EXPECT_EQ(f.list.GetRowCount(), 0);
  EXPECT_EQ(f.list.GetWaitingCount(), 0);
}

}  // namespace
