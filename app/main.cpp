// The process's entry point: everything else is the application object's.
#include <windows.h>

#include "classlib/standard_streams.h"
#include "classlib/win/winapp.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow) {
  // Without a console the C runtime's descriptors 0-2 may be attached to
  // nothing; none of them may be handed to a file this run opens.
  if (!OpenClosedStandardStreams()) return 1;
  return AfxWinMain(hInstance, nCmdShow);
}
