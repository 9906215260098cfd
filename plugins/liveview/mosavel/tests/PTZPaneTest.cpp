// The PTZ pane's rules and its calls against a recording host.
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolBar>

#include <algorithm>

#include <cstring>

#include "MosavelFixture.h"
#include "PTZPane.h"

using paneHost::Calls;
using paneHost::Host;

// On a 0 to 10 slider the speed is ten times the position, but position 0 gives 10 just as 1 does,
// so the lowest setting still asks for motion rather than a zero speed.
TEST(PTZRules, MoveSpeedTable) {
  struct Case {
    int position;
    float speed;
  };
  const Case cases[] = {{0, 10.0f}, {1, 10.0f}, {5, 50.0f}, {10, 100.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(PTZ_MoveSpeed(c.position, 0, 10), c.speed) << c.position;
}

// On a 0 to 20 slider the middle, 10, is rest. Speed is the distance from it as a percentage of
// the half range: 15 is 5 of 10, so 50, and 9 is 1 of 10, so 10. Direction is 1 from the middle
// upwards and 0 below it.
TEST(PTZRules, SliderLensTable) {
  struct Case {
    int position;
    int direction;
    float speed;
  };
  const Case cases[] = {{20, 1, 100.0f}, {0, 0, 100.0f}, {10, 1, 0.0f}, {15, 1, 50.0f}, {9, 0, 10.0f}};
  for (const Case& c : cases) {
    // Both outputs start at -1, a value no row expects, so an output that is left unwritten fails
    // the row.
    int direction = -1;
    float speed = -1;
    PTZ_SliderLens(c.position, 0, 20, &direction, &speed);
    EXPECT_EQ(direction, c.direction) << c.position;
    EXPECT_FLOAT_EQ(speed, c.speed) << c.position;
  }
}

// Bit 0 is a master switch, and a control needs it plus a bit of its own group. Mask 0x801 has bit
// 0 and 0x800, which enables setting a preset but not going to one; that needs 0x1000.
TEST(PTZRules, CapabilityMaskTable) {
  struct Case {
    uint32_t mask;
    int control;
    bool enabled;
  };
  const Case cases[] = {
      {0x1FFC, IDC_PTZ_UP, false},          // bit 0 clear disables everything
      {0x1FFC, IDC_PTZ_ZOOM_LABEL, false},
      {0x5, IDC_PTZ_UP, true},              // 0x1 | 0x4: labels, directions and speed only
      {0x5, IDC_PTZ_SPEED, true},
      {0x5, IDC_PTZ_ZOOM_LABEL, true},
      {0x5, IDC_PTZ_HOME, false},
      {0x5, IDC_PTZ_ZOOM_SLIDER, false},
      {0x5, IDC_PTZ_PRESETS, false},
      {0x9, IDC_PTZ_HOME, true},
      {0x11, IDC_PTZ_ZOOM_IN, true},
      {0x21, IDC_PTZ_ZOOM_RESET, true},
      {0x41, IDC_PTZ_FOCUS_NEAR, true},
      {0x81, IDC_PTZ_FOCUS_AUTO, true},
      {0x101, IDC_PTZ_IRIS_SLIDER, true},
      {0x201, IDC_PTZ_IRIS_AUTO, true},
      {0x401, IDC_PTZ_PRESETS, true},
      {0x801, IDC_PTZ_PRESET_SET, true},
      {0x801, IDC_PTZ_PRESET_GO, false},
      {0x1001, IDC_PTZ_PRESET_GO, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PTZ_ControlEnabled(c.mask, c.control), c.enabled) << c.mask << " " << c.control;
}

// The text carries the number first so that it can be read back from the list entry. Parsing takes
// the leading digits and ignores the rest, so "12-x" gives 12. It fails without a leading digit or
// when the value does not fit in 32 bits.
TEST(PTZRules, PresetTextAndNumberTable) {
  EXPECT_EQ(PTZ_PresetText(3, "Gate"), QStringLiteral("3 - [Gate]"));
  EXPECT_EQ(PTZ_PresetText(3, ""), QStringLiteral("3"));
  struct Case {
    const char* text;
    bool ok;
    int number;
  };
  const Case cases[] = {{"3 - [Gate]", true, 3}, {"3", true, 3}, {"12-x", true, 12}, {"", false, 0},
                        {"x - [y]", false, 0},  {"99999999999", false, 0}};
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(PTZ_PresetNumber(QString::fromUtf8(c.text), &n), c.ok) << c.text;
    // The number is compared only after a success, so the 0 in the failing rows is a filler and
    // the output after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
}

namespace {

// The device number ends up in the GUID's Data1, which is what the host prints, so Camera(1, 2)
// shows up in the log as "1:2". The address and port do not appear there.
CPTZCamera Camera(uint32_t device, int channel) {
  CPTZCamera c;
  c.device = paneHost::Guid(device);
  c.address = u"10.0.0.9";
  c.port = 9000;
  c.channel = channel;
  return c;
}

// Takes the callbacks from the registered pane, so the tests use the same set that was installed
// on the operation. The pane must already be in the registry, because the lookup result is
// dereferenced directly.
CPTZCallbacks HostPTZ(IMOS_StreamOperate*, QWidget* pane) {
  return PaneRegistry::Find(pane)->GetPTZCallbacks();
}

}  // namespace

TEST_F(MosavelTest, PTZPaneCallsFollowTheControls) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  // The presets have to be in place before the pane is constructed, since the list is checked
  // right afterwards with no refresh in between.
  Host().presets = {CPTZPresetData{3, "Gate"}, CPTZPresetData{7, ""}};
  CPTZPane pane(nullptr, w, nullptr, Camera(1, 2), HostPTZ(op, w));
  EXPECT_EQ(Calls("ptzcaps"), (std::vector<std::string>{"ptzcaps 1:2 13"}));
  auto* list = static_cast<QComboBox*>(pane.Control(IDC_PTZ_PRESETS));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->itemText(0), QStringLiteral("3 - [Gate]"));
  EXPECT_EQ(list->itemText(1), QStringLiteral("7"));

  auto* speed = static_cast<QAbstractSlider*>(pane.Control(IDC_PTZ_SPEED));
  // Position 5 means speed 50, and the host logs speeds multiplied by ten, hence the 500 at the
  // end of the expected ptzmove line.
  speed->setValue(5);
  pane.PressControl(IDC_PTZ_UP_RIGHT);
  pane.ReleaseControl(IDC_PTZ_UP_RIGHT);
  pane.PressControl(IDC_PTZ_ZOOM_IN);
  pane.ReleaseControl(IDC_PTZ_ZOOM_IN);
  // Position 0 is the far low end: direction 0 at speed 100, logged as 1000. The release must send
  // a stop and also return the slider to its middle, 10.
  pane.TrackSlider(IDC_PTZ_FOCUS_SLIDER, 0);
  pane.ReleaseSlider(IDC_PTZ_FOCUS_SLIDER);
  EXPECT_EQ(static_cast<QAbstractSlider*>(pane.Control(IDC_PTZ_FOCUS_SLIDER))->value(), 10);
  pane.ClickControl(IDC_PTZ_HOME);
  pane.ClickControl(IDC_PTZ_IRIS_AUTO);
  // Index 1 is preset 7 and index 0 is preset 3, so the log proves that the preset number is sent,
  // not the list index.
  list->setCurrentIndex(1);
  pane.ClickControl(IDC_PTZ_PRESET_GO);
  list->setCurrentIndex(0);
  pane.ClickControl(IDC_PTZ_PRESET_SET);
  // Order matters here: each held command is followed by its own stop, while the clicks send none.
  // Setting preset 3 sends an empty name, although the host lists it as "Gate".
  const std::vector<std::string> expected = {
      "ptzmove 1:2 2 6 500", "ptzstop 1:2",        "ptzlens 1:2 4 1 1000", "ptzstop 1:2",
      "ptzlens 1:2 6 0 1000", "ptzstop 1:2",       "ptzhome 1:2",          "ptzlens 1:2 9 0 1000",
      "ptzgopreset 1:2 7",    "ptzsetpreset 1:2 3 []"};
  std::vector<std::string> got;
  // Keeps the PTZ lines and drops the stream calls as well as the capability query, which was
  // checked above.
  for (const std::string& line : Host().log) {
    if (line.rfind("ptz", 0) == 0 && line.rfind("ptzcaps", 0) != 0) got.push_back(line);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(MosavelTest, PTZPaneWithoutBitZeroDisablesEverything) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  // The mask must be set before the pane is built, which is when the test expects it to be
  // queried.
  Host().ptzMask = 0x1FFC;
  CPTZPane pane(nullptr, w, nullptr, Camera(1, 0), HostPTZ(op, w));
  for (int id : {IDC_PTZ_UP, IDC_PTZ_SPEED, IDC_PTZ_HOME, IDC_PTZ_ZOOM_LABEL, IDC_PTZ_PRESETS, IDC_PTZ_PRESET_GO})
    EXPECT_FALSE(pane.Control(id)->isEnabled()) << id;
  Host().log.clear();
  // The press is called directly instead of through a mouse event, so a disabled widget alone does
  // not explain the missing move.
  pane.PressControl(IDC_PTZ_UP);
  EXPECT_TRUE(Calls("ptzmove").empty());
}

// A held move or lens command stops when the pane hides, closes or goes.
TEST_F(MosavelTest, PTZHeldCommandsStopWhenThePaneLosesThem) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  CPTZCallbacks cb = HostPTZ(op, w);
  {
    CPTZPane pane(nullptr, w, nullptr, Camera(1, 0), cb);
    pane.show();
    pane.PressControl(IDC_PTZ_LEFT);
    EXPECT_TRUE(pane.HasActiveCommand());
    Host().log.clear();
    pane.hide();
    EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:0"}));
    pane.ReleaseControl(IDC_PTZ_LEFT);  // already stopped: neither the release nor a second hide sends more
    pane.hide();
    EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:0"}));
  }
  Host().log.clear();
  {
    CPTZPane pane(nullptr, w, nullptr, Camera(1, 0), cb);
    pane.TrackSlider(IDC_PTZ_ZOOM_SLIDER, 20);
  }  // destroyed while zooming
  EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:0"}));
  // Nothing held: nothing sent when it goes.
  Host().log.clear();
  { CPTZPane pane(nullptr, w, nullptr, Camera(1, 0), cb); }
  EXPECT_TRUE(Calls("ptzstop").empty());
}

TEST_F(MosavelTest, PTZPaneFollowsTheSingleCellAndClosesOutsideIt) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4), -1, 1);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  view->OnCommand(ID_STREAM_PTZ);
  CPTZPane* pane = view->GetPTZPane();
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(pane->Camera().channel, 1);
  // Another single cell: the pane steers that camera now, stopping the old one's move.
  pane->PressControl(IDC_PTZ_DOWN);
  Host().log.clear();
  view->OnCommand(ID_SINGLE_CELL_FIRST + 3);
  // The same pane object is kept and given a new camera. The stop has to name the old channel 1,
  // because that is the one still moving.
  EXPECT_EQ(view->GetPTZPane(), pane);
  EXPECT_EQ(pane->Camera().channel, 3);
  EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:1"}));
  EXPECT_EQ(Calls("ptzcaps"), (std::vector<std::string>{"ptzcaps 1:3 13"}));
  // A swap that brings another channel into the single cell re-targets it too.
  op->SwapCells(PANE_KIND_FIXED, w, 3, 0);
  // Cell 3 is the one on show; after the swap it holds channel 0, so the camera changes although
  // the layout does not.
  EXPECT_EQ(pane->Camera().channel, 0);
  // The button toggles it.
  view->OnCommand(ID_STREAM_PTZ);
  EXPECT_FALSE(pane->isVisible());
  // Leaving the single-cell layout closes it and disables the button.
  view->OnCommand(ID_LAYOUT_PAGE_FIRST);
  EXPECT_EQ(view->GetPTZPane(), nullptr);
  EXPECT_EQ(view->GetToolBar()->FindControlData(ID_STREAM_PTZ)->state, 0);
  view->OnCommand(ID_STREAM_PTZ);  // not in layout 0: nothing
  EXPECT_EQ(view->GetPTZPane(), nullptr);
}

