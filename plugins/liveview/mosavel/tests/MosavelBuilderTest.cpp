// Pane building, sound choice, teardown, pop out and embed against a recording host.
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QMouseEvent>

#include "FixedStreamView.h"
#include "FloatingStreamView.h"
#include "MosavelFixture.h"
#include "mosavel/AdvStatic.h"

using paneHost::Calls;
using paneHost::Guid;
using paneHost::Host;

namespace {

// Lines come back in the order they were logged, not in the order of the prefixes, so one
// comparison checks how calls of several kinds are interleaved. A prefix missing from the result
// shows that no such call was made.
std::vector<std::string> WithPrefixes(const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : Host().log) {
    for (const std::string& p : prefixes) {
      // The space is part of the match, so "ropen" does not pick up "ropenstart ..." lines. A
      // logged line with no argument after its name is not matched either.
      if (line.compare(0, p.size() + 1, p + " ") == 0) out.push_back(line);
    }
  }
  return out;
}

}  // namespace

TEST_F(MosavelTest, EndLayoutOfAnUnknownIdOrWithoutCallbacksMakesNothing) {
  // No description was begun, so the id cannot be known. The parent, the flags and the missing
  // rectangle are the same as in the later calls, which leaves the id as the difference.
  EXPECT_EQ(op->EndLayout(12345, main.get(), -1, -1, 0, true, nullptr), nullptr);
  EXPECT_TRUE(Host().log.empty());
  EXPECT_TRUE(main->frames.empty());

  const GUID d = Guid(1);
  const int id = op->BeginLayout(PANE_KIND_FIXED, PANE_TYPE_DEVICE, &d, 0, 0, u"A", u"B", u"", 1);
  EXPECT_NE(id, 0);
  EXPECT_TRUE(op->AddLayoutChannel(id, &d, u"10.0.0.1", 9000, 0, 0, 0, 0, 0, -1));
  op->SetPaneCallbacks(nullptr, nullptr, nullptr);  // one of the thirteen missing
  EXPECT_EQ(op->EndLayout(id, main.get(), -1, -1, 0, true, nullptr), nullptr);
  EXPECT_TRUE(main->frames.empty());
  // With the callbacks back in place, the next null can no longer come from a missing callback,
  // but from the id being gone.
  paneHost::Install(op);
  // The description went with the failed call.
  EXPECT_EQ(op->EndLayout(id, main.get(), -1, -1, 0, true, nullptr), nullptr);
  EXPECT_TRUE(Host().log.empty());
}

// A device pane uses the channel number as the slot position, while a label pane also takes a
// channel of -1. A refused call returns false and leaves the description usable, as the last call
// on the device pane shows.
TEST_F(MosavelTest, AddLayoutChannelRules) {
  const GUID d = Guid(1);
  const int device = op->BeginLayout(PANE_KIND_FIXED, PANE_TYPE_DEVICE, &d, 0, 0, u"A", u"B", u"", 2);
  const int label = op->BeginLayout(PANE_KIND_FIXED, PANE_TYPE_LABEL, &d, 0, 0, u"A", u"B", u"", 1);
  EXPECT_NE(device, label);
  EXPECT_FALSE(op->AddLayoutChannel(device, &d, u"a", 1, -1, 0, 0, 0, 0, -1));  // no position on a device pane
  EXPECT_TRUE(op->AddLayoutChannel(label, &d, u"a", 1, -1, 0, 0, 0, 0, -1));
  // Channel 0 would be acceptable in itself. The call fails because the label pane was begun with
  // one slot and the call before has used it.
  EXPECT_FALSE(op->AddLayoutChannel(label, &d, u"a", 1, 0, 0, 0, 0, 0, -1));  // full
  EXPECT_FALSE(op->AddLayoutChannel(999, &d, u"a", 1, 0, 0, 0, 0, 0, -1));
  EXPECT_TRUE(op->AddLayoutChannel(device, &d, u"a", 1, 0, 0, 0, 0, 0, -1));
}

// The grid follows the number of slots and the buttons follow the number of filled cells. Five
// slots do not fit into 4 cells, so the 9-cell layout (index 2) is chosen, while three filled
// cells still fit into the quad and leave that button enabled.
TEST_F(MosavelTest, FiveSlotsWithThreeFilledShowNineCellsAndDisableTheLargerButtons) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 3), 5);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  EXPECT_EQ(view->Model().GetLayout(), 2);
  // The loop runs over far more cells than the five slots, so unfilled slots (3 and 4) and cells
  // beyond the slots must show the same message.
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(view->GetCellWindow(k)->GetShownMessage(),
              k < 3 ? CAdvStatic::MessageConnection : CAdvStatic::MessageNotAvailable)
        << k;
  }
  CAdvMFCToolBar* toolbar = view->GetToolBar();
  // The loop counts through the command ids, so it relies on the ids from the quad to the 64-cell
  // split following one another, each with a registered button.
  for (int id = ID_STREAM_QUAD; id <= ID_STREAM_SPLIT_64; ++id) {
    const CAdvMFCToolBar_ControlData* entry = toolbar->FindControlData(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->state != 0, id == ID_STREAM_QUAD) << id;  // 3 used cells: 9 and up are more than needed
  }
  // Removed buttons stay registered; the pop out is shown, the embed is not.
  EXPECT_NE(toolbar->FindControlData(ID_STREAM_EMBED), nullptr);
  EXPECT_EQ(toolbar->FindCommandAction(ID_STREAM_EMBED), nullptr);
  EXPECT_NE(toolbar->FindCommandAction(ID_STREAM_POPUP), nullptr);
  // The command has no action on the toolbar, like the embed above, so a null here means a button
  // that is not shown rather than one that is disabled.
  EXPECT_EQ(toolbar->FindCommandAction(ID_STREAM_SPLIT_49), nullptr);
  EXPECT_EQ(toolbar->FindControlData(ID_STREAM_POPUP)->text, QStringLiteral("Pop out"));  // cut at "\n"
  // The whole device is started once, then the sink is subscribed.
  EXPECT_EQ(WithPrefixes({"start", "add"}), (std::vector<std::string>{"start 1:-1 option -1", "add 1"}));
}

