/*
 * Runs the label registry against a real list file and a fake device directory, and checks both
 * stores after each change. The fixture seeds a label through the file writer and then through the
 * registry, so the two begin in step, and two recording listeners note what they held at the
 * moment a report came. A change made through the registry has to reach the file first, then
 * memory, then the listeners; one that fails must leave all three as they were. Failures are
 * forced through a process-wide fault hook, which stays in force until a test clears it.
 */
#include "device/LabelRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "device/DeviceLists.h"
#include "support/DeviceListsFiles.h"
#include "verbalo/VerbaloManager.h"

namespace {

// Tests compare this text from before and after a refused change, so even a rewrite with equal
// content but other formatting would show up.
std::string Slurp(const std::string& path) { return DeviceListsFiles_Slurp(path); }

// Only the first field varies, so two results are equal exactly when their numbers are. The fixed
// non-zero fields keep any of them, G(0) included, from equalling GUID_NULL.
GUID G(uint32_t n) { return GUID{n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}; }

// The device registry as the label registry sees it.
class FakeDirectory : public ILabelDeviceDirectory {
 public:
  struct Entry {
    GUID guid;
    CDeviceIdentity identity;
    // Sparse: a channel without an entry has no name, and the lookup then gives an empty string.
    std::map<int, std::string> channelNames;
  };
  std::vector<Entry> devices;

  // Takes the id before the address, whereas the CDeviceIdentity constructor takes it last.
  // Duplicates are not checked; the id and GUID lookups search from the back, so a later entry
  // hides an earlier one.
  void Add(uint32_t guid, int id, const std::string& address, int port, const std::string& alias) {
    devices.push_back({G(guid), CDeviceIdentity(address, port, alias, id), {}});
  }
  // On a miss both outputs keep what the caller had in them, so the return value has to be tested
  // before they are used.
  bool FindDeviceById(int32_t id, CDeviceIdentity& identity, GUID& guid) override {
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
      if (it->identity.m_id == id) {
        identity = it->identity;
        guid = it->guid;
        return true;
      }
    }
    return false;
  }
  bool FindDeviceByGuid(const GUID& guid, CDeviceIdentity& identity) override {
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
      if (it->guid == guid) {
        identity = it->identity;
        return true;
      }
    }
    return false;
  }
  // Searches from the front, and passes over an entry with the right GUID that has no name for
  // this channel. An empty result therefore means either an unknown device or an unnamed channel.
  std::string GetChannelName(const GUID& guid, int channel) override {
    for (const Entry& e : devices) {
      if (e.guid == guid && e.channelNames.count(channel)) return e.channelNames.at(channel);
    }
    return {};
  }
};

// One record serves both callbacks, with channel telling them apart. Fields that a callback does
// not carry stay zero, so position 0 in a label report means nothing, while -1 in a channel report
// was really sent.
struct Report {
  bool channel;
  int op;
  GUID label;
  int labelId;
  std::string name;  // label name, or the channel's address
  GUID device;
  int position, deviceId, port, channelIndex, otherPosition, flag, extra;
  std::string alias, channelName, previousAlias;
  // What the file and the registry held when the report came.
  int labelsInFile;
  // Is -1 when the fixture has no registry at that moment, which keeps that case apart from an
  // empty registry.
  int labelsInMemory;
};

// Building a std::string from a null pointer is undefined, and turning null into "" would hide the
// difference between no text and empty text. The marker lets tests tell the two apart.
std::string Text(const char* s) { return s == nullptr ? "<null>" : s; }

class RecordingLabels : public ILabelOperateCallback {
 public:
  // Takes the registry pointer by reference because the listeners are constructed with the
  // fixture, before SetUp creates the registry. A pointer taken by value would stay null for good.
  RecordingLabels(const std::string& path, CLabelRegistry*& registry) : m_path(path), m_registry(registry) {}

  void OnLabelOperate(int op, const GUID* label, int labelId, const char* labelName, int flag) override {
    Report r{};
    r.channel = false;
    r.op = op;
    // Copies the GUID itself, so the record does not depend on the pointer after the callback
    // returns.
    r.label = *label;
    r.labelId = labelId;
    r.name = Text(labelName);
    r.flag = flag;
    Snapshot(r);
  }
  void OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position, int deviceId,
                             const char* address, int port, const char* deviceAlias, int channel,
                             const char* channelName, const char* previousAlias, int otherPosition, int flag,
                             int extra) override {
    Report r{};
    r.channel = true;
    r.op = op;
    r.label = *label;
    r.labelId = labelId;
    r.device = *device;
    r.position = position;
    r.deviceId = deviceId;
    r.name = Text(address);
    r.port = port;
    r.alias = Text(deviceAlias);
    r.channelIndex = channel;
    r.channelName = Text(channelName);
    r.previousAlias = Text(previousAlias);
    r.otherPosition = otherPosition;
    r.flag = flag;
    r.extra = extra;
    Snapshot(r);
  }

  std::vector<Report> reports;

 private:
  // Reads the file and asks the registry while the report is still being delivered, which is what
  // makes the order of write, change and report visible. It also means that the registry must
  // accept a call from inside its own report.
  void Snapshot(Report& r) {
    std::vector<std::unique_ptr<CLabel>> labels;
    r.labelsInFile = DeviceLists_ReadLabels(m_path, labels);
    r.labelsInMemory = m_registry != nullptr ? m_registry->GetLabelCount() : -1;
    reports.push_back(r);
  }
  const std::string& m_path;  // the fixture's, set in SetUp
  CLabelRegistry*& m_registry;
};

