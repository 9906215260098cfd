#pragma once

namespace programbench {

// 128 small recorders (1 to 4 channels each) connected, then every one of them dropped at
// once, `rounds` times: the UI thread's longest stall from the drop until every recorder has
// logged in again and the window's work settled. Prints the figures.
int RunDropAll(int rounds);

}  // namespace programbench
