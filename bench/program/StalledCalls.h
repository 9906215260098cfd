#pragma once

namespace programbench {

class Program;

// Each kind of call the window makes for a device, against a recorder that went silent after
// its login (the first of `program`'s recorders) or one still in its connection handshake (the
// second): the UI thread's time in the call, and the longest wait of a call posted to the UI
// thread from just before it until after the fault ended. Prints the figures; removes both
// recorders' devices at the end.
void PrintStalledCalls(Program& program);

}  // namespace programbench
