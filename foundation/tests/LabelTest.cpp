/*
 * Checks a label, which holds a list of channels that each carry a numbered position. Add() fills
 * a label through AddChannel, and Positions() and Indexes() read the list back in its stored
 * order, so one vector comparison checks content and order together. Several channels may share a
 * position, and the tests fix which of them counts: a lookup takes the last match, a swap moves
 * the first. Labels own their channels, so copies are changed and emptied apart from each other.
 */
#include "foundation/Label.h"

#include <gtest/gtest.h>

namespace {

// Makes repeatable GUIDs that differ in the first field only. Use a number other than 0, since
// G(0) is all zeros and equals GUID_NULL.
GUID G(uint32_t n) { return GUID{n, 0, 0, {}}; }

// Adds a channel of device `id` (channel index = `index`) at `position`.
void Add(CLabel& label, int32_t position, int32_t id = 1, int32_t index = 0, uint32_t guid = 1) {
  label.AddChannel(G(guid), position, id, "10.0.0." + std::to_string(id), 8000, "", index, "ch", "");
}

std::vector<int32_t> Positions(const CLabel& label) {
  std::vector<int32_t> out;
  for (const CLabelChannel* c : label.Channels()) out.push_back(c->m_position);
  return out;
}

// Reads the channel indexes in list order. They tell channels at the same position apart, which
// Positions() cannot do.
std::vector<int32_t> Indexes(const CLabel& label) {
  std::vector<int32_t> out;
  for (const CLabelChannel* c : label.Channels()) out.push_back(c->m_channelIndex);
  return out;
}

}  // namespace

TEST(LabelChannel, DefaultsAndValueConstructor) {
  CLabelChannel d;
  EXPECT_EQ(d.m_identity.m_id, -1);
  EXPECT_EQ(d.m_identity.m_port, 0);
  EXPECT_EQ(d.m_channelIndex, -1);
  EXPECT_EQ(d.m_position, -1);
  EXPECT_EQ(d.m_deviceGuid, GUID_NULL);

  CLabelChannel c(3, 7, "10.1.1.1", 8000, "", 2, "Door", "Front door");
  EXPECT_EQ(c.m_identity.m_alias, "10.1.1.1");  // empty alias becomes the address
  EXPECT_EQ(c.m_identity.m_id, 7);
  EXPECT_EQ(c.m_position, 3);
  EXPECT_EQ(c.m_channelIndex, 2);
  EXPECT_EQ(c.m_channelName, "Door");
  EXPECT_EQ(c.GetPreviousAlias(), "Front door");
  // This constructor takes no GUID, so a caller has to set the field afterwards, as the next step
  // does.
  EXPECT_EQ(c.m_deviceGuid, GUID_NULL);

  c.m_deviceGuid = G(9);
  CLabelChannel copy(c);
  EXPECT_EQ(copy.m_deviceGuid, G(9));
  CLabelChannel assigned;
  assigned = c;
  EXPECT_EQ(assigned.m_deviceGuid, G(9));
  EXPECT_EQ(assigned.m_identity.m_address, "10.1.1.1");
}

TEST(LabelChannel, SetChannelTakesTheWholeIdentityAndLeavesTheGuid) {
  CDeviceIdentity device("192.168.0.5", 9000, "Yard", 4);
  device.m_mac = "AA:BB";
  device.m_uuid = "u-1";
  CLabelChannel c;
  c.m_deviceGuid = G(5);
  c.SetChannel(6, device, CDeviceChannel(3, "Cam 4"), "old");
  EXPECT_EQ(c.m_identity.m_mac, "AA:BB");
  EXPECT_EQ(c.m_identity.m_uuid, "u-1");
  EXPECT_EQ(c.m_identity.m_alias, "Yard");
  EXPECT_EQ(c.m_channelIndex, 3);
  EXPECT_EQ(c.m_channelName, "Cam 4");
  EXPECT_EQ(c.m_position, 6);
  EXPECT_EQ(c.m_previousAlias, "old");
  // The GUID is not part of the identity and survives the call; a caller that moves the channel to
  // another device has to set it too.
  EXPECT_EQ(c.m_deviceGuid, G(5));
}

