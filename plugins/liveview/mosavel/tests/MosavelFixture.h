/*
 * Gives each test a fresh operation object, a shown main window and short ways to fill panes with
 * channels. Open builds a pane through the operation's BeginLayout, AddLayoutChannel and EndLayout
 * calls, View turns the returned window into its view, and GiveViewer puts a fake viewer into one
 * cell. Floating panes are also kept in a list, because teardown has to delete them itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "FakeViewers.h"
#include "MosavelPrompt.h"
#include "PaneRegistry.h"
#include "PaneView.h"
#include "RecordingPaneHost.h"
#include "StreamViewOperation.h"

// One operation object on a recording host and a main window that makes fixed panes.
class MosavelTest : public ::testing::Test {
 protected:
  struct Channel {
    // Zero makes Open pass a null device pointer, so {0, -1} stands for an empty slot between used
    // ones.
    uint32_t device;
    int channel;
    std::u16string address = u"10.0.0.9";
    int port = 9000;
    double begin = 0;
    int beginStatus = 0;
    double end = 0;
    int endStatus = 0;
  };

  // The application type must be set before CreateOperation, which otherwise returns null and
  // would end every test here.
  void SetUp() override {
    paneHost::Reset();
    mos::SetApplicationType(APP_TYPE_MAIN);
    main = std::make_unique<paneHost::MainWindow>();
    main->resize(800, 600);
    main->show();
    EM_Mosavel_Result result{};
    op = mos::CreateOperation(333, main.get(), MOSAVEL_MODE_DEFAULT, &result);
    ASSERT_NE(op, nullptr);
    paneHost::Install(op);
  }
  // The panes go before the operation that made them. A QPointer turns null once its widget is
  // deleted, so a floating pane that a test closed itself is not deleted twice.
  void TearDown() override {
    main.reset();  // closes every fixed pane
    for (QPointer<QWidget>& w : floating) delete w.data();
    mos::DestroyOperation(op);
  }

  // A negative slotCount becomes the number of channels: four channels ask for four slots.
  QWidget* Open(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, uint32_t identity,
                const std::vector<Channel>& channels, int slotCount = -1, int singleCell = -1, int layoutIndex = -1,
                int startCell = 0, bool alwaysCreate = true, double time = 0, int timeStatus = 0) {
    const GUID id = paneHost::Guid(identity);
    const int layoutId = op->BeginLayout(kind, type, &id, time, timeStatus, u"Pane", u"Sub", u"",
                                         slotCount < 0 ? static_cast<int>(channels.size()) : slotCount);
    for (const Channel& c : channels) {
      const GUID d = paneHost::Guid(c.device);
      op->AddLayoutChannel(layoutId, c.device != 0 ? &d : nullptr, c.address.c_str(), c.port, c.channel, c.begin,
                           c.beginStatus, c.end, c.endStatus, -1);
    }
    QWidget* w = op->EndLayout(layoutId, main.get(), singleCell, layoutIndex, startCell, alwaysCreate, nullptr);
    if (w != nullptr && kind == PANE_KIND_FLOATING) floating.push_back(w);
    return w;
  }
  static std::vector<Channel> DeviceChannels(uint32_t device, int count) {
    std::vector<Channel> out;
    for (int k = 0; k < count; ++k) out.push_back({device, k});
    return out;
  }
  CPaneView_Operate* View(QWidget* w) { return PaneRegistry::Find(w); }
  // Gives cell k a recording viewer, as a first frame would.
  CFakeGlimper* GiveViewer(CPaneView_Operate* view, int k) {
    auto* v = new CFakeGlimper(k);
    view->SetCellViewer(k, v);
    return v;
  }

  std::unique_ptr<paneHost::MainWindow> main;
  IMOS_StreamOperate* op = nullptr;
  std::vector<QPointer<QWidget>> floating;
};