class LabelRegistryTest : public DeviceListsFilesTest {
 protected:
  // The base SetUp has to run first, since the registry is built from the path it prepares.
  void SetUp() override {
    DeviceListsFilesTest::SetUp();
    m_directory.Add(100, 0, "10.0.0.1", 8000, "Yard");
    // The second device has an empty alias and no channel names, in contrast to the first.
    m_directory.Add(101, 1, "10.0.0.2", 8000, "");
    m_directory.devices[0].channelNames[2] = "Gate";
    // Without a language text source, generated names use the built-in text; without a processor
    // there is nowhere to post operation results. Tests that need either one build their own
    // registry.
    m_registryPtr = std::make_unique<CLabelRegistry>(m_path, &m_directory, nullptr, nullptr);
    m_registry = m_registryPtr.get();
    // Two listeners are added so that tests can show a report reaching more than the first of
    // them.
    m_registry->LabelReports().Add(&m_first);
    m_registry->LabelReports().Add(&m_second);
  }
  void TearDown() override {
    // Cleared before the registry is destroyed, so that a report arriving during destruction would
    // record -1 and not call into a dying object.
    m_registry = nullptr;
    m_registryPtr.reset();
    DeviceListsFilesTest::TearDown();
  }

  // A label in the file and in memory, as start-up loading puts it there.
  GUID Seed(const std::string& name, std::initializer_list<std::array<int, 3>> channels = {}) {
    // Id -1 leaves the choice to the writer, which numbers from 0 in a new file: the first seeded
    // label is found as FileLabel(0), the next as FileLabel(1).
    CLabel label(-1, name);
    // Each triple is position, device id, channel index. {3, 1, 0} is thus channel 0 of device 1,
    // shown at position 3. Address and alias stay empty because the registry looks them up from
    // the device id.
    for (const auto& c : channels) label.AddChannel(GUID_NULL, c[0], c[1], "", 0, "", c[2], "", "");
    // Must come before the copy below: the writer puts the id it chose into label, and the copy
    // carries that id into memory. In the other order the label in memory would keep -1 and match
    // nothing in the file.
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);
    const GUID guid = m_registry->AddLabel(new CLabel(label), 0);
    // Drops the reports caused by seeding, together with any earlier ones, so a test that seeds
    // again halfway counts from zero from there on.
    m_first.reports.clear();
    m_second.reports.clear();
    return guid;
  }

  // Looks up by id alone, hence the probe without a name. It reads the file anew on each call and
  // returns null when there is no such label, so a test may use it to prove a deletion.
  std::unique_ptr<CLabel> FileLabel(int id) {
    auto out = std::make_unique<CLabel>();
    CLabel probe(id, "");
    if (!DeviceLists_ReadLabel(m_path, &probe, *out)) return nullptr;
    return out;
  }

  // Returns a copy, which later registry changes do not touch. An unknown GUID fails the test but
  // still yields an empty label, so the calling test runs on.
  CLabel Memory(const GUID& guid) {
    CLabel out;
    EXPECT_TRUE(m_registry->GetLabel(&guid, out));
    return out;
  }

  // Neither the file nor the registry keeps a label.
  void DeleteAllLabels() {
    DeviceLists_WriteLabel(m_path, nullptr, OPERATE_DELETE_ALL);
    // GUID_NULL stands for all labels here. RemoveLabel touches memory alone, which is why the
    // file is emptied separately above.
    m_registry->RemoveLabel(&GUID_NULL);
  }

  // Fails the save stage alone, so loads still work and tests can go on reading the file. A test
  // that needs to write again has to clear the hook first.
  void FailSaves() {
    DeviceLists_SetFault([](int stage, const std::string&) { return stage == DEVICELISTS_STAGE_SAVE; });
  }

  FakeDirectory m_directory;
  CLabelRegistry* m_registry = nullptr;
  RecordingLabels m_first{m_path, m_registry};
  RecordingLabels m_second{m_path, m_registry};
  // Declared after the directory and the listeners, so it is destroyed before the objects whose
  // addresses it was given.
  std::unique_ptr<CLabelRegistry> m_registryPtr;
};

}  // namespace

TEST_F(LabelRegistryTest, AddingALabelFillsRegisteredDevicesAndReportsEveryChannel) {
  auto* label = new CLabel(7, "Lobby");
  // Gives just device id 0; the address, alias and GUID expected below must come from the
  // directory. "Door" is the previous alias, which the lookup has to leave alone.
  label->AddChannel(GUID_NULL, 0, 0, "", 0, "", 2, "", "Door");
  label->AddChannel(GUID_NULL, 1, 55, "", 0, "", 0, "", "");  // device 55 is not registered
  const GUID guid = m_registry->AddLabel(label, 0);
  EXPECT_EQ(guid, label->m_guid);
  EXPECT_EQ(m_registry->GetLabelCount(), 1);

  const CLabel stored = Memory(guid);
  const CLabelChannel& known = *stored.Channels()[0];
  EXPECT_EQ(known.m_deviceGuid, G(100));
  EXPECT_EQ(known.m_identity.m_address, "10.0.0.1");
  EXPECT_EQ(known.m_identity.m_alias, "Yard");
  EXPECT_EQ(known.m_position, 0);
  EXPECT_EQ(known.m_channelIndex, 2);
  EXPECT_EQ(known.m_previousAlias, "Door");
  const CLabelChannel& unknown = *stored.Channels()[1];
  EXPECT_EQ(unknown.m_deviceGuid, GUID_NULL);
  EXPECT_EQ(unknown.m_identity.m_id, 55);

  for (const RecordingLabels* listener : {&m_first, &m_second}) {
    // One report for the label, then one for each of its two channels. The unregistered device
    // does not suppress its report; it arrives with GUID_NULL and the id as given.
    ASSERT_EQ(listener->reports.size(), 3u);
    EXPECT_FALSE(listener->reports[0].channel);
    EXPECT_EQ(listener->reports[0].op, OPERATE_ADD);
    EXPECT_EQ(listener->reports[0].labelId, 7);
    EXPECT_EQ(listener->reports[0].name, "Lobby");
    EXPECT_EQ(listener->reports[1].op, OPERATE_CHANNEL_ADD);
    EXPECT_EQ(listener->reports[1].device, G(100));
    EXPECT_EQ(listener->reports[1].alias, "Yard");
    EXPECT_EQ(listener->reports[1].otherPosition, -1);
    EXPECT_EQ(listener->reports[1].extra, 0);
    EXPECT_EQ(listener->reports[2].deviceId, 55);
    EXPECT_EQ(listener->reports[2].device, GUID_NULL);
  }
  // A null label is refused with GUID_NULL, and the count of 3 below shows that no report goes out
  // for it.
  EXPECT_EQ(m_registry->AddLabel(nullptr, 0), GUID_NULL);
  EXPECT_EQ(m_first.reports.size(), 3u);
}

