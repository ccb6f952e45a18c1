// What the result window's grid and cover flow share: the cover flow's preview of a node, the file-type
// icons drawn on the main thread before a loader asks for them, and the stop of a loader.
#pragma once

#include <vector>

#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/ResultTree/OpNodeData.h"

class IFileNode;
class PreviewLoader;

// The preview the cover flow shows for node, decoded at kCoverSide: the middle item is drawn up to
// about 400 points high, which a 192-point thumbnail would blur.
inline constexpr int kCoverSide = 480;
IconImage CoverImageForNode(const OpNodeData* node);

// The file-type icons of the extensions of files, at the thumbnails' size and the cover flow's, drawn on
// the main thread so that a loader thread is handed the same icon (off the main thread the icon provider
// answers only icons drawn already).
void DrawFileTypeIcons(const std::vector<IFileNode*>& files);

// Stops a loader whose state is 0 (loading): 1 while the stop is asked, then 2. The waiting jobs are
// dropped and nothing of the old generation is applied after this, so the stop is complete at once:
// the main thread never waits for the loader, which ends at its next check.
void StopGalleryLoading(int& state, PreviewLoader& loader);
// After every loader was cancelled: a state of loading (0) or stopping (1) becomes stopped (2).
inline void MarkGalleryLoadingStopped(int& state) {
    if (state == 0 || state == 1) state = 2;
}
