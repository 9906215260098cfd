#pragma once

// The plug-in's registry of live pane views (UI thread only). A pane slot finds a window here
// before it touches it, so a stale or foreign window is answered with the failure value.

#include <cstdint>

#include "interfaces/ViewerTypes.h"

class QWidget;
class CPaneView_Operate;

namespace PaneRegistry {
void Add(QWidget* window, CPaneView_Operate* view);
void Remove(QWidget* window);
// The live view of `window` (any kind), null when none.
CPaneView_Operate* Find(QWidget* window);
// The live view of `window` when it is a view of `kind`.
CPaneView_Operate* Find(QWidget* window, EM_LayoutOP_PaneKind kind);
// The pane view whose cell window, toolbar or view `window` is (walking up the parents).
CPaneView_Operate* FindOwner(QWidget* window);
// Counts fixed views made so far; the builder compares it across the host's answer to its
// new-pane request.
uint64_t FixedViewsMade();
CPaneView_Operate* LastFixedView();
void NoteFixedViewMade(CPaneView_Operate* view);
}  // namespace PaneRegistry