TEST_F(MosavelTest, LabelPaneStartsEachCellAndSubscribesOnlyAfterEveryStart) {
  // The second entry, {0, -1}, is an empty cell. It keeps its position in the pane, so the later
  // channels stay in cells 2 and 3.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 90, {{1, 2}, {0, -1}, {2, 5}, {1, 3}});
  ASSERT_NE(w, nullptr);
  // Three filled cells give three starts, with nothing for the empty one. Device 1 appears in
  // cells 0 and 3 but is subscribed once, so two devices give two "add" lines, in the order in
  // which they first appear.
  EXPECT_EQ(WithPrefixes({"start", "add"}),
            (std::vector<std::string>{"start 1:2 option -1 keep", "start 2:5 option -1 keep",
                                      "start 1:3 option -1 keep", "add 1", "add 2"}));
  CPaneView_Operate* view = View(w);
  // An empty cell of a label pane shows a different message from an unfilled cell of a device
  // pane, which shows MessageNotAvailable.
  EXPECT_EQ(view->GetCellWindow(1)->GetShownMessage(), CAdvStatic::MessageAvailable);
  EXPECT_EQ(view->GetCellWindow(0)->GetShownMessage(), CAdvStatic::MessageConnection);
}

// Opening and starting are separate steps here. When the start fails, the stream that was opened
// has to be removed again, the pane keeps no stream id, and the device is not subscribed. The pane
// itself is still returned.
TEST_F(MosavelTest, ARecordedStreamWhoseStartFailsIsRemoved) {
  Host().recordedStream = Guid(500);
  Host().recordedStartResult = false;
  // The times are OLE dates counted in days, so 46000.0 to 46000.1 spans a tenth of a day, or 2.4
  // hours. The zero after each is its status.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 7, {{1, 0, u"a", 1, 46000.0, 0, 46000.1, 0}});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WithPrefixes({"ropen", "rstart", "rremove", "add"}),
            (std::vector<std::string>{"ropen 1", "rstart 1/500", "rremove 1/500"}));
  GUID stream{};
  View(w)->Model().GetStreamGuid(&stream);
  EXPECT_EQ(stream, GUID_NULL);
  // A stream that starts becomes the pane's and its device is subscribed after it.
  Host().log.clear();
  Host().recordedStartResult = true;
  QWidget* second = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 8, {{1, 0, u"a", 1, 46000.0, 0, 46000.1, 0}});
  EXPECT_EQ(WithPrefixes({"ropen", "rstart", "rremove", "add"}),
            (std::vector<std::string>{"ropen 1", "rstart 1/500", "add 1"}));
  View(second)->Model().GetStreamGuid(&stream);
  EXPECT_EQ(stream, Guid(500));
  const GUID own = Guid(500);
  // The sink takes recorded video that carries the pane's own stream id and turns down live video,
  // so a playback pane does not show live frames.
  EXPECT_EQ(View(second)->Sink()->AcceptStream(STREAM_KIND_RECORDED_VIDEO, &own), 1);
  EXPECT_EQ(View(second)->Sink()->AcceptStream(STREAM_KIND_LIVE_VIDEO, &GUID_NULL), 0);
}

