/*
 * Checks the plain device records and the two helpers that copy and delete lists of channel
 * pointers. The record tests build a value, copy it and compare its fields one by one, so a field
 * added to a record needs its own line here before a lost copy would show. The list tests work on
 * raw pointers: DeviceChannel_CopyList appends new objects to the destination, which has to go
 * through DeviceChannel_DeleteList at the end, while the source's items stay with whoever made
 * them.
 */
#include "foundation/DeviceRecords.h"

#include <gtest/gtest.h>

TEST(DeviceIdentity, DefaultHasNoIdAndNoPort) {
  const CDeviceIdentity id;
  EXPECT_EQ(id.m_id, -1);
  EXPECT_EQ(id.m_port, 0);
  EXPECT_TRUE(id.m_address.empty());
  EXPECT_TRUE(id.m_alias.empty());
  EXPECT_TRUE(id.m_mac.empty());
  EXPECT_TRUE(id.m_uuid.empty());
}

TEST(DeviceIdentity, AliasFallsBackToAddressWhenNullOrEmpty) {
  // A null pointer, an empty literal and an empty std::string are three separate inputs that must
  // all end in the same fallback.
  const CDeviceIdentity nullAlias("10.0.0.5", 9000, static_cast<const char*>(nullptr), 3);
  const CDeviceIdentity emptyAlias("10.0.0.5", 9000, "", 3);
  const CDeviceIdentity emptyString("10.0.0.5", 9000, std::string(), 3);
  const CDeviceIdentity named("10.0.0.5", 9000, "Gate", 3);
  EXPECT_EQ(nullAlias.GetAlias(), "10.0.0.5");
  EXPECT_EQ(emptyAlias.GetAlias(), "10.0.0.5");
  EXPECT_EQ(emptyString.GetAlias(), "10.0.0.5");
  EXPECT_EQ(named.GetAlias(), "Gate");
  EXPECT_EQ(named.GetAddress(), "10.0.0.5");
  EXPECT_EQ(named.m_port, 9000);
  EXPECT_EQ(named.m_id, 3);
}

TEST(DeviceIdentity, AddressPortIdConstructorLeavesOtherTextsEmpty) {
  const CDeviceIdentity id("nvr.local", 8000, 7);
  EXPECT_EQ(id.m_address, "nvr.local");
  EXPECT_EQ(id.m_port, 8000);
  EXPECT_EQ(id.m_id, 7);
  // Reads the field itself, not GetAlias(): this form leaves the alias empty and does not put the
  // address in its place.
  EXPECT_TRUE(id.m_alias.empty());
}

TEST(DeviceIdentity, CopyKeepsAllSixFields) {
  CDeviceIdentity a("10.1.1.1", 1, "A", 2);
  a.m_mac = "00:11:22:33:44:55";
  a.m_uuid = "uuid-1";
  const CDeviceIdentity b(a);
  EXPECT_EQ(b.m_id, 2);
  EXPECT_EQ(b.m_address, "10.1.1.1");
  EXPECT_EQ(b.m_port, 1);
  EXPECT_EQ(b.m_alias, "A");
  EXPECT_EQ(b.m_mac, "00:11:22:33:44:55");
  EXPECT_EQ(b.m_uuid, "uuid-1");
}

TEST(DeviceRecords, ProductAndAccountCopy) {
  CDeviceProductInfo p;
  EXPECT_TRUE(p.m_kind.empty() && p.m_vendor.empty() && p.m_model.empty() && p.m_firmware.empty());
  p.m_kind = "NVR";
  p.m_vendor = "TARVEX";
  p.m_model = "X16";
  p.m_firmware = "1.2";
  const CDeviceProductInfo q(p);
  EXPECT_EQ(q.m_kind, "NVR");
  EXPECT_EQ(q.m_vendor, "TARVEX");
  EXPECT_EQ(q.m_model, "X16");
  EXPECT_EQ(q.m_firmware, "1.2");

  const CDeviceAccount acc("admin", "secret");
  const CDeviceAccount copy(acc);
  EXPECT_EQ(copy.GetAccount(), "admin");
  EXPECT_EQ(copy.m_password, "secret");
}

TEST(DeviceChannelList, CopySkipsNullItemsAndAppends) {
  CDeviceChannel a(0, "Front");
  CDeviceChannel b(2, "Back");
  // The items live on the stack, so this list must not be passed to DeviceChannel_DeleteList.
  const CDeviceChannelList source{&a, nullptr, &b};

  CDeviceChannelList dest;
  dest.push_back(new CDeviceChannel(9, "Existing"));
  // One existing item plus two copies makes 3; the number of items copied would be 2, as the null
  // adds nothing.
  EXPECT_EQ(DeviceChannel_CopyList(dest, source), 3);
  ASSERT_EQ(dest.size(), 3u);
  EXPECT_EQ(dest[0]->m_index, 9);
  EXPECT_EQ(dest[1]->m_index, 0);
  EXPECT_EQ(dest[1]->m_name, "Front");
  EXPECT_EQ(dest[2]->m_index, 2);
  EXPECT_EQ(dest[2]->m_name, "Back");
  // Copies, not the source's items.
  EXPECT_NE(dest[1], &a);
  EXPECT_NE(dest[2], &b);

  DeviceChannel_DeleteList(dest);
  EXPECT_TRUE(dest.empty());
}

TEST(DeviceChannelList, CopyOntoItselfDoublesWithoutReadingFreedStorage) {
  CDeviceChannelList list;
  for (int i = 0; i < 5; ++i) list.push_back(new CDeviceChannel(i, "C" + std::to_string(i)));
  list.shrink_to_fit();  // the append must reallocate
  // The loop has to stop at the five original items, not chase an end that moves with each append.
  EXPECT_EQ(DeviceChannel_CopyList(list, list), 10);
  // The copies repeat the originals in order: item 7 must carry index 2.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list[static_cast<size_t>(i)]->m_index, i % 5);
  DeviceChannel_DeleteList(list);
}

TEST(DeviceChannelList, EmptySourceAndDeletingEmptyList) {
  CDeviceChannelList dest;
  EXPECT_EQ(DeviceChannel_CopyList(dest, {}), 0);
  DeviceChannel_DeleteList(dest);
  EXPECT_TRUE(dest.empty());
}

TEST(DeviceAccount, AnUnreadablePasswordWithholdsTheLoginUntilOneIsEntered) {
  // Only an empty password that is also marked unreadable blocks the login. An empty one alone is
  // allowed, and an entered one outweighs the mark.
  struct Case {
    const char* password;
    bool unreadable;
    bool canLogIn;
  } cases[] = {{"", false, true}, {"pw", false, true}, {"", true, false}, {"pw", true, true}};
  for (const Case& c : cases) {
    CDeviceAccount account("admin", c.password);
    account.m_passwordUnreadable = c.unreadable;
    EXPECT_EQ(account.CanLogIn(), c.canLogIn) << c.password << " " << c.unreadable;
    EXPECT_EQ(CDeviceAccount(account).CanLogIn(), c.canLogIn);  // copies keep it
  }
}