TEST_F(LabelRegistryTest, QueriesHandOutCopies) {
  auto* a = new CLabel(1, "A");
  a->AddChannel(GUID_NULL, 0, 0, "", 0, "", 0, "", "");
  a->AddChannel(GUID_NULL, 1, 1, "", 0, "", 0, "", "");
  a->AddChannel(GUID_NULL, 2, 0, "", 0, "", 1, "", "");
  auto* b = new CLabel(2, "B");
  b->AddChannel(GUID_NULL, 0, 1, "", 0, "", 0, "", "");
  const GUID ga = m_registry->AddLabel(a, 0);
  const GUID gb = m_registry->AddLabel(b, 0);

  std::vector<std::unique_ptr<CLabel>> out;
  ASSERT_EQ(m_registry->GetLabels(out), 2);
  EXPECT_EQ(out[0]->m_guid, gb);  // last label first
  EXPECT_EQ(out[1]->m_guid, ga);
  EXPECT_EQ(out[1]->m_alias, "A");
  // The plain list carries labels without their channels; a caller who needs them has to ask with
  // GetLabel.
  EXPECT_EQ(out[1]->GetChannelCount(), 0);

  ASSERT_EQ(m_registry->GetLabelsOfDevice(0, out), 1);
  EXPECT_EQ(out[0]->m_guid, ga);
  // Label A has three channels, but the copy holds just the two that belong to device 0, at
  // positions 0 and 2.
  ASSERT_EQ(out[0]->GetChannelCount(), 2);
  EXPECT_EQ(out[0]->Channels()[0]->m_position, 2);  // last channel first
  EXPECT_EQ(out[0]->Channels()[1]->m_position, 0);
  EXPECT_EQ(out[0]->Channels()[0]->m_deviceGuid, G(100));
  ASSERT_EQ(m_registry->GetLabelsOfDevice(1, out), 2);
  EXPECT_EQ(out[0]->m_guid, gb);
  EXPECT_EQ(m_registry->GetLabelsOfDevice(9, out), 0);
  // out still held two labels from the query before, so this shows that a query without matches
  // empties it.
  EXPECT_TRUE(out.empty());

  CLabel copy;
  ASSERT_TRUE(m_registry->GetLabel(&ga, copy));
  EXPECT_EQ(copy.GetChannelCount(), 3);
  // Emptying the copy must not reach the stored label, which the next line reads again.
  copy.RemoveAllChannels();
  EXPECT_EQ(Memory(ga).GetChannelCount(), 3);
  const GUID none = G(999);
  EXPECT_FALSE(m_registry->GetLabel(&none, copy));

  // Removing from memory writes and reports nothing.
  m_first.reports.clear();
  EXPECT_EQ(m_registry->RemoveLabel(&ga), 1);
  EXPECT_EQ(m_registry->GetLabelCount(), 1);
  EXPECT_EQ(m_registry->RemoveLabel(&GUID_NULL), 1);
  EXPECT_EQ(m_registry->GetLabelCount(), 0);
  EXPECT_TRUE(m_first.reports.empty());
  // AddLabel and RemoveLabel work on memory alone, so after a whole test of adding and removing
  // the file was never created.
  EXPECT_FALSE(std::filesystem::exists(m_path));
}

TEST_F(LabelRegistryTest, CreatingALabelWritesFirstThenAddsAndReports) {
  ASSERT_TRUE(m_registry->CreateLabel("Lobby", 2));
  // The file was empty of labels before, so the new one gets id 0.
  auto file = FileLabel(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->m_alias, "Lobby");
  ASSERT_EQ(m_first.reports.size(), 1u);
  const Report& r = m_first.reports[0];
  EXPECT_EQ(r.op, OPERATE_ADD);
  EXPECT_EQ(r.labelId, 0);
  EXPECT_EQ(r.name, "Lobby");
  EXPECT_EQ(r.flag, 2);
  EXPECT_EQ(r.labelsInFile, 1);    // written before the report
  EXPECT_EQ(r.labelsInMemory, 1);  // applied before the report
  EXPECT_EQ(m_second.reports.size(), 1u);

  ASSERT_TRUE(m_registry->CreateLabel("Lobby", 0));  // a given name may repeat
  EXPECT_EQ(m_registry->GetLabelCount(), 2);
  // Labels are told apart by id and GUID, not by name, so the second "Lobby" gets id 1.
  EXPECT_EQ(m_first.reports.back().labelId, 1);
}

TEST_F(LabelRegistryTest, GeneratedNamesTakeTheFirstFreeNumber) {
  // Leaves gaps at 2 and from 4 upwards. The first generated name fills the gap at 2; the second
  // finds 1, 2 and 3 taken and becomes "Label 4", so a plain count of labels would not do.
  Seed("Label 1");
  Seed("Label 3");
  ASSERT_TRUE(m_registry->CreateLabel("", 0));
  ASSERT_TRUE(m_registry->CreateLabel("", 0));
  ASSERT_EQ(m_first.reports.size(), 2u);
  EXPECT_EQ(m_first.reports[0].name, "Label 2");
  EXPECT_EQ(m_first.reports[1].name, "Label 4");
  // Id and number in the name are separate: the two seeds hold ids 0 and 1 and "Label 2" holds 2,
  // so "Label 4" is id 3.
  EXPECT_EQ(FileLabel(3)->m_alias, "Label 4");
}