// Runs the UI thread's events until `done` holds; false after a bound.
template <class Done>
bool PumpUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before any event is handled, so a condition that already holds returns
  // true at once without running the event loop. Callers therefore wait for something that was not
  // true before.
  while (!done()) {
    // The bound of 10 seconds turns a notice that never arrives into a failed assertion instead of
    // a hanging test.
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The device service says on its own thread that a playback stopped: its cells stop saying
// "Connecting..." and say why, or that it ended; another stream's news leaves them alone.
TEST_F(MosavelTest, ARecordedStreamThatStoppedShowsWhyInItsCells) {
  Host().recordedStream = Guid(501);
  Host().recordedStartResult = true;
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 9, {{1, 0, u"a", 1, 46000.0, 0, 46000.1, 0}});
  ASSERT_NE(w, nullptr);
  CAdvStatic* cell = View(w)->GetCellWindow(0);
  // The later checks depend on this starting state. A stop notice replaces the text behind
  // MessageConnection and leaves the shown message id as it is, so the test has to wait for the
  // text and not for the id.
  ASSERT_EQ(cell->GetShownMessage(), CAdvStatic::MessageConnection);
  const QString connecting = cell->GetMessageText(CAdvStatic::MessageConnection);
  const GUID other = Guid(502), device = Guid(1), own = Guid(501);
  // The thread is joined before any events are pumped, so OnStreamStopped must return without
  // waiting for the UI thread. If it blocked until the cells were updated, the join would
  // deadlock.
  std::thread service([&] {
    View(w)->Sink()->OnStreamStopped(&other, &device, "not this one", false);
    View(w)->Sink()->OnStreamStopped(&own, &device, "no recording at or after that time", false);
  });
  service.join();
  ASSERT_TRUE(PumpUntil([&] { return cell->GetMessageText(CAdvStatic::MessageConnection) != connecting; }));
  EXPECT_EQ(cell->GetMessageText(CAdvStatic::MessageConnection), "no recording at or after that time");
  EXPECT_EQ(cell->GetShownMessage(), CAdvStatic::MessageConnection);

  // A null reason with the last argument still false gives the built-in "ended" text, so the ended
  // message does not depend on that flag alone. The previous reason is replaced, not kept.
  std::thread ended([&] { View(w)->Sink()->OnStreamStopped(&own, &device, nullptr, false); });
  ended.join();
  ASSERT_TRUE(PumpUntil([&] {
    return cell->GetMessageText(CAdvStatic::MessageConnection) != "no recording at or after that time";
  }));
  EXPECT_EQ(cell->GetMessageText(CAdvStatic::MessageConnection), View(w)->Text("STREAM_VIEWER_MESSAGE_ENDED"));
  // The comparison above would also hold if the text were missing and both sides were empty.
  EXPECT_FALSE(cell->GetMessageText(CAdvStatic::MessageConnection).isEmpty());
}

// The recorder says on its own thread that a channel lost its video: the live cells of that
// channel say so until it is back, other devices' and channels' cells and playbacks stay as they are.
TEST_F(MosavelTest, ALiveCellSaysVideoLossWhileItsChannelHasNone) {
  Host().recordedStream = Guid(501);
  Host().recordedStartResult = true;
  // The playback pane shows the same device and channel that loses its video below, so the
  // recorded kind of the pane is what must keep its cell unchanged.
  QWidget* playback = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 9, {{1, 2, u"a", 1, 46000.0, 0, 46000.1, 0}});
  QWidget* live = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(playback, nullptr);
  ASSERT_NE(live, nullptr);
  const GUID device = Guid(1), other = Guid(2);
  std::vector<int> cells;
  // The search returns the number of cells found and fills the vector with their indices. The
  // vector is used again for the next search, so the cell pointer is taken before that.
  ASSERT_EQ(View(live)->Model().FindDeviceCells(cells, &device, 2), 1);
  CAdvStatic* lost = View(live)->GetCellWindow(cells[0]);
  ASSERT_EQ(View(live)->Model().FindDeviceCells(cells, &device, 1), 1);
  CAdvStatic* kept = View(live)->GetCellWindow(cells[0]);
  CAdvStatic* played = View(playback)->GetCellWindow(0);
  ASSERT_TRUE(lost && kept && played);
  const QString connecting = lost->GetMessageText(CAdvStatic::MessageConnection);
  const QString videoLoss = View(live)->Text("STREAM_VIEWER_MESSAGE_VIDEO_LOSS");
  ASSERT_FALSE(videoLoss.isEmpty());
  // If both texts were equal, the first wait below would succeed before any notice had been
  // handled.
  ASSERT_NE(videoLoss, connecting);

  // The two notices that must change nothing go first and the effective one last. Once its text is
  // visible, the earlier ones have been handled too, so the unchanged cells can be checked without
  // another wait.
  std::thread sdk([&] {
    View(playback)->Sink()->OnChannelVideoLoss(&device, 2, true);
    View(live)->Sink()->OnChannelVideoLoss(&other, 2, true);
    View(live)->Sink()->OnChannelVideoLoss(&device, 2, true);
  });
  sdk.join();
  ASSERT_TRUE(PumpUntil([&] { return lost->GetMessageText(CAdvStatic::MessageConnection) == videoLoss; }));
  EXPECT_EQ(lost->GetShownMessage(), CAdvStatic::MessageConnection);
  EXPECT_EQ(kept->GetMessageText(CAdvStatic::MessageConnection), connecting);
  EXPECT_EQ(played->GetMessageText(CAdvStatic::MessageConnection), connecting);  // posted first, so handled by now

  // The same call with `lost` false has to bring back the text the cell had before the loss, which
  // is compared with the saved string.
  std::thread back([&] { View(live)->Sink()->OnChannelVideoLoss(&device, 2, false); });
  back.join();
  ASSERT_TRUE(PumpUntil([&] { return lost->GetMessageText(CAdvStatic::MessageConnection) == connecting; }));
  EXPECT_EQ(lost->GetShownMessage(), CAdvStatic::MessageConnection);
}

