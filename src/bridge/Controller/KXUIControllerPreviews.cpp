/*
 * Answers the window's requests for preview images. Each call builds a preview::Source from the
 * current session's scan, filter and devices, and hands it a file node to the preview functions; a
 * thumbnail needs only a path.
 */
#include "bridge/Controller/KXUIController.h"
#include "bridge/Controller/KXUIControllerState.h"
#include "bridge/Preview/Previews.h"

namespace {

// The previews read the current session's scan.
preview::Source CurrentSource() {
    KXUISessionParts& session = KXUIController::State().session;
    return {session.scan, session.filter, session.devices};
}

}  // namespace

IconImage KXUIController::GetNSImageByFildNode(IFileNode* node) {
    return PreviewImageOfNode(CurrentSource(), node);
}

// The number is taken as an IFileNode address as it stands.
IconImage KXUIController::GetNSImageByFildNodeNSNumber(std::uintptr_t address) {
    return GetNSImageByFildNode(reinterpret_cast<IFileNode*>(address));
}

// A null row gets a null image without reaching the previews.
IconImage KXUIController::GetNSImageByNode(const OpNodeData* node, int side) {
    return node ? PreviewImageOfNode(CurrentSource(), node->fileNode(), side) : nullptr;
}

IconImage KXUIController::getVideoThumbFromPath(const std::string& path) {
    return ThumbnailOfFile(path);
}