// The host changes the single visible cell itself: an open PTZ pane steers what that cell shows
// now, and closes when it shows nothing; a change to another cell leaves it alone.
TEST_F(MosavelTest, PTZPaneFollowsTheHostsChangesOfTheSingleCell) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4), -1, 1);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  QApplication::processEvents();
  QAction* ptz = view->GetToolBar()->FindCommandAction(ID_STREAM_PTZ);
  ASSERT_NE(ptz, nullptr);
  QTest::mouseClick(view->GetToolBar()->widgetForAction(ptz), Qt::LeftButton);
  QPointer<CPTZPane> pane(view->GetPTZPane());
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->Camera().channel, 1);
  const GUID other = paneHost::Guid(2);
  // Another cell: nothing changes.
  ASSERT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 2, &other, u"10.0.0.7", 9001, 6, -1));
  EXPECT_EQ(pane->Camera().channel, 1);
  // The single cell gets another camera: a held move stops on the old one, the new one is read.
  pane->PressControl(IDC_PTZ_UP);
  Host().log.clear();
  ASSERT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 1, &other, u"10.0.0.7", 9001, 5, -1));
  ASSERT_EQ(view->GetPTZPane(), pane.data());
  EXPECT_EQ(pane->Camera().device, other);
  EXPECT_EQ(pane->Camera().channel, 5);
  EXPECT_EQ(pane->Camera().address, u"10.0.0.7");
  EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:1"}));
  EXPECT_EQ(Calls("ptzcaps"), (std::vector<std::string>{"ptzcaps 2:5 13"}));
  pane->ClickControl(IDC_PTZ_HOME);
  EXPECT_EQ(Calls("ptzhome"), (std::vector<std::string>{"ptzhome 2:5"}));
  // The single cell is closed: no camera is left to steer.
  ASSERT_TRUE(op->CloseCell(PANE_KIND_FIXED, w, 1, nullptr, nullptr, 0, 0));
  EXPECT_EQ(view->GetPTZPane(), nullptr);
  EXPECT_FALSE(pane);
  // Opened again on a filled single cell, then every cell closed.
  ASSERT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 1, &other, u"10.0.0.7", 9001, 4, -1));
  QTest::mouseClick(view->GetToolBar()->widgetForAction(ptz), Qt::LeftButton);
  pane = view->GetPTZPane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Camera().channel, 4);
  ASSERT_TRUE(op->CloseAllCells(PANE_KIND_FIXED, w));
  EXPECT_EQ(view->GetPTZPane(), nullptr);
  EXPECT_FALSE(pane);
}