TEST_F(LabelRegistryTest, GeneratedNamesComeFromTheLanguageTextThroughTheCheckedSubstituter) {
  // Pairs a language text with the name it gives for number 1. The text is data, so it must not be
  // used as a printf format: "%s" or "%n" would then take an argument that has another type or
  // does not exist.
  struct Case {
    const char* text;
    const char* first;
  } cases[] = {
      {"Group %d", "Group 1"},
      {"%d. group", "1. group"},
      {"Group %s", "Label 1"},     // wrong placeholder: the built-in text
      {"Group", "Label 1"},        // none at all
      {"Group %d %n", "Group 1 %n"},  // other sequences stay as they stand
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><LANGUAGE><TEXT key=\"LABEL_ALIAS\">") +
                            c.text + "</TEXT></LANGUAGE>";
    CVerbaloManager texts;
    texts.InitializeObject();
    ASSERT_NE(texts.OpenXmlBuffer(xml.data(), xml.size()), 0) << c.text;
    // Each case begins with no file and a new registry, so number 1 is free every time and just
    // the text decides the result.
    std::filesystem::remove(m_path);
    CLabelRegistry registry(m_path, &m_directory, &texts, nullptr);
    ASSERT_TRUE(registry.CreateLabel("", 0)) << c.text;
    std::vector<std::unique_ptr<CLabel>> labels;
    ASSERT_EQ(registry.GetLabels(labels), 1);
    EXPECT_EQ(labels[0]->m_alias, c.first) << c.text;
  }
}

TEST_F(LabelRegistryTest, GeneratingANameStopsAtItsBound) {
  // Takes each number up to the bound. AddLabel does not write, so the file stays absent and its
  // absence below proves that CreateLabel gave up before writing.
  for (int n = 1; n <= CLabelRegistry::kMaxGeneratedNameNumber; ++n) {
    m_registry->AddLabel(new CLabel(n, "Label " + std::to_string(n)), 0);
  }
  m_first.reports.clear();
  EXPECT_FALSE(m_registry->CreateLabel("", 0));
  EXPECT_FALSE(std::filesystem::exists(m_path));  // nothing written
  EXPECT_TRUE(m_first.reports.empty());
  EXPECT_EQ(m_registry->GetLabelCount(), CLabelRegistry::kMaxGeneratedNameNumber);
}

TEST_F(LabelRegistryTest, ACreationWhoseReadBackFailsLeavesNoLabel) {
  Seed("Existing");
  const std::string before = Slurp(m_path);
  // Loads: the add's own (1), the read-back (2, fails), the delete's (3).
  int loads = 0;
  // Counts load stages only, because the && skips the counter for other stages. The hook is set
  // after Seed, whose loads would otherwise shift the numbering.
  DeviceLists_SetFault([&loads](int stage, const std::string&) {
    return stage == DEVICELISTS_STAGE_LOAD && ++loads == 2;
  });
  // The save succeeds and the read-back fails, so the new label is in the file with nothing known
  // about it in memory. The creation has to delete it again, which accounts for the third load.
  EXPECT_FALSE(m_registry->CreateLabel("New", 0));
  // The hook holds a reference to the local counter, so it must be gone before the test returns.
  // Clearing it here also keeps the read below from being counted as a fourth load.
  DeviceLists_SetFault(nullptr);
  EXPECT_EQ(loads, 3);
  std::vector<std::unique_ptr<CLabel>> labels;
  ASSERT_EQ(DeviceLists_ReadLabels(m_path, labels), 1);
  EXPECT_EQ(labels[0]->m_alias, "Existing");
  EXPECT_EQ(m_registry->GetLabelCount(), 1);
  EXPECT_TRUE(m_first.reports.empty());
}

TEST_F(LabelRegistryTest, AFailedCreationLeavesFileAndMemory) {
  Seed("Existing");
  const std::string before = Slurp(m_path);
  FailSaves();
  EXPECT_FALSE(m_registry->CreateLabel("New", 0));
  // The generated name goes through the same write, so it must fail in the same way as a given
  // one.
  EXPECT_FALSE(m_registry->CreateLabel("", 0));
  EXPECT_EQ(Slurp(m_path), before);
  EXPECT_EQ(m_registry->GetLabelCount(), 1);
  EXPECT_TRUE(m_first.reports.empty());
}

TEST_F(LabelRegistryTest, RenameStoresOnlyTheNameAfterTheWrite) {
  const GUID guid = Seed("Old", {{0, 0, 1}, {3, 1, 0}});
  ASSERT_TRUE(m_registry->RenameLabel(&guid, "New", 2));
  EXPECT_EQ(FileLabel(0)->m_alias, "New");
  // The writer stores the whole label, so a rename that sent a label without channels would wipe
  // them from the file.
  EXPECT_EQ(FileLabel(0)->GetChannelCount(), 2);
  EXPECT_EQ(Memory(guid).m_alias, "New");
  ASSERT_EQ(m_first.reports.size(), 1u);
  EXPECT_EQ(m_first.reports[0].op, OPERATE_MODIFY);
  EXPECT_EQ(m_first.reports[0].name, "New");
  EXPECT_EQ(m_first.reports[0].flag, 2);
  EXPECT_EQ(m_first.reports[0].label, guid);

  // A failed write changes nothing, channels included.
  const std::string before = Slurp(m_path);
  FailSaves();
  EXPECT_FALSE(m_registry->RenameLabel(&guid, "Newer", 0));
  EXPECT_EQ(Slurp(m_path), before);
  const CLabel stored = Memory(guid);
  EXPECT_EQ(stored.m_alias, "New");
  ASSERT_EQ(stored.GetChannelCount(), 2);
  EXPECT_EQ(stored.Channels()[1]->m_position, 3);
  // This GUID was resolved from device id 1 when the label was added. It must still be there after
  // one successful and one failed rename.
  EXPECT_EQ(stored.Channels()[1]->m_deviceGuid, G(101));
  EXPECT_EQ(m_first.reports.size(), 1u);
  const GUID none = G(5);
  EXPECT_FALSE(m_registry->RenameLabel(&none, "x", 0));
}

