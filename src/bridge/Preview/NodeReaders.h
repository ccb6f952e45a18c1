// Found nodes live until a scan's worker starts the next scan or load and frees them. Threads other
// than the worker that read nodes (the windows' preview loaders) hold a ReadingNodes for the whole of
// each read; the worker holds FreeingNodes while it frees, so it waits for every read in flight and no
// read begins while it frees. A reader checks, under its hold, that its nodes are still the ones shown:
// the windows stop their loaders before they start what frees the nodes, so a read that begins after
// the freeing finds itself stopped and touches nothing.
//
// The main thread never takes either hold: it would wait for the worker, which may wait for the result
// tree's lock that the main thread holds.
#pragma once

#include <cstddef>
#include <shared_mutex>

namespace preview {

class ReadingNodes {
public:
    ReadingNodes();
    ~ReadingNodes();
    ReadingNodes(const ReadingNodes&) = delete;
    ReadingNodes& operator=(const ReadingNodes&) = delete;
};

class FreeingNodes {
public:
    FreeingNodes();
    ~FreeingNodes();
    FreeingNodes(const FreeingNodes&) = delete;
    FreeingNodes& operator=(const FreeingNodes&) = delete;
};

// Workers waiting for reads in flight before they free nodes (tests see that a worker waits).
size_t FreeingNodesWaiting();

}  // namespace preview
