/*
 * Tests the text side of the lists without any window: type texts read from XML, the cells of an
 * event row, date patterns, the row limit of the event store and the ownership of channel lists.
 * The texts come from small XML bodies that Open wraps and loads into a CVerbaloManager, and most
 * checks compare a finished cell string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/DeviceEvent.h"
#include "lists/DeviceListData.h"
#include "lists/ListCells.h"
#include "lists/ListDateTime.h"
#include "verbalo/VerbaloManager.h"

namespace {

void Open(CVerbaloManager& texts, const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\"?><LANGUAGE>" + body + "</LANGUAGE>";
  // ASSERT_NE leaves only this helper: a failed load is reported, but the calling test goes on.
  ASSERT_NE(texts.OpenXmlBuffer(xml.data(), xml.size()), 0);
}

TEST(ListTexts, LogTypesAreIndexedByKeyWithAnEmptyKeyKept) {
  CVerbaloManager texts;
  std::string body;
  for (int n = 0; n < 10; ++n) {
    if (n == 3) continue;  // key 3 missing
    body += "<TEXT key=\"DEVICE_LOGS_TYPE_" + std::to_string(n) + "\">type " + std::to_string(n) + "</TEXT>";
  }
  Open(texts, body);
  // 100 keys are asked for, and with keepAll off the empty tail after key 9 is cut.
  const auto types = ListTexts_ReadByKey(texts, "DEVICE_LOGS_TYPE_", 100, false);
  ASSERT_EQ(types.size(), 10u);  // up to the last key the file has
  EXPECT_EQ(ListCell_TypeText(3, types), "");
  EXPECT_EQ(ListCell_TypeText(7, types), "type 7");
  EXPECT_EQ(ListCell_TypeText(8, types), "type 8");
  // Index 10 lies just past the table and shows its number, while the missing key 3 inside it
  // shows an empty text.
  EXPECT_EQ(ListCell_TypeText(10, types), "10");
  EXPECT_EQ(ListCell_TypeText(-1, types), "-1");
}

TEST(ListTexts, EventTypesKeepAllFifteenKeys) {
  CVerbaloManager texts;
  Open(texts,
       "<TEXT key=\"DEVICE_EVENT_TYPE_1\">Connected</TEXT><TEXT key=\"DEVICE_EVENT_TYPE_4\"></TEXT>"
       "<TEXT key=\"DEVICE_EVENT_TYPE_5\">Disconnected</TEXT>");
  // With keepAll on, the table has its full length although the last key present is 5, so type 14
  // is empty and only types from 15 on show as numbers.
  const auto types = ListTexts_ReadByKey(texts, "DEVICE_EVENT_TYPE_", kDeviceEventTypeCount, true);
  ASSERT_EQ(types.size(), 15u);
  EXPECT_EQ(ListCell_TypeText(1, types), "Connected");
  EXPECT_EQ(ListCell_TypeText(4, types), "");
  EXPECT_EQ(ListCell_TypeText(5, types), "Disconnected");
  EXPECT_EQ(ListCell_TypeText(14, types), "");
  EXPECT_EQ(ListCell_TypeText(20, types), "20");
}

TEST(DeviceEvent, CellsOfTheSevenColumns) {
  const GUID device{9, 0, 0, {}};
  const COleDateTime t(2026, 7, 8, 9, 10, 11);
  // The false time flag gives the brackets, the empty alias lets the address appear in the device
  // column, and channel 0 with base 1 reads "1".
  CDeviceEvent channelEvent(5, t.m_dt, t.m_status, false, 7, "memo", true, &device, "10.0.0.1", 80, "", 0, "Gate");
  const std::vector<std::string> types(15, "x");
  const CListDateTimeFormat format;
  const std::vector<std::string> expected = {"5", "[2026-07-08 09:10:11]", "x", "1", "Gate", "10.0.0.1", "memo"};
  for (int c = 0; c < EVENT_COLUMN_COUNT; ++c) {
    EXPECT_EQ(DeviceEvent_CellText(channelEvent, c, types, 1, format), expected[static_cast<size_t>(c)]) << c;
  }
  // The short constructor leaves device and channel at their defaults, so both cells come out
  // empty; type 20 lies past the 15 texts and shows as a number.
  CDeviceEvent noDevice(6, t.m_dt, t.m_status, true, 20, "", false);
  EXPECT_EQ(noDevice.m_device, GUID_NULL);
  EXPECT_EQ(DeviceEvent_CellText(noDevice, EVENT_COLUMN_TIME, types, 1, format), "2026-07-08 09:10:11");
  EXPECT_EQ(DeviceEvent_CellText(noDevice, EVENT_COLUMN_STATUS, types, 1, format), "20");
  EXPECT_EQ(DeviceEvent_CellText(noDevice, EVENT_COLUMN_CHANNEL_ID, types, 1, format), "");
  EXPECT_EQ(DeviceEvent_CellText(noDevice, EVENT_COLUMN_DEVICE, types, 1, format), "");
}

TEST(DeviceEventStore, The5001stEventDropsThe500Oldest) {
  CDeviceEventStore store;
  const COleDateTime t(2026, 7, 8, 9, 10, 11);
  // The last event pushes the store over its limit and 500 rows go at once: 5001 - 500 = 4501
  // remain, and the oldest has id 501.
  for (int i = 1; i <= 5001; ++i) store.AddEvent(std::make_unique<CDeviceEvent>(i, t.m_dt, t.m_status, true, 1, "", false));
  EXPECT_EQ(store.Records().GetCount(), 4501);
  const CListRowWindow w = store.Records().GetWindow();
  EXPECT_EQ(store.CellText(w.next - 1, EVENT_COLUMN_ID), "5001");
  EXPECT_EQ(store.CellText(w.first, EVENT_COLUMN_ID), "501");
  EXPECT_EQ(store.AddEvent(nullptr), (CListRecordArray<CDeviceEvent>::APPEND_DROPPED));
}

TEST(ListDateTime, PatternFormatting) {
  CListDateTimeFormat f;
  for (int m = 0; m < 12; ++m) {
    f.monthLong[m] = "Month" + std::to_string(m + 1);
    f.monthShort[m] = "M" + std::to_string(m + 1);
  }
  for (int d = 0; d < 7; ++d) f.dayShort[d] = "D" + std::to_string(d + 1);
  struct Case {
    std::string pattern;
    COleDateTime value;
    std::string text;
  };
  // Hour 0 must read 12 and hour 13 must read 1 when AM/PM is present. The quoted h is literal
  // text, whereas in the last pattern each doubled quote prints one quote mark and the HH between
  // them is still a field.
  const Case cases[] = {
      {"yyyy-MM-dd HH:mm:ss", COleDateTime(2026, 1, 2, 0, 0, 0), "2026-01-02 00:00:00"},
      {"d.M.yyyy H.mm.ss", COleDateTime(2026, 1, 2, 0, 0, 0), "2.1.2026 0.00.00"},
      {"M/d/yy h:mm:ss AP", COleDateTime(2026, 12, 24, 0, 5, 9), "12/24/26 12:05:09 AM"},
      {"M/d/yy h:mm:ss ap", COleDateTime(2026, 12, 24, 13, 5, 9), "12/24/26 1:05:09 pm"},
      {"ddd d MMM yyyy 'at' HH'h'mm", COleDateTime(2026, 12, 21, 7, 8, 0), "D1 21 M12 2026 at 07h08"},  // a Monday
      {"dd MMMM yyyy ''HH''", COleDateTime(2026, 3, 1, 7, 8, 0), "01 Month3 2026 '07'"},
  };
  for (const auto& c : cases) {
    f.pattern = c.pattern;
    EXPECT_EQ(ListDateTime_Format(c.value, f), c.text) << c.pattern;
  }
  // Both values hold 0.0, so the status alone decides between an empty text and the error text.
  EXPECT_EQ(ListDateTime_Format(COleDateTime(0.0, COleDateTime::null), f), "");
  EXPECT_EQ(ListDateTime_Format(COleDateTime(0.0, COleDateTime::invalid), f), "Invalid DateTime");
  EXPECT_EQ(ListDateTime_DropTimeZone("h:mm:ss AP t"), "h:mm:ss AP");
  EXPECT_EQ(ListDateTime_DropTimeZone("HH:mm:ss 'at' t"), "HH:mm:ss 'at'");
  EXPECT_EQ(ListDateTime_DropTimeZone("tHH:mm"), "HH:mm");
}

TEST(DeviceListItemData, ChannelsAddRemoveAndCopy) {
  const GUID device{4, 0, 0, {}};
  CDeviceListItemData item(&device, "10.0.0.4", 8000, "");
  EXPECT_EQ(item.m_identity.m_alias, "10.0.0.4");
  EXPECT_EQ(item.ConnectionGUID, device);
  EXPECT_EQ(item.m_connected, 0);
  item.AddChannel(new CDeviceChannelData(0, "a"));
  item.AddChannel(new CDeviceChannelData(1, "b"));
  // A second channel with index 1, to show which of the two RemoveChannel picks.
  item.AddChannel(new CDeviceChannelData(1, "c"));
  item.AddChannel(nullptr);
  item.RemoveChannel(1);  // the last of index 1
  // A negative index other than -1 removes nothing; -1 is the one that clears the list.
  item.RemoveChannel(-5);
  CDeviceChannelDataList copy;
  // An entry left from earlier use, which CopyChannels must free and replace instead of appending
  // behind it.
  copy.push_back(new CDeviceChannelData(9, "stale"));
  EXPECT_EQ(item.CopyChannels(copy), 1);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0]->m_name, "a");
  EXPECT_EQ(copy[1]->m_name, "b");
  item.RemoveChannel(-1);
  EXPECT_EQ(item.GetChannelCount(), 0);
  // The copies are separate objects, so they outlive the removal of the item's own channels and
  // have to be freed here.
  DeviceChannelData_DeleteList(copy);
}

}  // namespace