TEST_F(LabelRegistryTest, DeletingOneOrAllLabels) {
  const GUID a = Seed("A");
  const GUID b = Seed("B");
  ASSERT_TRUE(m_registry->DeleteLabels(&a, 1));
  EXPECT_EQ(FileLabel(0), nullptr);
  ASSERT_NE(FileLabel(1), nullptr);
  EXPECT_EQ(m_registry->GetLabelCount(), 1);
  ASSERT_EQ(m_first.reports.size(), 1u);
  EXPECT_EQ(m_first.reports[0].op, OPERATE_DELETE);
  // The report names a label that is already gone from both stores, so its name and id have to be
  // taken before the removal.
  EXPECT_EQ(m_first.reports[0].name, "A");
  EXPECT_EQ(m_first.reports[0].labelId, 0);
  EXPECT_EQ(m_first.reports[0].labelsInFile, 1);
  EXPECT_EQ(m_first.reports[0].labelsInMemory, 1);
  EXPECT_FALSE(m_registry->DeleteLabels(&a, 1));  // gone

  const std::string before = Slurp(m_path);
  FailSaves();
  EXPECT_FALSE(m_registry->DeleteLabels(&b, 0));
  // GUID_NULL asks for all labels to be deleted, and this path has to hold back on a failed save
  // just as the single deletion does.
  EXPECT_FALSE(m_registry->DeleteLabels(&GUID_NULL, 0));
  EXPECT_EQ(Slurp(m_path), before);
  EXPECT_EQ(m_registry->GetLabelCount(), 1);
  // Saving must work again before the next Seed, which writes to the file.
  DeviceLists_SetFault(nullptr);

  Seed("C");
  ASSERT_TRUE(m_registry->DeleteLabels(&GUID_NULL, 1));
  EXPECT_EQ(m_registry->GetLabelCount(), 0);
  std::vector<std::unique_ptr<CLabel>> labels;
  EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), 0);
  ASSERT_EQ(m_first.reports.size(), 1u);
  EXPECT_EQ(m_first.reports[0].op, OPERATE_DELETE_ALL);
  // A report about all labels has no single label to describe, so it carries GUID_NULL, id -1 and
  // a null name; a listener must not read the name without checking.
  EXPECT_EQ(m_first.reports[0].label, GUID_NULL);
  EXPECT_EQ(m_first.reports[0].labelId, -1);
  EXPECT_EQ(m_first.reports[0].name, "<null>");
  EXPECT_EQ(m_first.reports[0].flag, 1);

  // None left: nothing written.
  const std::string empty = Slurp(m_path);
  EXPECT_FALSE(m_registry->DeleteLabels(&GUID_NULL, 0));
  EXPECT_EQ(Slurp(m_path), empty);
  EXPECT_EQ(m_first.reports.size(), 1u);
}

TEST_F(LabelRegistryTest, AddingAChannelTakesTheFreePositionAndReportsIt) {
  const GUID guid = Seed("L", {{0, 1, 0}, {1, 1, 1}});
  const GUID device = G(100);
  // Starts at a value that no position can have, so the check below shows that the call really set
  // it.
  int used = 99;
  // The arguments after the device are channel 2, position 40, flag 2 and extra 7. Position 40
  // lies outside 0..31, so the registry takes the lowest free one: 0 and 1 are used, which gives
  // 2.
  ASSERT_TRUE(m_registry->AddLabelChannel(&guid, &device, 2, 40, 2, 7, &used));
  EXPECT_EQ(used, 2);
  auto file = FileLabel(0);
  ASSERT_EQ(file->GetChannelCount(), 3);
  EXPECT_EQ(file->Channels()[2]->m_position, 2);
  EXPECT_EQ(file->Channels()[2]->m_identity.m_id, 0);
  EXPECT_EQ(file->Channels()[2]->m_channelIndex, 2);
  const CLabel stored = Memory(guid);
  ASSERT_EQ(stored.GetChannelCount(), 3);
  EXPECT_EQ(stored.Channels()[2]->m_deviceGuid, device);
  // Comes from the directory, which has a name for channel 2 of this device; the caller passed
  // none.
  EXPECT_EQ(stored.Channels()[2]->m_channelName, "Gate");
  ASSERT_EQ(m_first.reports.size(), 1u);
  const Report& r = m_first.reports[0];
  EXPECT_EQ(r.op, OPERATE_CHANNEL_ADD);
  EXPECT_EQ(r.position, 2);
  EXPECT_EQ(r.device, device);
  EXPECT_EQ(r.deviceId, 0);
  EXPECT_EQ(r.name, "10.0.0.1");
  EXPECT_EQ(r.port, 8000);
  EXPECT_EQ(r.alias, "Yard");
  EXPECT_EQ(r.channelIndex, 2);
  EXPECT_EQ(r.channelName, "Gate");
  EXPECT_EQ(r.previousAlias, "");
  EXPECT_EQ(r.otherPosition, -1);
  EXPECT_EQ(r.flag, 2);
  EXPECT_EQ(r.extra, 7);

  // A position in range is used as given; channels stay sorted.
  ASSERT_TRUE(m_registry->AddLabelChannel(&guid, &device, 0, 10, 0, 0, &used));
  EXPECT_EQ(used, 10);
  const GUID second = G(101);
  // The output for the position used is optional. Position 5 is added after 10 but has to be
  // stored before it.
  ASSERT_TRUE(m_registry->AddLabelChannel(&guid, &second, 0, 5, 0, 0, nullptr));
  std::vector<int> positions;
  {
    // The copy needs a name of its own. Looping over Memory(guid).Channels() directly could
    // destroy the temporary label, and the channels it owns, before the loop body runs.
    const CLabel snap = Memory(guid);
    for (const CLabelChannel* c : snap.Channels()) positions.push_back(c->m_position);
  }
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 5, 10}));
}

