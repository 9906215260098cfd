/*
 * Calls the exported create, destroy and classify functions the way a host would, then two slots
 * of the operate interface. The refused create needs a process without an application type, so a
 * global environment makes that call before the first test and keeps the outcome in g_unset. The
 * first test reads that record, the next two set the type themselves, and the fixture tests work
 * on the ready-made pane, its tree and its operate pointer.
 */
#include <QLabel>
#include <QToolBar>

#include "PaneFixture.h"

namespace {

// The application type is process-wide and never reset, so the "not yet set" case runs once,
// before any test sets it.
struct UnsetTypeProbe {
  bool ran = false;
  // The start values are the opposite of what the test expects, a non-null pane and an OK result,
  // so fields that were left unwritten cannot pass.
  QDockWidget* pane = reinterpret_cast<QDockWidget*>(1);
  EM_Arbolin_Result result = ARBOLIN_RESULT_OK;
  bool operateUntouched = false;
};
UnsetTypeProbe g_unset;

class UnsetTypeEnvironment : public ::testing::Environment {
 public:
  // Google Test runs the SetUp of a global environment before the first test, whatever the order
  // or filter of the tests.
  void SetUp() override {
    TestApplication();
    // A non-null address that is compared but never followed. It shows a write to the out
    // parameter even if the written value were null.
    IARB_DeviceOperate* sentinel = reinterpret_cast<IARB_DeviceOperate*>(0x10);
    IARB_DeviceOperate* operate = sentinel;
    g_unset.pane = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, operate, &g_unset.result);
    g_unset.operateUntouched = operate == sentinel;
    g_unset.ran = true;
  }
};
// The variable exists for its initializer, which registers the environment during static
// initialization. Google Test takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new UnsetTypeEnvironment);

TEST(ArbolinExports, CreateBeforeTheApplicationTypeIsRefused) {
  // Stops here if the environment did not run, since the checks below would then judge start
  // values.
  ASSERT_TRUE(g_unset.ran);
  EXPECT_EQ(g_unset.pane, nullptr);
  EXPECT_EQ(g_unset.result, ARBOLIN_RESULT_APP_TYPE_UNSET);
  EXPECT_TRUE(g_unset.operateUntouched);
}

TEST(ArbolinExports, CreateWithoutResultPointerStillMakesThePane) {
  TestApplication();
  arb::SetApplicationType(APP_TYPE_MAIN);
  IARB_DeviceOperate* operate = nullptr;
  QDockWidget* pane = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, operate, nullptr);
  ASSERT_NE(pane, nullptr);
  ASSERT_NE(operate, nullptr);
  // Both pointers name one object through different bases, so the interface pointer is cast to the
  // pane class before the comparison.
  EXPECT_EQ(static_cast<CDevicePane*>(operate), pane);
  EXPECT_TRUE(static_cast<CDevicePane*>(operate)->HasWindow());
  EXPECT_TRUE(arb::DestroyViewer(pane));
}

TEST(ArbolinExports, DestroyRefusesNullAndWindowsThatAreGone) {
  TestApplication();
  arb::SetApplicationType(APP_TYPE_MAIN);
  EXPECT_FALSE(arb::DestroyViewer(nullptr));
  IARB_DeviceOperate* operate = nullptr;
  QDockWidget* pane = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, operate, nullptr);
  ASSERT_TRUE(arb::DestroyViewer(pane));
  EXPECT_FALSE(arb::DestroyViewer(pane));  // compared with the live windows, never followed
}

using ArbolinWndClass = PaneTest;