// The cases follow one rule: the channel index must not be negative, and the recorder must be
// named either by an ID of 0 or more or by an address together with a port. An ID of -1 counts as
// none.
TEST(LabelChannel, Validity) {
  struct Case {
    int32_t id;
    const char* address;
    int32_t port;
    int32_t channel;
    bool valid;
  } cases[] = {
      {-1, "", 0, 0, false},       // names no recorder
      {-1, "10.0.0.1", 8000, 0, true},
      {-1, "10.0.0.1", 0, 0, false},  // address without port
      {-1, "", 8000, 0, false},
      {0, "", 0, 0, true},         // a stored device ID suffices
      {2, "", 0, -1, false},       // no channel
      {2, "10.0.0.1", 8000, -1, false},
  };
  for (const Case& c : cases) {
    CLabelChannel ch(0, c.id, c.address, c.port, "", c.channel, "", "");
    EXPECT_EQ(ch.IsValid(), c.valid) << c.id << " " << c.address << " " << c.port << " " << c.channel;
  }
}

TEST(Label, ConstructorsAndDeepCopy) {
  CLabel a;
  EXPECT_EQ(a.m_id, -1);
  EXPECT_TRUE(a.m_alias.empty());
  // A new label gets a GUID of its own. Copying and assigning carry it over, while a label built
  // from an ID and a name gets a fresh one even when both match.
  EXPECT_NE(a.m_guid, GUID_NULL);
  EXPECT_EQ(a.GetChannelCount(), 0);

  a.m_id = 4;
  a.m_alias = "Lobby";
  Add(a, 0);
  Add(a, 1);

  CLabel b;
  b = a;
  EXPECT_EQ(b.m_guid, a.m_guid);
  EXPECT_EQ(b.m_id, 4);
  EXPECT_EQ(b.m_alias, "Lobby");
  ASSERT_EQ(b.GetChannelCount(), 2);
  EXPECT_NE(b.Channels()[0], a.Channels()[0]);  // own copies
  b.Channels()[0]->m_position = 9;
  EXPECT_EQ(a.Channels()[0]->m_position, 0);
  a.RemoveAllChannels();
  EXPECT_EQ(b.GetChannelCount(), 2);

  CLabel c(b);
  EXPECT_EQ(c.m_guid, b.m_guid);
  EXPECT_EQ(c.GetChannelCount(), 2);
  // Both sides are one list here, so clearing the target before reading the source would lose the
  // channels.
  c = c;  // self-assignment keeps the channels
  EXPECT_EQ(c.GetChannelCount(), 2);

  CLabel fromIdAndName(b.m_id, b.m_alias);
  EXPECT_EQ(fromIdAndName.m_id, 4);
  EXPECT_EQ(fromIdAndName.m_alias, "Lobby");
  EXPECT_NE(fromIdAndName.m_guid, b.m_guid);
  EXPECT_EQ(fromIdAndName.GetChannelCount(), 0);

  CLabel withGuid(G(77), 3, "X");
  EXPECT_EQ(withGuid.m_guid, G(77));

  CLabel::Destroy(new CLabel(b));
  CLabel::Destroy(nullptr);
}

TEST(Label, CopyChannelsReplacesAndSkipsNullItems) {
  CLabel source;
  Add(source, 2);
  Add(source, 5);
  // Only the pointers are copied; the channels still belong to the source label, which must stay
  // alive while this list is used.
  CLabelChannelList withNull = source.m_channels;
  withNull.insert(withNull.begin() + 1, nullptr);

  CLabel dest;
  Add(dest, 7);
  // The null is counted in the result though it brings no channel, so the result can differ from
  // GetChannelCount(): 3 here against 2 channels. The old channel at position 7 is gone.
  EXPECT_EQ(dest.CopyChannels(withNull), 3);  // the source's size
  EXPECT_EQ(Positions(dest), (std::vector<int32_t>{2, 5}));

  // Copying a label's own array onto itself keeps its channels.
  EXPECT_EQ(dest.CopyChannels(dest.m_channels), 2);
  EXPECT_EQ(Positions(dest), (std::vector<int32_t>{2, 5}));
}