TEST_F(LabelRegistryTest, AddingAChannelFailsWithoutAWriteOrAChange) {
  std::vector<std::array<int, 3>> all;
  CLabel full(-1, "Full");
  // Fills positions 0 to 31, which leaves no free cell at all.
  for (int p = 0; p < 32; ++p) full.AddChannel(GUID_NULL, p, 1, "", 0, "", p, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &full, OPERATE_ADD), 1);
  const GUID fullGuid = m_registry->AddLabel(new CLabel(full), 0);
  const GUID guid = Seed("L");
  m_first.reports.clear();
  const std::string before = Slurp(m_path);
  const GUID device = G(100), unknown = G(77);
  // used starts at a plausible position, so a failure that forgot to overwrite it would be
  // noticed.
  int used = 5;
  // Position -1 asks for a free cell, and the full label has none. The following calls fail for
  // other reasons: an unknown device, an unknown label and then a failed save.
  EXPECT_FALSE(m_registry->AddLabelChannel(&fullGuid, &device, 0, -1, 0, 0, &used));
  EXPECT_EQ(used, -1);
  EXPECT_FALSE(m_registry->AddLabelChannel(&guid, &unknown, 0, 0, 0, 0, &used));
  EXPECT_FALSE(m_registry->AddLabelChannel(&unknown, &device, 0, 0, 0, 0, &used));
  FailSaves();
  EXPECT_FALSE(m_registry->AddLabelChannel(&guid, &device, 0, 0, 0, 0, &used));
  EXPECT_EQ(used, -1);
  EXPECT_EQ(Slurp(m_path), before);
  EXPECT_EQ(Memory(guid).GetChannelCount(), 0);
  EXPECT_EQ(Memory(fullGuid).GetChannelCount(), 32);
  EXPECT_TRUE(m_first.reports.empty());
}

TEST_F(LabelRegistryTest, ModifyingThePreviousAlias) {
  // Channels 0 and 1 show the same device and channel index. The third differs in the index and
  // the fourth in the device, so a match on either value alone would change too much.
  const GUID guid = Seed("L", {{0, 0, 2}, {1, 0, 2}, {2, 0, 3}, {3, 1, 2}});
  const GUID device = G(100);
  // Changes each channel that matches both device and index, here two of the four, in memory and
  // in the file.
  ASSERT_TRUE(m_registry->ModifyLabel(&guid, &device, 2, "Gate (old)"));
  std::vector<std::string> aliases;
  {
    const CLabel snap = Memory(guid);
    for (const CLabelChannel* c : snap.Channels()) aliases.push_back(c->m_previousAlias);
  }
  EXPECT_EQ(aliases, (std::vector<std::string>{"Gate (old)", "Gate (old)", "", ""}));
  aliases.clear();
  {
    const auto snap = FileLabel(0);
    for (const CLabelChannel* c : snap->Channels()) aliases.push_back(c->m_previousAlias);
  }
  EXPECT_EQ(aliases, (std::vector<std::string>{"Gate (old)", "Gate (old)", "", ""}));
  EXPECT_TRUE(m_first.reports.empty());  // nothing reported

  EXPECT_FALSE(m_registry->ModifyLabel(&guid, &device, 9, "x"));  // no such channel
  const std::string before = Slurp(m_path);
  FailSaves();
  EXPECT_FALSE(m_registry->ModifyLabel(&guid, &device, 3, "lost"));
  EXPECT_EQ(Slurp(m_path), before);
  // The alias must be set in memory after the write has succeeded, or be put back; otherwise
  // "lost" would be seen here.
  EXPECT_EQ(Memory(guid).Channels()[2]->m_previousAlias, "");  // memory as it was
}

TEST_F(LabelRegistryTest, DeletingChannels) {
  // Position 5 is used twice, by different devices. Deleting by position has to remove both, which
  // leaves 0 and 7.
  const GUID guid = Seed("L", {{0, 0, 0}, {5, 0, 1}, {5, 1, 2}, {7, 1, 0}});
  ASSERT_TRUE(m_registry->DeleteLabelChannels(&guid, 5, 3));
  std::vector<int> positions;
  {
    const CLabel snap = Memory(guid);
    for (const CLabelChannel* c : snap.Channels()) positions.push_back(c->m_position);
  }
  EXPECT_EQ(positions, (std::vector<int>{0, 7}));
  EXPECT_EQ(FileLabel(0)->GetChannelCount(), 2);
  // Two channels go, but one report is sent; it describes the first of them, channel 1 of device
  // 0.
  ASSERT_EQ(m_first.reports.size(), 1u);  // the first removed channel
  EXPECT_EQ(m_first.reports[0].op, OPERATE_CHANNEL_DELETE);
  EXPECT_EQ(m_first.reports[0].position, 5);
  EXPECT_EQ(m_first.reports[0].channelIndex, 1);
  EXPECT_EQ(m_first.reports[0].device, G(100));
  EXPECT_EQ(m_first.reports[0].flag, 3);
  EXPECT_EQ(m_first.reports[0].otherPosition, -1);

  // An empty position: the writer removes nothing, so nothing changes or is reported.
  const std::string before = Slurp(m_path);
  EXPECT_FALSE(m_registry->DeleteLabelChannels(&guid, 5, 0));
  EXPECT_EQ(Slurp(m_path), before);
  EXPECT_EQ(m_first.reports.size(), 1u);

  FailSaves();
  // Position -1 means all channels of the label, and must leave them in memory when the save
  // fails.
  EXPECT_FALSE(m_registry->DeleteLabelChannels(&guid, -1, 0));
  EXPECT_EQ(Memory(guid).GetChannelCount(), 2);
  DeviceLists_SetFault(nullptr);

  ASSERT_TRUE(m_registry->DeleteLabelChannels(&guid, -1, 4));
  EXPECT_EQ(Memory(guid).GetChannelCount(), 0);
  EXPECT_EQ(FileLabel(0)->GetChannelCount(), 0);
  ASSERT_EQ(m_first.reports.size(), 2u);
  const Report& all = m_first.reports[1];
  EXPECT_EQ(all.op, OPERATE_CHANNEL_DELETE_ALL);
  // With no single channel to describe, ids, position and index are -1, the port is 0 and the
  // texts are null.
  EXPECT_EQ(all.device, GUID_NULL);
  EXPECT_EQ(all.position, -1);
  EXPECT_EQ(all.deviceId, -1);
  EXPECT_EQ(all.name, "<null>");
  EXPECT_EQ(all.port, 0);
  EXPECT_EQ(all.channelIndex, -1);
  EXPECT_EQ(all.flag, 4);
  const GUID none = G(3);
  EXPECT_FALSE(m_registry->DeleteLabelChannels(&none, -1, 0));
}

