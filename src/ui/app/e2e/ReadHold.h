// The step script's hold of the engine's reads ("hold-reads", "release-reads"): while held, every read
// of a device or image waits (on the reader's own thread, never on the main thread), so a scan stays
// running where it is for as long as a test needs, whatever the machine's speed. A test thus holds a
// scan with the program's read path, as the in-process roads hold theirs with the tests' read hook.
#pragma once

namespace app::e2e {

// From now on reads wait until ReleaseReads. The first hold lifts the engine's time-out of a read for
// the rest of the run: a held read must not be taken for a stuck device.
void HoldReads();
// The reads held go on; later reads are not held.
void ReleaseReads();

}  // namespace app::e2e
