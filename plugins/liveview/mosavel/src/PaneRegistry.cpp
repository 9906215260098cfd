/*
 * Keeps one process-wide map from pane window to view, with a counter and a pointer for the fixed
 * views noted so far. Find compares window pointers only, so a stale window can be asked about
 * without being read, while FindOwner does read its argument to walk up the parents. Nothing is
 * locked, so the callers have to share one thread.
 */
#include "PaneRegistry.h"

#include <QWidget>

#include <map>

#include "PaneView.h"

namespace {

std::map<QWidget*, CPaneView_Operate*>& Views() {
  static std::map<QWidget*, CPaneView_Operate*> views;
  return views;
}
uint64_t g_fixedMade = 0;
CPaneView_Operate* g_lastFixed = nullptr;

}  // namespace

namespace PaneRegistry {

void Add(QWidget* window, CPaneView_Operate* view) { Views()[window] = view; }

void Remove(QWidget* window) {
  auto it = Views().find(window);
  if (it == Views().end()) return;
  // Cleared together with the entry, so LastFixedView does not hand out a view that has left the
  // registry.
  if (it->second == g_lastFixed) g_lastFixed = nullptr;
  Views().erase(it);
}

CPaneView_Operate* Find(QWidget* window) {
  if (window == nullptr) return nullptr;
  auto it = Views().find(window);
  return it == Views().end() ? nullptr : it->second;
}

CPaneView_Operate* Find(QWidget* window, EM_LayoutOP_PaneKind kind) {
  CPaneView_Operate* view = Find(window);
  return view != nullptr && view->ViewKind() == kind ? view : nullptr;
}

CPaneView_Operate* FindOwner(QWidget* window) {
  // Only widgets that are registered, or children of one, are ever dereferenced: the walk
  // starts at a window the caller holds alive.
  for (QWidget* w = window; w != nullptr; w = w->parentWidget()) {
    if (CPaneView_Operate* view = Find(w)) return view;
  }
  return nullptr;
}

uint64_t FixedViewsMade() { return g_fixedMade; }
CPaneView_Operate* LastFixedView() { return g_lastFixed; }
void NoteFixedViewMade(CPaneView_Operate* view) {
  ++g_fixedMade;
  g_lastFixed = view;
}

}  // namespace PaneRegistry