TEST(Label, AddChannelKeepsValuesAndPosition) {
  CLabel label;
  Add(label, 3);
  // The result is the index of the new channel in the list, 1 after the one already there, and not
  // the new count of 2.
  EXPECT_EQ(label.AddChannel(G(8), 3, 5, "h", 1, "al", 4, "n", "p"), 1);  // same position allowed
  const CLabelChannel& c = *label.Channels()[1];
  EXPECT_EQ(c.m_deviceGuid, G(8));
  EXPECT_EQ(c.m_position, 3);
  EXPECT_EQ(c.m_identity.m_id, 5);
  EXPECT_EQ(c.m_identity.m_alias, "al");
  EXPECT_EQ(c.m_channelIndex, 4);
  EXPECT_EQ(c.m_previousAlias, "p");
}

TEST(Label, FreePosition) {
  CLabel label;
  EXPECT_EQ(label.GetFreePosition(), 0);
  Add(label, 0);
  Add(label, 1);
  Add(label, 3);
  Add(label, -1);  // does not count
  // Positions 0, 1 and 3 are held, so 2 is the lowest gap.
  EXPECT_EQ(label.GetFreePosition(), 2);

  CLabel full;
  // Fills all 32 positions from 0 to 31, added downwards so that the search cannot rely on list
  // order. With none free the result is -1.
  for (int p = 31; p >= 0; --p) Add(full, p);
  EXPECT_EQ(full.GetFreePosition(), -1);
  full.RemoveChannelsAtPosition(31);
  EXPECT_EQ(full.GetFreePosition(), 31);
}

TEST(Label, SortIsStableByPosition) {
  CLabel label;
  Add(label, 5, 1, 100);
  Add(label, 2, 1, 101);
  Add(label, 5, 1, 102);
  Add(label, 0, 1, 103);
  label.SortChannels();
  EXPECT_EQ(Positions(label), (std::vector<int32_t>{0, 2, 5, 5}));
  // Only the indexes show that the sort is stable: 100 and 102 share position 5 and must stay in
  // the order they were added.
  EXPECT_EQ(Indexes(label), (std::vector<int32_t>{103, 101, 100, 102}));
}

TEST(Label, FindTakesTheLastMatch) {
  CLabel label;
  Add(label, 4, 1, 10, 1);
  Add(label, 4, 1, 11, 2);
  Add(label, 4, 1, 12, 1);
  CLabelChannel out;
  ASSERT_TRUE(label.FindChannel(G(1), 4, out));
  // Indexes 10 and 12 share both GUID and position; the one added later wins.
  EXPECT_EQ(out.m_channelIndex, 12);
  ASSERT_TRUE(label.FindChannel(G(2), 4, out));
  EXPECT_EQ(out.m_channelIndex, 11);
  EXPECT_FALSE(label.FindChannel(G(2), 5, out));
  EXPECT_FALSE(label.FindChannel(G(3), 4, out));
  ASSERT_TRUE(label.FindChannelByPosition(4, out));
  // Without a GUID all three channels at position 4 match, and again the last is taken.
  EXPECT_EQ(out.m_channelIndex, 12);
  EXPECT_EQ(out.m_deviceGuid, G(1));
  EXPECT_FALSE(label.FindChannelByPosition(0, out));
}

TEST(Label, SetChannelAtOverwritesEveryFieldWithinRange) {
  CLabel label;
  Add(label, 1);
  EXPECT_TRUE(label.SetChannelAt(0, G(4), 9, 3, "a", 2, "", 6, "n", "prev"));
  const CLabelChannel& c = *label.Channels()[0];
  EXPECT_EQ(c.m_deviceGuid, G(4));
  EXPECT_EQ(c.m_position, 9);
  EXPECT_EQ(c.m_identity.m_id, 3);
  EXPECT_EQ(c.m_identity.m_alias, "a");
  EXPECT_EQ(c.m_channelIndex, 6);
  EXPECT_EQ(c.m_previousAlias, "prev");
  // The first argument is an index into the list, not a position. With one channel, 1 and -1 lie
  // just outside the range on either side.
  EXPECT_FALSE(label.SetChannelAt(1, G(4), 9, 3, "a", 2, "", 6, "n", "prev"));
  EXPECT_FALSE(label.SetChannelAt(-1, G(4), 9, 3, "a", 2, "", 6, "n", "prev"));
}

