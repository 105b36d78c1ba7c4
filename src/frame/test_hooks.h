// Seams for the plug-in's own tests, which link its code statically. None is exported from
// the shared library.
#ifndef MDLINK_SRC_FRAME_TEST_HOOKS_H
#define MDLINK_SRC_FRAME_TEST_HOOKS_H

// Stops the scan thread, releases everything and builds the process-wide state anew, as if
// the library had just been loaded (the UDP tick counts restart at the current tick count).
void ResetPluginForTest();

#endif  // MDLINK_SRC_FRAME_TEST_HOOKS_H