TEST_F(MosavelTest, AFoundPaneIsLaidOutAgainAndNothingIsCreated) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 8));
  ASSERT_NE(w, nullptr);
  const size_t frames = main->frames.size();
  Host().paneFindResult = true;
  // The host now answers the lookup with the existing pane. The log is cleared afterwards, so the
  // checks below see nothing of the first opening.
  Host().foundFixed = w;
  Host().log.clear();
  // The last argument lets the builder look for an open pane before it makes one. The 5 asks for
  // cell 5 alone, which ends up as layout 0 with start cell 5.
  QWidget* found = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 8), -1, 5, -1, 0, false);
  EXPECT_EQ(found, w);
  EXPECT_EQ(main->frames.size(), frames);
  EXPECT_EQ(View(w)->Model().GetLayout(), 0);
  EXPECT_EQ(View(w)->Model().GetStartCell(), 5);
  EXPECT_EQ(Calls("find"), (std::vector<std::string>{"find 1 1"}));
  EXPECT_EQ(Calls("profile").back(), "profile 1 -1");
  // The streams of the found pane are already running. A second start would repeat the request, so
  // the change of layout is confined to the profile and the video references.
  EXPECT_TRUE(Calls("start").empty());
  // Only channel 5 is still streamed after the single-cell switch.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), c == 5 ? 1 : 0) << c;
}

TEST_F(MosavelTest, AFixedPaneTheHostDoesNotMakeFailsAtOnce) {
  // The main window now declines to make a frame. The failure has to come before any stream is
  // started, otherwise a stream would run with no pane to release it.
  main->refuse = true;
  EXPECT_EQ(Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 2)), nullptr);
  EXPECT_TRUE(Calls("start").empty());
}

TEST_F(MosavelTest, PageTurnsMoveTheReferencesToTheVisibleCells) {
  // Layout index 1 is the 4-cell grid. With start cell 0 it shows channels 0 to 3 of the eight,
  // and the other four hold no video reference.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 8), -1, -1, 1, 0);
  ASSERT_NE(w, nullptr);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), c < 4 ? 1 : 0) << c;
  // The offset from the first page command counts pages from 0. Page 1 of the 4-cell grid starts
  // at cell 1 * 4 = 4, so channels 4 to 7 gain a reference while 0 to 3 lose theirs.
  View(w)->OnCommand(ID_LAYOUT_PAGE_FIRST + 1);  // 4-cell page 2
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), c < 4 ? 0 : 1) << c;
  EXPECT_EQ(Calls("profile").back(), "profile 1 11");  // the host chose for (1, 1)
}

TEST_F(MosavelTest, SoundChoiceOnALabelPaneNamesTheCellsOwnChannel) {
  // Cell 0 shows channel 5 of device 1, cell 1 channel 2 of device 2.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 91, {{1, 5}, {2, 2}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  // Cell 0 gets a fake viewer that counts its audio flushes, so the flush on leaving the cell can
  // be checked below.
  CFakeGlimper* v0 = GiveViewer(view, 0);
  const std::vector<CPaneMenuEntry> menu = view->SoundMenu();
  // Two entries for two filled cells, so the empty cells of the grid are not offered for sound.
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[1].text, QStringLiteral("Channel 2"));
  EXPECT_EQ(menu[0].id, ID_SOUND_CELL_FIRST);
  Host().log.clear();
  view->OnCommand(ID_SOUND_CELL_FIRST + 0);
  EXPECT_EQ(Calls("uaudio"), (std::vector<std::string>{"uaudio +1:5"}));
  EXPECT_EQ(paneHost::Audio(1, 5), 1);
  // Channel 0 is checked because the chosen cell is cell 0. A reference here would mean that the
  // cell index had been passed on as the channel.
  EXPECT_EQ(paneHost::Audio(1, 0), 0);
  EXPECT_TRUE(view->SoundMenu()[0].checked);
  // Another cell: the old sound goes (and its viewer's sound is flushed), the new one comes.
  view->OnCommand(ID_SOUND_CELL_FIRST + 1);
  // The old channel is released before the new one is taken, so two channels of the pane are not
  // audible at the same time.
  EXPECT_EQ(Calls("uaudio"), (std::vector<std::string>{"uaudio +1:5", "uaudio -1:5", "uaudio +2:2"}));
  EXPECT_EQ(v0->audioFlushes, 1);
  // The same cell again turns the sound off.
  view->OnCommand(ID_SOUND_CELL_FIRST + 1);
  EXPECT_EQ(paneHost::Audio(2, 2), 0);
  EXPECT_EQ(view->Model().GetSoundCell(), -1);
  // A page switch keeps the sound on the channel the cell shows.
  view->OnCommand(ID_SOUND_CELL_FIRST + 0);
  view->OnCommand(ID_LAYOUT_PAGE_FIRST);
  EXPECT_EQ(paneHost::Audio(1, 5), 1);
  EXPECT_EQ(paneHost::Audio(1, 0), 0);
}

