#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "glimp/CellSurface.h"

TEST(CellSurface, LayersReplaceEachOtherLikePaintOnACell) {
  CCellSurface s;
  EXPECT_FALSE(s.GetClientSize(nullptr, nullptr));  // no size given yet
  s.SetClientSize(4, 2);
  int w = 0, h = 0;
  EXPECT_TRUE(s.GetClientSize(&w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  EXPECT_FALSE(s.Snapshot().painted);
  EXPECT_FALSE(s.RepaintFrame());

  s.SetMessage({CellText{1, 1, "m"}});
  s.SetOverlayLine(3, CellText{0, 0, "o", CellFont::Overlay});
  s.SetOverlayLine(8, CellText{0, 0, "ignored"});
  s.DrawSelectionFrame();
  auto snap = s.Snapshot();
  EXPECT_TRUE(snap.painted);
  EXPECT_EQ(snap.messages.size(), 1u);
  ASSERT_EQ(snap.overlay.size(), 1u);
  EXPECT_EQ(snap.overlay[0].text, "o");
  EXPECT_TRUE(snap.selectionFrame);

  // A frame covers texts and frame; its rows are copied without the stride padding.
  std::vector<uint32_t> rows = {0xFF112233, 0xFF445566, 0xDEADBEEF, 0xFF778899, 0xFFAABBCC, 0xDEADBEEF};
  s.DrawFrame(reinterpret_cast<const uint8_t*>(rows.data()), 2, 2, 12);
  snap = s.Snapshot();
  EXPECT_TRUE(snap.messages.empty());
  EXPECT_TRUE(snap.overlay.empty());
  EXPECT_FALSE(snap.selectionFrame);
  EXPECT_EQ(snap.FramePixel(1, 0), 0xFF445566u);
  EXPECT_EQ(snap.FramePixel(0, 1), 0xFF778899u);
  EXPECT_EQ(snap.FramePixel(2, 0), 0u);

  // The snapshot keeps its picture while the next frame is drawn.
  std::vector<uint32_t> next(4, 0xFF000001);
  s.DrawFrame(reinterpret_cast<const uint8_t*>(next.data()), 2, 2, 8);
  EXPECT_EQ(snap.FramePixel(0, 0), 0xFF112233u);
  EXPECT_EQ(s.Snapshot().FramePixel(0, 0), 0xFF000001u);

  s.SetMessage({CellText{0, 0, "x"}});
  EXPECT_TRUE(s.RepaintFrame());
  EXPECT_TRUE(s.Snapshot().messages.empty());

  s.FillBlack();
  snap = s.Snapshot();
  EXPECT_TRUE(snap.painted);
  EXPECT_FALSE(snap.frame);
  s.Clear();
  EXPECT_FALSE(s.Snapshot().painted);
}

TEST(CellSurface, RepaintNotifyIsCoalescedUntilTheNextSnapshot) {
  CCellSurface s;
  std::atomic<int> notified{0};
  s.SetRepaintNotify([&] { ++notified; });
  s.FillBlack();
  s.DrawSelectionFrame();
  s.SetMessage({});
  EXPECT_EQ(notified, 1);
  const uint64_t serial = s.Snapshot().serial;
  EXPECT_EQ(serial, 3u);
  s.DrawSelectionFrame();
  EXPECT_EQ(notified, 2);
  // Size, visibility and metrics are the widget's own news: no repaint asked.
  s.Snapshot();
  s.SetClientSize(10, 10);
  s.SetVisible(true);
  s.SetTextMetrics(CellFont::Message, {10, 5});
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(s.GetTextMetrics(CellFont::Message).avgCharWidth, 5);
  s.SetRepaintNotify(nullptr);
  s.FillBlack();
  EXPECT_EQ(notified, 2);
}

TEST(CellSurface, DrawersOnManyThreadsAndAHookBeingReplaced) {
  CCellSurface s;
  s.SetClientSize(8, 8);
  std::atomic<int> notified{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> drawers;
  for (int t = 0; t < 3; ++t) {
    drawers.emplace_back([&, t] {
      std::vector<uint32_t> px(64, 0xFF000000u | static_cast<uint32_t>(t));
      while (!stop) {
        s.DrawFrame(reinterpret_cast<const uint8_t*>(px.data()), 8, 8, 32);
        s.SetOverlayLine(1, CellText{0, 0, "x"});
        s.GetClientSize(nullptr, nullptr);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    s.SetRepaintNotify([&] { ++notified; });
    const auto snap = s.Snapshot();
    if (snap.frame) {
      EXPECT_EQ(snap.frame->size(), 64u);
    }
    s.SetRepaintNotify(nullptr);
  }
  stop = true;
  for (auto& d : drawers) d.join();
  const int seen = notified;
  s.FillBlack();
  EXPECT_EQ(notified, seen);  // no hook after it was cleared
}

TEST(CellSurface, BackBufferIsShownBySwappingAndNeverWrittenUnderASnapshot) {
  CCellSurface s;
  s.SetClientSize(4, 2);
  EXPECT_EQ(s.BackBuffer(0, 2), nullptr);
  s.SetMessage({CellText{0, 0, "covered"}});

  uint32_t* a = s.BackBuffer(2, 2);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; ++i) a[i] = 0xFF0000A0u + static_cast<uint32_t>(i);
  // Only the back buffer itself, at its own size, can be shown.
  std::vector<uint32_t> other(4, 0xFF123456);
  EXPECT_FALSE(s.PresentBackBuffer(other.data(), 2, 2));
  EXPECT_FALSE(s.PresentBackBuffer(a, 4, 1));
  EXPECT_FALSE(s.Snapshot().frame);
  ASSERT_TRUE(s.PresentBackBuffer(a, 2, 2));
  EXPECT_FALSE(s.PresentBackBuffer(a, 2, 2));  // shown once: it is the frame now
  auto held = s.Snapshot();
  EXPECT_TRUE(held.messages.empty());
  EXPECT_EQ(held.FramePixel(1, 1), 0xFF0000A3u);
  EXPECT_EQ(held.frame->data(), a);  // shown without a copy

  // The snapshot holds frame a: the next back buffers are other memory, and a keeps its pixels.
  uint32_t* b = s.BackBuffer(2, 2);
  ASSERT_NE(b, a);
  for (int i = 0; i < 4; ++i) b[i] = 0xFF0000B0u;
  ASSERT_TRUE(s.PresentBackBuffer(b, 2, 2));
  uint32_t* c = s.BackBuffer(2, 2);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  for (int i = 0; i < 4; ++i) c[i] = 0xFF0000C0u;
  ASSERT_TRUE(s.PresentBackBuffer(c, 2, 2));
  EXPECT_EQ(held.FramePixel(1, 1), 0xFF0000A3u);
  EXPECT_EQ(s.Snapshot().FramePixel(0, 0), 0xFF0000C0u);

  // With no snapshot left holding one, two buffers take turns: no allocation per frame.
  held = CellSurfaceSnapshot{};
  uint32_t* d = s.BackBuffer(2, 2);
  ASSERT_TRUE(s.PresentBackBuffer(d, 2, 2));
  uint32_t* e = s.BackBuffer(2, 2);
  ASSERT_TRUE(s.PresentBackBuffer(e, 2, 2));
  EXPECT_EQ(s.BackBuffer(2, 2), d);
  // A new size reuses the buffer too and is shown at that size.
  uint32_t* f = s.BackBuffer(1, 1);
  f[0] = 0xFF00F00Fu;
  ASSERT_TRUE(s.PresentBackBuffer(f, 1, 1));
  const auto snap = s.Snapshot();
  EXPECT_EQ(snap.frameWidth, 1);
  EXPECT_EQ(snap.FramePixel(0, 0), 0xFF00F00Fu);
}

// A painter on another thread lets go of a frame; the viewer then draws into the same pixels
// again. Nothing but the surface orders the two (the flag is relaxed on purpose), so under
// ThreadSanitizer this shows whether letting go is ordered before the reuse.
TEST(CellSurface, AFrameLetGoOnAnotherThreadIsReusedOnlyAfterItsReadsThere) {
  CCellSurface s;
  s.SetClientSize(4, 4);
  uint32_t* first = s.BackBuffer(4, 4);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 16; ++i) first[i] = 0xFF000001u;
  ASSERT_TRUE(s.PresentBackBuffer(first, 4, 4));
  CellSurfaceSnapshot snapshot = s.Snapshot();
  std::atomic<bool> letGo{false};
  uint32_t seen = 0;
  std::thread painter([&, held = std::move(snapshot)]() mutable {
    for (uint32_t pixel : *held.frame) seen |= pixel;
    held.frame.reset();
    letGo.store(true, std::memory_order_relaxed);
  });
  while (!letGo.load(std::memory_order_relaxed)) std::this_thread::yield();
  uint32_t* second = s.BackBuffer(4, 4);
  ASSERT_NE(second, first);
  ASSERT_TRUE(s.PresentBackBuffer(second, 4, 4));  // the first frame becomes the back buffer
  uint32_t* reused = s.BackBuffer(4, 4);
  EXPECT_EQ(reused, first);  // nobody holds it any more: no new allocation
  for (int i = 0; i < 16; ++i) reused[i] = 0xFF000002u;
  painter.join();
  EXPECT_EQ(seen, 0xFF000001u);
}