// A lens slider pressed with the mouse, on its thumb or on its groove, is back at the middle
// with the camera stopped once the button is released; only a dragged thumb steers the lens.
TEST_F(MosavelTest, PTZLensSliderReturnsToTheMiddleAfterAnyPress) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  ASSERT_NE(w, nullptr);
  CPTZPane pane(nullptr, w, nullptr, Camera(1, 0), HostPTZ(op, w));
  pane.show();
  QApplication::processEvents();
  auto* zoom = qobject_cast<QSlider*>(pane.Control(IDC_PTZ_ZOOM_SLIDER));
  ASSERT_NE(zoom, nullptr);
  ASSERT_EQ(zoom->value(), 10);
  QStyleOptionSlider option;
  option.initFrom(zoom);
  option.orientation = zoom->orientation();
  option.minimum = zoom->minimum();
  option.maximum = zoom->maximum();
  option.sliderPosition = zoom->sliderPosition();
  option.sliderValue = zoom->value();
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  const QRect thumb = zoom->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, zoom);
  ASSERT_FALSE(thumb.isEmpty());
  const QPoint groove(std::max(thumb.left() / 2, 1), thumb.center().y());  // left of the thumb
  ASSERT_LT(groove.x(), thumb.left());
  struct Case {
    const char* name;
    std::vector<std::pair<QPoint, bool>> path;  // points, pressed at the first, released at the last
    bool lensExpected;
  };
  const Case cases[] = {
      {"a click on the groove", {{groove, false}, {groove, false}}, false},
      {"the thumb dragged to the right end", {{thumb.center(), false}, {QPoint(zoom->width() - 2, thumb.center().y()), true}}, true},
      {"the thumb dragged to the left end", {{thumb.center(), false}, {QPoint(1, thumb.center().y()), true}}, true},
  };
  for (const Case& c : cases) {
    Host().log.clear();
    QTest::mousePress(zoom, Qt::LeftButton, {}, c.path.front().first);
    for (size_t i = 1; i < c.path.size(); ++i) {
      if (c.path[i].second) QTest::mouseMove(zoom, c.path[i].first);
    }
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, c.path.back().first);
    EXPECT_EQ(zoom->value(), 10) << c.name;
    EXPECT_EQ(Calls("ptzstop"), (std::vector<std::string>{"ptzstop 1:0"})) << c.name;
    const std::vector<std::string> lens = Calls("ptzlens");
    EXPECT_EQ(!lens.empty(), c.lensExpected) << c.name;
    for (const std::string& line : lens) EXPECT_EQ(line.rfind("ptzlens 1:0 4 ", 0), 0u) << c.name << ": " << line;
    EXPECT_FALSE(pane.HasActiveCommand()) << c.name;
  }
}
