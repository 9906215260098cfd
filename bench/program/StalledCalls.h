#pragma once

namespace programbench {

class Program;

// How long each kind of call the window makes for a device keeps the UI thread, against a
// recorder that went silent after its login (the first of `program`'s recorders). Prints the
// figures; removes that recorder's device at the end.
void PrintStalledCalls(Program& program);

}  // namespace programbench