TEST(Label, RemoveAndKeepByPositionAndDevice) {
  CLabel label;
  Add(label, 1, 10);
  Add(label, 2, 11);
  Add(label, 1, 12);
  Add(label, 3, 10);

  CLabel keep = label;
  keep.KeepChannelsAtPosition(1);
  EXPECT_EQ(Positions(keep), (std::vector<int32_t>{1, 1}));

  CLabel removed = label;
  removed.RemoveChannelsAtPosition(1);
  EXPECT_EQ(Positions(removed), (std::vector<int32_t>{2, 3}));

  CLabel devices = label;
  // Device 99 has no channel here, which does no harm. The result says whether something was
  // deleted: the channels of devices 11 and 12 go, so it is true.
  EXPECT_TRUE(devices.KeepChannelsOfDevices({10, 99}));
  EXPECT_EQ(Positions(devices), (std::vector<int32_t>{1, 3}));
  EXPECT_FALSE(devices.KeepChannelsOfDevices({10}));  // nothing left to delete

  CLabel none = label;
  // An empty set of devices keeps nothing, so all four channels go; the second call below finds
  // none left and returns false.
  EXPECT_TRUE(none.KeepChannelsOfDevices({}));
  EXPECT_EQ(none.GetChannelCount(), 0);
  EXPECT_FALSE(none.KeepChannelsOfDevices({}));
}

TEST(Label, SwapPositions) {
  struct Case {
    std::vector<int32_t> positions;
    int32_t a, b;
    bool ok;
    // 0 when both positions were held and traded, 1 when only a channel at a was moved, 2 when
    // only one at b was, and -1 when nothing was done.
    int result;
    std::vector<int32_t> after;
  } cases[] = {
      {{4, 7}, 4, 7, true, 0, {7, 4}},
      {{4}, 4, 7, true, 1, {7}},
      {{7}, 4, 7, true, 2, {4}},
      {{1}, 4, 7, false, -1, {1}},
      {{4}, 4, 4, true, 1, {4}},       // a held position with itself
      {{4, 4}, 4, 4, true, 0, {4, 4}},
      {{4}, -1, 4, false, -1, {4}},
      {{4}, 4, -2, false, -1, {4}},
      {{4, 4, 7}, 4, 7, true, 0, {7, 4, 4}},  // the first at each position
      {{4}, 4, 32, false, -1, {4}},           // past the last cell
      {{31}, 40, 31, false, -1, {31}},
      {{0, 31}, 0, 31, true, 0, {31, 0}},     // the first and last cells
  };
  // A swap changes position values, not list order. For {4, 4, 7} the first 4 becomes 7, the 7
  // becomes 4 and the second 4 stays, which gives {7, 4, 4}. A position outside 0 to 31 refuses
  // the swap even when the other one is held.
  for (const Case& c : cases) {
    CLabel label;
    for (int32_t p : c.positions) Add(label, p);
    // 99 is none of the result codes, so a call that leaves the output unwritten shows up, also
    // when the swap is refused.
    int result = 99;
    EXPECT_EQ(label.SwapChannelPositions(c.a, c.b, &result), c.ok) << c.a << "," << c.b;
    EXPECT_EQ(result, c.result) << c.a << "," << c.b;
    EXPECT_EQ(Positions(label), c.after) << c.a << "," << c.b;
  }
  CLabel label;
  Add(label, 4);
  // The result pointer may be null for callers that need only the yes or no.
  EXPECT_TRUE(label.SwapChannelPositions(4, 9, nullptr));
  EXPECT_EQ(Positions(label), (std::vector<int32_t>{9}));
}