namespace {
// Stands in for the window and keeps each post as message, kind and opcode, so the tests can check
// both the content and the number of posts.
class ResultWindow : public IDeviceOperateResultTarget {
 public:
  void PostOperateResult(unsigned message, int kind, int opcode) override {
    posts.push_back({static_cast<int>(message), kind, opcode});
  }
  std::vector<std::array<int, 3>> posts;
};
}  // namespace

TEST_F(LabelRegistryTest, MovingChannelsReportsThemAsTheyWereAndPostsTheResult) {
  CDeviceOperateDataProcessor processor;
  ResultWindow window;
  processor.SetResultWindow(&window, 0x401);
  // The fixture's registry has no processor, so this test needs one of its own on the same file.
  // The listener still takes labelsInMemory from the fixture's registry, and that field is not
  // checked here.
  CLabelRegistry registry(m_path, &m_directory, nullptr, &processor);
  registry.LabelReports().Add(&m_first);
  CLabel seed(-1, "L");
  // Channel indexes 4 and 5 differ from all positions used, so they identify a channel after it
  // has moved.
  seed.AddChannel(GUID_NULL, 2, 0, "", 0, "", 4, "", "");
  seed.AddChannel(GUID_NULL, 6, 1, "", 0, "", 5, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &seed, OPERATE_ADD), 1);
  const GUID guid = registry.AddLabel(new CLabel(seed), 0);
  m_first.reports.clear();
  // Only the address matters: it has to come back unchanged in the result as the pane the
  // operation was started from.
  int pane = 0;

  // Empty a, used b: the channel at b, with position b and other position a.
  ASSERT_TRUE(registry.MoveLabelChannel(&guid, 9, 6, &pane, 3));
  ASSERT_EQ(m_first.reports.size(), 1u);
  EXPECT_EQ(m_first.reports[0].op, OPERATE_CHANNEL_MODIFY);
  EXPECT_EQ(m_first.reports[0].position, 6);
  EXPECT_EQ(m_first.reports[0].otherPosition, 9);
  EXPECT_EQ(m_first.reports[0].channelIndex, 5);
  EXPECT_EQ(m_first.reports[0].flag, 2);
  EXPECT_EQ(m_first.reports[0].extra, 0);
  // The moved channel stays second in the file's list; just its position changes from 6 to 9.
  EXPECT_EQ(FileLabel(0)->Channels()[1]->m_position, 9);
  ASSERT_EQ(window.posts.size(), 1u);
  EXPECT_EQ(window.posts[0], (std::array<int, 3>{0x401, 5, OPERATE_CHANNEL_SWAP}));
  // The post tells the window that something is ready; the details are fetched from the
  // processor's queue.
  CDeviceOperateData result;
  EXPECT_EQ(processor.PopResult(result), 0);
  EXPECT_EQ(result.m_opcode, OPERATE_CHANNEL_SWAP);
  EXPECT_EQ(result.m_category, OPERATE_CATEGORY_LABEL_CHANNEL);
  EXPECT_EQ(result.m_paneWindow, &pane);
  EXPECT_EQ(result.m_paneKind, 3);
  EXPECT_EQ(result.m_position, 9);
  EXPECT_EQ(result.m_secondPosition, 6);

  // Both used: a's channel first, then b's.
  m_first.reports.clear();
  // The channels now sit at 2 and 9. The reports give the positions from before the swap, so a
  // listener sees where each channel came from and, in otherPosition, where it went.
  ASSERT_TRUE(registry.MoveLabelChannel(&guid, 2, 9, &pane, 0));  // pane kind 0: no result
  ASSERT_EQ(m_first.reports.size(), 2u);
  EXPECT_EQ(m_first.reports[0].position, 2);
  EXPECT_EQ(m_first.reports[0].otherPosition, 9);
  EXPECT_EQ(m_first.reports[0].channelIndex, 4);
  EXPECT_EQ(m_first.reports[1].position, 9);
  EXPECT_EQ(m_first.reports[1].otherPosition, 2);
  EXPECT_EQ(m_first.reports[1].channelIndex, 5);
  // Still the one post from the first move, since pane kind 0 asks for no result.
  EXPECT_EQ(window.posts.size(), 1u);
  std::vector<int> positions;
  {
    const auto snap = FileLabel(0);
    for (const CLabelChannel* c : snap->Channels()) positions.push_back(c->m_position);
  }
  // The swap exchanges position values and leaves the channels in their order, so this list is not
  // sorted: index 4 is now at 9 and index 5 at 2.
  EXPECT_EQ(positions, (std::vector<int>{9, 2}));

  // Nothing to move, or a failed write: nothing changes, nothing is reported or posted.
  m_first.reports.clear();
  // Both positions are empty, so there is nothing to move; the next call fails because -1 is not a
  // position.
  EXPECT_FALSE(registry.MoveLabelChannel(&guid, 20, 21, &pane, 3));
  EXPECT_FALSE(registry.MoveLabelChannel(&guid, -1, 2, &pane, 3));
  const std::string before = Slurp(m_path);
  FailSaves();
  EXPECT_FALSE(registry.MoveLabelChannel(&guid, 2, 9, &pane, 3));
  EXPECT_EQ(Slurp(m_path), before);
  positions.clear();
  CLabel stored;
  ASSERT_TRUE(registry.GetLabel(&guid, stored));
  for (const CLabelChannel* c : stored.Channels()) positions.push_back(c->m_position);
  EXPECT_EQ(positions, (std::vector<int>{9, 2}));
  EXPECT_TRUE(m_first.reports.empty());
  EXPECT_EQ(window.posts.size(), 1u);
}