TEST_F(MosavelTest, TeardownReleasesExactlyWhatTheCellsHold) {
  // Two label panes share channel 1:4; the first also shows 1:6 on a hidden page.
  std::vector<Channel> first = {{1, 4}, {1, 6}};
  QWidget* a = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 92, first, -1, -1, 0, 0);  // single cell: 1:6 hidden
  QWidget* b = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 93, {{1, 4}});
  ASSERT_TRUE(a && b);
  // The references are counted per channel, so the two panes that show 1:4 add up to 2. Removing
  // one pane must bring the count to 1 and not to 0.
  EXPECT_EQ(paneHost::Video(1, 4), 2);
  EXPECT_EQ(paneHost::Video(1, 6), 0);  // its page is not shown
  View(a)->OnCommand(ID_SOUND_CELL_FIRST);
  EXPECT_EQ(paneHost::Audio(1, 4), 1);
  // A device pane of another device holds all its channels.
  QWidget* c = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 2, DeviceChannels(2, 8));
  ASSERT_NE(c, nullptr);
  Host().log.clear();
  // The frames are in the order of creation, so index 0 is pane a. The vector holds plain
  // pointers, so the entry is erased right after the delete. Pane b then moves to index 0 and pane
  // c to index 1.
  delete main->frames[0];  // pane a goes
  main->frames.erase(main->frames.begin());
  EXPECT_EQ(Host().log.front(), "remove 0");  // unsubscribed from every device first
  EXPECT_EQ(paneHost::Video(1, 4), 1);  // b's reference stays
  EXPECT_EQ(paneHost::Video(1, 6), 0);
  EXPECT_EQ(paneHost::Audio(1, 4), 0);
  // Pane c belongs to another device, so its eight references must survive the teardown of pane a.
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(paneHost::Video(2, ch), 1) << ch;
  delete main->frames[1];  // pane c goes: only its own device's channels
  main->frames.erase(main->frames.begin() + 1);
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(paneHost::Video(2, ch), 0) << ch;
  EXPECT_EQ(paneHost::Video(1, 4), 1);
}

TEST_F(MosavelTest, PopOutRebuildsAsFloatingAndClearsTheClosingFlagWhenItFails) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4), -1, -1, 1, 0);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  // EndLayout fails (no pane callbacks): the pane stays open and is not closing.
  op->SetPaneCallbacks(nullptr, nullptr, nullptr);
  // A pop out builds the floating pane first and asks the host to close the fixed one afterwards.
  // A failed build therefore leaves no close request in the log.
  view->OnCommand(ID_STREAM_POPUP);
  EXPECT_FALSE(op->IsPaneClosing(PANE_KIND_FIXED, w));
  EXPECT_TRUE(Calls("close").empty());
  paneHost::Install(op);
  view->OnCommand(ID_STREAM_POPUP);
  // The host in this test records the close request without carrying it out, so the pane still
  // exists and keeps its closing flag.
  EXPECT_TRUE(op->IsPaneClosing(PANE_KIND_FIXED, w));
  EXPECT_EQ(Calls("close"), (std::vector<std::string>{"close 1"}));
  // There is one pair of lines for two attempts, so the failed attempt told the host about no
  // floating pane.
  EXPECT_EQ(Calls("floating"), (std::vector<std::string>{"floating created", "floating register"}));
}

TEST_F(MosavelTest, EmbedShowsThePaneAgainWhenTheFixedPaneCannotBeMade) {
  QWidget* f = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(f, nullptr);
  CPaneView_Operate* view = View(f);
  ASSERT_TRUE(f->isVisible());
  EXPECT_EQ(f->geometry().size(), QSize(300, 200));
  main->refuse = true;
  view->OnCommand(ID_STREAM_EMBED);
  EXPECT_TRUE(f->isVisible());
  // The closing flag has to be cleared together with showing the pane again. The second embed
  // below works on the same pane and succeeds.
  EXPECT_FALSE(op->IsPaneClosing(PANE_KIND_FLOATING, f));
  EXPECT_TRUE(Calls("close").empty());
  main->refuse = false;
  view->OnCommand(ID_STREAM_EMBED);
  EXPECT_TRUE(op->IsPaneClosing(PANE_KIND_FLOATING, f));
  EXPECT_EQ(Calls("close"), (std::vector<std::string>{"close 2"}));
  EXPECT_EQ(main->frames.size(), 1u);  // the fixed pane exists before the close is asked
}

TEST_F(MosavelTest, FloatingPaneIdsComeFromThePoolAndGoBack) {
  QWidget* a = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  QWidget* b = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 2, DeviceChannels(2, 1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<CFloatingStreamView*>(View(a))->ControlId(), 4352);
  EXPECT_EQ(static_cast<CFloatingStreamView*>(View(b))->ControlId(), 4353);
  // Pane a held 4352 and pane b still holds 4353. Deleting a returns its id, so the next pane gets
  // 4352 again and not 4354.
  delete a;
  QWidget* c = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 3, DeviceChannels(3, 1));
  EXPECT_EQ(static_cast<CFloatingStreamView*>(View(c))->ControlId(), 4352);
  // A full pool answers -1, and freeing -1 frees nothing.
  std::vector<int> taken;
  for (int id = FloatingPane_TakeId(); id != -1; id = FloatingPane_TakeId()) taken.push_back(id);
  // Panes b and c still hold one id each, so 254 free ids mean a pool of 256.
  EXPECT_EQ(taken.size(), 254u);
  EXPECT_EQ(FloatingPane_TakeId(), -1);
  // -1 is also what a pane would hold if the pool had been full, so giving it back must not
  // release an id. The next take still answers -1.
  FloatingPane_FreeId(-1);
  EXPECT_EQ(FloatingPane_TakeId(), -1);
  // The pool is reached through free functions and does not belong to the fixture, so ids kept
  // here would be missing for later panes in the same process.
  for (int id : taken) FloatingPane_FreeId(id);
}

