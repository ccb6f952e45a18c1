// What others keep of a scan's results beside the scan's own indexes, and what the scan tells them as
// it replaces them: the recovery's objects that copy found files, the threads that read found nodes
// (previews), the volumes that compressed files of a loaded result read through. A scan session
// wires its parts to its scan through this.
#pragma once

class IScanResultsUsers {
public:
    virtual ~IScanResultsUsers() = default;

    // A scan or a load is about to replace the results: the objects that copy them are let go.
    virtual void LetGoOfResults() = 0;
    // From BeginFreeing to EndFreeing (on the scan's worker) no other thread is inside a found node:
    // the scan frees the last results meanwhile.
    virtual void BeginFreeing() = 0;
    virtual void EndFreeing() = 0;
    // The scan's indexes were emptied: what was kept for their nodes goes.
    virtual void ResultsCleared() = 0;
    // The scan has ended, however it did: the objects that copy its results are made.
    virtual void ScanEnded() = 0;
};
