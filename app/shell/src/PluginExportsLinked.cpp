// The plug-ins this build links. A plug-in library that is not part of the build yet leaves
// its group empty (the CMake file says which ones are linked).
#include "shell/PluginExports.h"

CPluginExports PluginExports_Linked() {
  CPluginExports p;
#if defined(ORLA_LINK_ARBOLIN)
  p.arb = {arb::SetApplicationType, arb::DestroyViewer};
  p.arbCreateViewer = arb::CreateViewer;
  p.arbGetWndClassType = arb::GetWndClassType;
#endif
#if defined(ORLA_LINK_ALERTIX)
  p.alx = {alx::SetApplicationType, alx::DestroyViewer};
  p.alxCreateViewer = alx::CreateViewer;
#endif
#if defined(ORLA_LINK_JOURNEX)
  p.jrx = {jrx::SetApplicationType, jrx::DestroyViewer};
  p.jrxCreateViewer = jrx::CreateViewer;
#endif
#if defined(ORLA_LINK_RETROVA)
  p.rtv = {rtv::SetApplicationType, rtv::DestroyViewer};
  p.rtvCreateViewer = rtv::CreateViewer;
#endif
#if defined(ORLA_LINK_MOSAVEL)
  p.mos.setApplicationType = mos::SetApplicationType;
  p.mos.createOperation = mos::CreateOperation;
  p.mos.destroyOperation = mos::DestroyOperation;
  p.mos.getRuntimeClass = mos::GetRuntimeClass;
  p.mos.getViewerSupportMaximum = mos::GetViewerSupportMaximum;
  p.mos.getWndClassType = mos::GetWndClassType;
#endif
  return p;
}