TEST_F(MosavelTest, LayoutMenusAndTheirTextsThroughTheSubstituter) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 10));
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  const std::vector<CPaneMenuEntry> quad = view->LayoutMenu(ID_STREAM_QUAD);
  // Ten channels in groups of 4 make three pages: 1 - 4, 5 - 8 and 9 - 10. The last range ends at
  // the last channel and not at 12, and the single-cell menu has one entry for each of the ten.
  ASSERT_EQ(quad.size(), 3u);
  EXPECT_EQ(quad[0].text, QStringLiteral("Channels 1 - 4"));
  EXPECT_EQ(quad[2].text, QStringLiteral("Channels 9 - 10"));
  EXPECT_EQ(quad[2].id, ID_LAYOUT_PAGE_FIRST + 2);
  EXPECT_EQ(view->LayoutMenu(ID_STREAM_SINGLE).size(), 10u);
  // Texts from the file never act as formats: a wrong one falls back to the built-in text.
  const char bad[] = R"(<LANGUAGE><TEXT key="CHANNEL_ID">%s%n%x</TEXT><TEXT key="CHANNEL_ID_RANGE">%d %n</TEXT></LANGUAGE>)";
  // The buffer itself loads, as the nonzero result shows, so the fallback is decided text by text.
  // The size leaves out the terminating zero of the array.
  ASSERT_NE(view->m_language.OpenXmlBuffer(bad, sizeof(bad) - 1), 0);
  EXPECT_EQ(view->ChannelText(3), QStringLiteral("Channel 3"));
  EXPECT_EQ(view->ChannelRangeText(1, 4), QStringLiteral("Channel 1 - 4"));
  // The debug lines follow the single-cell entries while the overlay is on.
  for (int i = 0; i < 6; ++i) {
    bool on = false;
    view->ProcessClickAt(i % 2 == 0 ? CDumpDataManager::Button::Left : CDumpDataManager::Button::Right,
                         static_cast<uint64_t>(100 * i), &on);
  }
  const std::vector<CPaneMenuEntry> single = view->LayoutMenu(ID_STREAM_SINGLE);
  // Ten channels, a separator at index 10, the debug command at 11 and three lines of text at 12
  // to 14 make 15 entries.
  ASSERT_EQ(single.size(), 15u);
  EXPECT_TRUE(single[10].separator);
  EXPECT_EQ(single[11].id, ID_DEBUG_INFO);
  EXPECT_TRUE(single[12].text.startsWith(QStringLiteral("DEBUG INFO : [CPaneDoc_Operate] - [EM_LayoutOP_PaneType : 1]")));
}

TEST_F(MosavelTest, DoubleClickTogglesTheSingleCellAndBack) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 9), -1, -1, 2, 0);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  // Pending events are handled first so that the cells have their final geometry. The click
  // position is taken from it, and without this the centre of cell 5 could lie in another cell.
  QApplication::processEvents();
  view->OnDoubleClick(view->GetCellWindow(5)->geometry().center());
  QApplication::processEvents();
  EXPECT_EQ(view->Model().GetLayout(), 0);
  EXPECT_EQ(view->Model().GetStartCell(), 5);
  // Cell 5 now fills the pane, so its centre is read again instead of using the old point.
  view->OnDoubleClick(view->GetCellWindow(5)->geometry().center());
  QApplication::processEvents();
  EXPECT_EQ(view->Model().GetLayout(), 2);
  // The start cell goes back to 0, so the page from before the first double click is restored and
  // does not begin at the clicked cell.
  EXPECT_EQ(view->Model().GetStartCell(), 0);
}

TEST_F(MosavelTest, LabelContextMenuDeleteAndSwap) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 94, {{1, 4}, {1, 6}, {0, -1}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  EXPECT_TRUE(view->LabelContextMenu(2).empty());  // an empty cell
  const std::vector<CPaneMenuEntry> menu = view->LabelContextMenu(0);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].id, ID_LABEL_DELETE_FIRST);
  EXPECT_EQ(menu[2].submenuTitle, QStringLiteral("Swap with"));
  ASSERT_EQ(menu[2].submenu.size(), 3u);  // the other cells of the 4-cell page
  // The text counts cells from 1 and does not give the device's channel: the entry stands for cell
  // 1, which shows channel 6, and still reads "Channel 2".
  EXPECT_EQ(menu[2].submenu[0].text, QStringLiteral("Channel 2"));
  // The offset is a position in the swap submenu and not a cell. Entry 0 is cell 1, because the
  // clicked cell 0 is left out, so the logged move goes from cell 0 to cell 1.
  view->OnCommand(ID_LABEL_SWAP_FIRST + 0);
  EXPECT_EQ(Calls("labelmove"), (std::vector<std::string>{"labelmove 94 0 1:4 1"}));
  // The entries belong to the menu that was open. Clearing them after the command keeps a later
  // swap command from using old targets.
  EXPECT_TRUE(view->m_swapEntries.empty());
  // The hook answers in place of a message box, which would wait for a user. Returning true stands
  // for consent, and false, further down, leaves the label unchanged.
  Mosavel_SetPromptHook([](QWidget*, EM_MosavelPrompt kind, const QString& text, const QString& caption) {
    EXPECT_EQ(kind, EM_MosavelPrompt::YesNoExclamation);
    EXPECT_EQ(text, QStringLiteral("Delete this channel from the label?"));
    EXPECT_EQ(caption, QStringLiteral("Delete channel from label"));
    return true;
  });
  // Unlike the swap, the offset here is the cell itself: 1 is the cell that shows 1:6.
  view->OnCommand(ID_LABEL_DELETE_FIRST + 1);
  EXPECT_EQ(Calls("labeldelete"), (std::vector<std::string>{"labeldelete 131076 94 1 1:6 2"}));
  Mosavel_SetPromptHook([](QWidget*, EM_MosavelPrompt, const QString&, const QString&) { return false; });
  view->OnCommand(ID_LABEL_DELETE_FIRST + 0);
  EXPECT_EQ(Calls("labeldelete").size(), 1u);
  QString shown;
  Mosavel_SetPromptHook([&](QWidget*, EM_MosavelPrompt, const QString& text, const QString&) {
    shown = text;
    return true;
  });
  view->OnCommand(ID_STREAM_RATIO);
  EXPECT_EQ(shown, QStringLiteral("This version is not supported."));
  // The hook outlives the test unless it is removed, and the last one refers to the local `shown`,
  // so it must go before that string does.
  Mosavel_SetPromptHook(nullptr);
}

