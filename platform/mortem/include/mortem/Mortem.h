#pragma once

// Mortem: crash reports. A shared library that the program loads at run time by absolute path
// (libMortem.so beside the program) and calls through one entry point found by name.
//
// Exception_StartDumpMode installs handlers for the fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) that run on an alternate stack, so a stack overflow is reported too. A
// handler writes "crash-<pid>-<seconds>.txt" (0600) into the data folder ($XDG_DATA_HOME or
// ~/.local/share, then "OrlaMica/") with the version, the build date, the signal, the faulting
// address and a backtrace, then restores the default action and raises the signal again, so
// the process still ends as the signal says (core dump included). The handler only uses calls
// that are safe in a signal handler; everything else is prepared when the mode starts.
//
// Answers 0 when the handlers are in place, -1 when there is no absolute data location or a
// handler could not be installed. Calling it again replaces the texts and is otherwise
// harmless. Either text may be null.

extern "C" __attribute__((visibility("default"))) int Exception_StartDumpMode(const char* version,
                                                                             const char* buildDate);

typedef int (*PFN_Exception_StartDumpMode)(const char* version, const char* buildDate);
