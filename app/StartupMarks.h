// SPDX-License-Identifier: GPL-3.0-or-later
// Marks along the player's way from exec to its window, read by the
// start-up benchmark (bench/player/startup_bench.sh --parts) to tell where
// the time and the memory go.
//
// When the environment variable TOLVERA_STARTUP_MARKS names a file, each
// mark appends one line to it: "NAME MONOTONIC_NANOSECONDS PEAK_RSS_KB",
// the clock being CLOCK_MONOTONIC (which the benchmark's timer reads too)
// and the peak the process's VmHWM so far. Without it a mark only reads a
// flag set at the first mark.
//
// Threads: any; the lines of marks made at the same moment on two threads
// may come in either order.
#ifndef TOLVERA_APP_STARTUPMARKS_H
#define TOLVERA_APP_STARTUPMARKS_H

// name: one word, as the benchmark names the step that ends here.
void MarkStartup(const char* name);

#endif