TEST_F(MosavelTest, CellDragOnALabelPaneMovesTheChannel) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 95, {{1, 4}, {1, 6}, {0, -1}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  QApplication::processEvents();
  const QPoint c0 = view->GetCellWindow(0)->geometry().center();
  const QPoint c2 = view->GetCellWindow(2)->geometry().center();
  // Cell 2 is refused as the source of a drag because it is empty, yet further down it is accepted
  // as the target.
  view->OnMousePress(view->GetCellWindow(2)->geometry().center());  // an empty cell starts nothing
  EXPECT_EQ(view->m_dragSourceCell, -1);
  view->OnMousePress(c0);
  view->OnMouseRelease(c0);  // onto itself: nothing moves
  EXPECT_TRUE(Calls("labelmove").empty());
  view->OnMousePress(c0);
  // Moving with a source cell held brings up the ghost. Releasing the button has to remove it and
  // reset the source cell, or the next mouse move would go on with the drag.
  view->OnMouseMove(c0 + QPoint(40, 40));
  EXPECT_NE(view->GetGhost(), nullptr);
  view->OnMouseRelease(c2);
  EXPECT_EQ(Calls("labelmove"), (std::vector<std::string>{"labelmove 95 0 1:4 2"}));
  EXPECT_EQ(view->GetGhost(), nullptr);
  EXPECT_EQ(view->m_dragSourceCell, -1);
}

TEST(MosavelPopOut, RectangleStaysOnTheScreen) {
  struct Case {
    const char* name;
    QRect frame;
    QRect screen;
    // The right and bottom edges are exclusive: left 132 and width 400 give right 532.
    // QRect::right() would give one less.
    MOS_RECT expected;
  };
  const QRect first(0, 0, 1920, 1080);
  const QRect second(1920, 0, 1280, 1024);  // right of the first
  const QRect above(0, -900, 1600, 900);
  // Each axis is handled on its own. The new left is frame + 32; if the right edge then leaves the
  // screen, the 32 is taken back; if it still does, the frame is put against the edge, but not
  // before the screen's start. For 1700 and width 400: 1732 ends at 2132, 1700 ends at 2100, so
  // the left becomes 1920 - 400 = 1520. For width 2000 the edge would give -80, so the left is 0.
  const Case cases[] = {
      {"room to the right", QRect(100, 100, 400, 300), first, {132, 132, 532, 432}},
      {"moved back twice, then to the edge", QRect(1700, 100, 400, 300), first, {1520, 132, 1920, 432}},
      {"one step back on both axes", QRect(1500, 900, 400, 150), first, {1500, 900, 1900, 1050}},
      {"wider than the screen starts at 0", QRect(0, 0, 2000, 300), first, {0, 32, 2000, 332}},
      {"second screen keeps it there", QRect(2000, 100, 400, 300), second, {2032, 132, 2432, 432}},
      {"second screen's right edge", QRect(2900, 700, 400, 300), second, {2800, 700, 3200, 1000}},
      {"wider than the second screen starts at its left", QRect(1920, 0, 1500, 300), second, {1920, 32, 3420, 332}},
      {"a screen above the origin", QRect(10, -890, 400, 300), above, {42, -858, 442, -558}},
      {"taller than the screen above starts at its top", QRect(10, -900, 400, 1000), above, {42, -900, 442, 100}},
  };
  for (const Case& c : cases) {
    const MOS_RECT r = PaneView_PopOutRect(c.frame, 32, 32, c.screen);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.top, c.expected.top) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
  }
}