// Positions are 0..31 wherever a label changes: what the registry holds afterwards is what a
// fresh read of the file gives, and a refused change writes nothing.
TEST_F(LabelRegistryTest, PositionsStayWithinTheLabelThroughTheFile) {
  std::vector<int> all;
  // All 32 positions, used both to seed a full label and as its expected state after a refusal.
  for (int p = 0; p < 32; ++p) all.push_back(p);
  // Moves and adds treat a bad position differently. A move to 32 or 40 is refused, while an add
  // at 40 falls back to the lowest free cell, 2 for {0, 1}. An add at a taken cell within range is
  // refused and not diverted.
  struct Case {
    const char* name;
    std::vector<int> seeded;  // positions of the label's channels
    enum { Move, Add } kind;
    int a, b;                 // move a<->b; add at a (b unused)
    bool ok;
    std::vector<int> after;   // positions in memory and in the file, sorted
  } cases[] = {
      {"move to the last cell", {0, 1}, Case::Move, 1, 31, true, {0, 31}},
      {"move past the last cell", {0, 1}, Case::Move, 1, 32, false, {0, 1}},
      {"move to 40", {0, 1}, Case::Move, 0, 40, false, {0, 1}},
      {"move from 40", {0, 1}, Case::Move, 40, 1, false, {0, 1}},
      {"swap within", {3, 9}, Case::Move, 3, 9, true, {3, 9}},
      {"add at a free cell", {0, 1}, Case::Add, 31, 0, true, {0, 1, 31}},
      {"add at a taken cell", {0, 1}, Case::Add, 1, 0, false, {0, 1}},
      {"add out of range takes the free cell", {0, 1}, Case::Add, 40, 0, true, {0, 1, 2}},
      {"add at a cell of a full label", all, Case::Add, 5, 0, false, all},
      {"add anywhere on a full label", all, Case::Add, -1, 0, false, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both stores are emptied for each case, so the file holds exactly one label when it is read
    // back.
    DeleteAllLabels();
    CLabel seed(-1, "L");
    for (int p : c.seeded) seed.AddChannel(GUID_NULL, p, 1, "", 0, "", p, "", "");
    ASSERT_EQ(DeviceLists_WriteLabel(m_path, &seed, OPERATE_ADD), 1);
    const GUID guid = m_registry->AddLabel(new CLabel(seed), 0);
    const std::string before = Slurp(m_path);
    const GUID device = G(100);
    int pane = 0;
    // The added channel has index 7 on the first device, while the seeded ones belong to the
    // second. Pane kind 0 keeps the move from asking for a result.
    const bool ok = c.kind == Case::Move ? m_registry->MoveLabelChannel(&guid, c.a, c.b, &pane, 0)
                                         : m_registry->AddLabelChannel(&guid, &device, 7, c.a, 0, 0, nullptr);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(Slurp(m_path), before);
    }
    // Sorts because list order may differ from position order: swapping 3 and 9 leaves the list as
    // {9, 3}, while the case expects {3, 9}.
    auto positions = [](const CLabel& l) {
      std::vector<int> out;
      for (const CLabelChannel* ch : l.Channels()) out.push_back(ch->m_position);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(positions(Memory(guid)), c.after);
    std::vector<std::unique_ptr<CLabel>> read;
    ASSERT_EQ(DeviceLists_ReadLabels(m_path, read), 1);
    EXPECT_EQ(positions(*read[0]), c.after);
    EXPECT_EQ(read[0]->GetChannelCount(), Memory(guid).GetChannelCount());
  }

  // The writer itself refuses a channel outside the label's cells, whatever the operation.
  DeleteAllLabels();
  CLabel seed(-1, "W");
  seed.AddChannel(GUID_NULL, 0, 1, "", 0, "", 0, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &seed, OPERATE_ADD), 1);
  const std::string before = Slurp(m_path);
  for (int op : {OPERATE_MODIFY, OPERATE_CHANNEL_ADD, OPERATE_CHANNEL_REPLACE}) {
    for (int position : {32, 40, -1}) {
      // Copies the stored label with its id and one valid channel, so the added channel is the
      // sole ground for refusal. A writer that merely skipped it would return success here.
      CLabel bad(seed);
      bad.AddChannel(GUID_NULL, position, 1, "", 0, "", 1, "", "");
      EXPECT_EQ(DeviceLists_WriteLabel(m_path, &bad, op), 0) << op << " at " << position;
    }
  }
  CLabel fresh(-1, "X");
  fresh.AddChannel(GUID_NULL, 33, 1, "", 0, "", 1, "", "");
  // Adding a new label takes the same check: position 33 makes the writer refuse the label as a
  // whole, not store it without the channel.
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &fresh, OPERATE_ADD), 0);
  // Covers all ten refused writes at once, three positions for each of three operations and the
  // new label.
  EXPECT_EQ(Slurp(m_path), before);
}