TEST_F(ArbolinWndClass, ClassifiesEachWindow) {
  QTreeWidgetItem* device = AddDevice(1, u"Front", 2, true);
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  AddLabelChannel(label, 0, 1, 0, u"Front", u"Cam 1");
  // An item under a collapsed parent has no rectangle, so the tree is expanded and events are
  // handled before points are taken from it.
  tree->expandAll();
  Pump();

  // Each output starts with a value that the call must replace: true, a foreign GUID and 5.
  // Leaving one untouched therefore fails.
  bool onLabel = true;
  GUID found = MakeGuid(99);
  int position = 5, freePosition = 5;
  EXPECT_EQ(arb::GetWndClassType(nullptr, nullptr, &onLabel, &found, &position, &freePosition), ARBOLIN_WND_UNKNOWN);
  EXPECT_FALSE(onLabel);
  EXPECT_EQ(found, GUID_NULL);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(freePosition, -1);

  // The point and the four outputs may all be null when just the class is wanted.
  EXPECT_EQ(arb::GetWndClassType(pane, nullptr, nullptr, nullptr, nullptr, nullptr), ARBOLIN_WND_PANE);
  EXPECT_EQ(arb::GetWndClassType(pane->DeviceToolbar(), nullptr, nullptr, nullptr, nullptr, nullptr),
            ARBOLIN_WND_TOOLBAR);
  QLabel other;
  EXPECT_EQ(arb::GetWndClassType(&other, nullptr, nullptr, nullptr, nullptr, nullptr), ARBOLIN_WND_OTHER);

  // Over a device node: the tree, nothing about labels.
  const auto treePoint = [&](QTreeWidgetItem* item) {
    // visualItemRect answers in viewport coordinates, while the window passed with this point is
    // the tree itself, so the point is mapped first.
    return tree->viewport()->mapTo(tree, tree->visualItemRect(item).center());
  };
  QPoint point = treePoint(device);
  EXPECT_EQ(arb::GetWndClassType(tree, &point, &onLabel, &found, &position, &freePosition), ARBOLIN_WND_TREE);
  EXPECT_FALSE(onLabel);
  EXPECT_EQ(found, GUID_NULL);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(freePosition, -1);

  // Over a label node: its label, position -1, the lowest free position.
  point = tree->visualItemRect(label).center();
  // Here the viewport is the window passed, so its own coordinates are used unmapped.
  EXPECT_EQ(arb::GetWndClassType(tree->viewport(), &point, &onLabel, &found, &position, &freePosition),
            ARBOLIN_WND_TREE);
  EXPECT_TRUE(onLabel);
  EXPECT_EQ(found, MakeGuid(1001));
  EXPECT_EQ(position, -1);
  EXPECT_EQ(freePosition, 1);

  // Over its channel at 0: position 0, next free 1.
  point = treePoint(label->child(0));
  EXPECT_EQ(arb::GetWndClassType(tree, &point, &onLabel, &found, &position, &freePosition), ARBOLIN_WND_TREE);
  EXPECT_TRUE(onLabel);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(freePosition, 1);

  // HitTestTree and SetDropHighlight answer for this tree only, in the coordinates of the
  // window they are given.
  EXPECT_EQ(op->HitTestTree(tree, point.x(), point.y()), label->child(0));
  const QPoint inViewport = tree->visualItemRect(label->child(0)).center();
  EXPECT_EQ(op->HitTestTree(tree->viewport(), inViewport.x(), inViewport.y()), label->child(0));
  EXPECT_EQ(op->HitTestTree(nullptr, point.x(), point.y()), nullptr);
  EXPECT_EQ(op->HitTestTree(&other, point.x(), point.y()), nullptr);
  EXPECT_TRUE(op->SetDropHighlight(tree, label));
  EXPECT_EQ(tree->DropTarget(), label);
  // A null item takes the highlight away and still counts as success; a null window is refused.
  EXPECT_TRUE(op->SetDropHighlight(tree, nullptr));
  EXPECT_EQ(tree->DropTarget(), nullptr);
  EXPECT_FALSE(op->SetDropHighlight(nullptr, label));
}

using ArbolinSlots = PaneTest;

TEST_F(ArbolinSlots, ReloadSetsTheCaption) {
  pane->setWindowTitle(QStringLiteral("something else"));
  op->Reload();
  // Comparing with the lookup alone would also pass if both sides failed alike, so the literal
  // text is checked as well.
  EXPECT_EQ(pane->windowTitle(), pane->Texts().Text("DEVICE_PANE_CAPTION"));
  EXPECT_EQ(pane->windowTitle(), QStringLiteral("Devices"));  // the shipped language file
}

TEST_F(ArbolinSlots, FreePositionsOfALabel) {
  QTreeWidgetItem* label = AddLabel(1, u"Yard");
  // Positions 0, 1 and 3 are taken, which leaves a gap at 2 and everything from 4 to 31 free.
  for (int p : {0, 1, 3}) AddLabelChannel(label, p, 1, p, u"Front", u"Cam");
  const GUID g = CDeviceTreeCtrl::NodeData(label)->LabelGUID;
  int out[8];

  // answer is the returned count, and written is what must stand at the front of the buffer. They
  // differ when the buffer is short: five wanted with room for two answers 5 but writes 2 and 4.
  struct Case {
    int wanted, outSize, start;
    bool includeUsed;
    int answer;
    std::vector<int> written;
  };
  const Case cases[] = {
      {0, 8, 0, false, -1, {}},             // nothing wanted
      {3, 8, 0, false, 3, {2, 4, 5}},       // skips 0, 1, 3
      {2, 8, -5, false, 2, {2, 4}},         // start -5 counts as 0
      {3, 8, 30, false, 2, {30, 31}},       // bounded by the label size
      {4, 8, 0, true, 4, {0, 1, 2, 3}},     // used ones too
      {40, 8, 28, true, 4, {28, 29, 30, 31}},
      {5, 2, 0, false, 5, {2, 4}},          // only outSize written, full count answered
  };
  for (const Case& c : cases) {
    // -7 is no valid position, so the cell after the last expected one shows whether too much was
    // written.
    std::fill(std::begin(out), std::end(out), -7);
    EXPECT_EQ(op->GetLabelFreePositions(&g, c.wanted, out, c.outSize, c.start, c.includeUsed), c.answer);
    for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(out[i], c.written[i]) << i;
    // A case that filled all eight cells would have no cell left to look at.
    if (c.written.size() < 8) {
      EXPECT_EQ(out[c.written.size()], -7);
    }
  }
  const GUID unknown = MakeGuid(4242);
  EXPECT_EQ(op->GetLabelFreePositions(&unknown, 3, out, 8, 0, false), -1);
  // A null buffer of size 0 asks for the count alone.
  EXPECT_EQ(op->GetLabelFreePositions(&g, 3, nullptr, 0, 0, false), 3);
}

}  // namespace