TEST_F(MosavelTest, FloatingCaptionDoubleClickAndRightClickDoNothing) {
  QWidget* f = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  ASSERT_NE(f, nullptr);
  auto* dock = qobject_cast<QDockWidget*>(f);
  ASSERT_NE(dock, nullptr);
  ASSERT_TRUE(dock->isFloating());
  // By default a QDockWidget docks again when its title bar is double-clicked. The event is sent
  // straight to the dock, so the result does not depend on the window system.
  QMouseEvent dbl(QEvent::NonClientAreaMouseButtonDblClick, QPointF(10, 5), QPointF(10, 5), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dock, &dbl);
  QMouseEvent inside(QEvent::MouseButtonDblClick, QPointF(10, 5), QPointF(10, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
  QApplication::sendEvent(dock, &inside);
  EXPECT_TRUE(dock->isFloating());
  EXPECT_TRUE(dock->isVisible());
}

TEST_F(MosavelTest, TheOverlaySwitchOnTheToolbarReachesNewViewers) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  CAdvMFCToolBar* toolbar = view->GetToolBar();
  // A point 3 pixels from the right end of the toolbar, at half its height. The assertion below
  // makes sure that no button lies there, since the clicks are meant for the bare toolbar.
  const QPointF empty(toolbar->width() - 3, toolbar->height() / 2.0);
  ASSERT_EQ(toolbar->actionAt(empty.toPoint()), nullptr);
  for (int i = 0; i < CDumpDataManager::kSequenceLength; ++i) {
    const Qt::MouseButton b = i % 2 == 0 ? Qt::LeftButton : Qt::RightButton;
    QMouseEvent release(QEvent::MouseButtonRelease, empty, toolbar->mapToGlobal(empty), b, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(toolbar, &release);
  }
  // The switch is checked after pending events have run. It must have reached both the view and
  // its frame sink.
  QApplication::processEvents();
  EXPECT_TRUE(view->IsDebugOn());
  EXPECT_TRUE(view->FrameSink().IsDebugOverlay());
}

TEST_F(MosavelTest, ResyncHidesAndShowsTheVisibleChannels) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 8), -1, -1, 1, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(op->ResyncStreams(PANE_KIND_FIXED, w, 1, 3), 0);  // hidden: every reference goes
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), 0) << c;
  EXPECT_EQ(op->ResyncStreams(PANE_KIND_FIXED, w, 0, 3), 0);  // shown again: the page's channels
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), c < 4 ? 1 : 0) << c;
  // The references are counted, so a repeated "shown" that took them again would give 2 for
  // channels 0 to 3.
  EXPECT_EQ(op->ResyncStreams(PANE_KIND_FIXED, w, 0, 3), 0);  // once more changes nothing
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paneHost::Video(1, c), c < 4 ? 1 : 0) << c;
}

TEST_F(MosavelTest, NewPanesTakeTheStreamBufferAndPlaybackPanesOpenTheirStreams) {
  // The buffer settings have to be in place before the pane is opened, because the view gets them
  // while it is being made. The UTF-16 folder arrives in the view as a narrow string.
  op->SetStreamBuffer(1, u"/tmp/orla-buffer/");
  Host().recordedStream = paneHost::Guid(600);
  // An event pane with one slot opens and starts its stream in one call.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE_EVENT, 9, {{1, 3, u"a", 1, 46000.0, 0, 46000.01, 0}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  EXPECT_TRUE(view->m_bufferMode);
  EXPECT_EQ(view->m_bufferFolder, "/tmp/orla-buffer/");
  // The channel in the line is 3, although the stream sits in slot 0. The request names the
  // device's channel and not the cell.
  EXPECT_EQ(Calls("ropenstart"), (std::vector<std::string>{"ropenstart 1:3"}));
  EXPECT_EQ(view->Model().GetCellPlaybackFlag(0), 1);
  GUID stream{};
  view->Model().GetStreamGuid(&stream);
  EXPECT_EQ(stream, paneHost::Guid(600));
  // Its teardown closes the recorded stream of each cell.
  Host().log.clear();
  // The newest frame is the pane opened above. Its pointer is popped at once, so that nothing uses
  // the deleted frame afterwards.
  delete main->frames.back();
  main->frames.pop_back();
  EXPECT_EQ(Calls("rclose"), (std::vector<std::string>{"rclose 1/600:3"}));
}

TEST_F(MosavelTest, HoverOnALabelPaneSelectsTheCellUnderThePointer) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 96, {{1, 4}, {1, 6}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  QApplication::processEvents();
  // The fake viewer in cell 0 records whether it is selected. Cell 1 has no viewer, so the second
  // move also shows that a cell without one can be highlighted.
  CFakeGlimper* v0 = GiveViewer(view, 0);
  view->OnMouseMove(view->GetCellWindow(0)->geometry().center());
  EXPECT_EQ(view->m_hoverCell, 0);
  EXPECT_EQ(v0->selected, 1);
  EXPECT_TRUE(view->GetCellWindow(0)->IsHighlighted());
  view->OnMouseMove(view->GetCellWindow(1)->geometry().center());
  EXPECT_EQ(v0->selected, 0);  // the previous cell's viewer clears its frame
  EXPECT_TRUE(view->GetCellWindow(1)->IsHighlighted());
  view->OnMouseLeave();
  // Leaving the pane resets the hover cell to -1, the value for no cell, and takes the highlight
  // away, as there is no next cell whose selection would do it.
  EXPECT_EQ(view->m_hoverCell, -1);
  EXPECT_FALSE(view->GetCellWindow(1)->IsHighlighted());
}
