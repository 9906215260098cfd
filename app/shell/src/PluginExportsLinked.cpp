// The plug-ins the program links.
#include "shell/PluginExports.h"

// Takes each function's address directly, so a function that is not there stops the build at link
// time rather than at start. The result is returned by value, so a caller can replace entries in
// its own copy.
CPluginExports PluginExports_Linked() {
  CPluginExports p;
  // Brace lists fill by position: the type setter first, then the destroy function.
  p.arb = {arb::SetApplicationType, arb::DestroyViewer};
  p.arbCreateViewer = arb::CreateViewer;
  p.arbGetWndClassType = arb::GetWndClassType;
  p.alx = {alx::SetApplicationType, alx::DestroyViewer};
  p.alxCreateViewer = alx::CreateViewer;
  p.jrx = {jrx::SetApplicationType, jrx::DestroyViewer};
  p.jrxCreateViewer = jrx::CreateViewer;
  p.rtv = {rtv::SetApplicationType, rtv::DestroyViewer};
  p.rtvCreateViewer = rtv::CreateViewer;
  p.mos.setApplicationType = mos::SetApplicationType;
  p.mos.createOperation = mos::CreateOperation;
  p.mos.destroyOperation = mos::DestroyOperation;
  p.mos.getRuntimeClass = mos::GetRuntimeClass;
  p.mos.getViewerSupportMaximum = mos::GetViewerSupportMaximum;
  p.mos.getWndClassType = mos::GetWndClassType;
  return p;
}
