// The three standard streams as a program finds them at its start.
#pragma once

// Makes sure descriptors 0, 1 and 2 are open, opening the null device on each
// one that is not. A program started with a standard stream closed (cron,
// daemons and init scripts do so) would otherwise be handed that descriptor by
// its first open, and its messages would be written into that file: into a new
// image, say. Call it first thing in main, before any file is opened. False
// when a closed stream could not be opened; the program must then stop
// without opening anything.
bool OpenClosedStandardStreams();
