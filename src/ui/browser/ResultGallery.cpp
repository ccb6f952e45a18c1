/*
 * Serves the result window's grid and cover flow: a cover-sized preview fetched through the UI
 * controller, file-type icons drawn up front on the main thread, and a loader stopped by stepping
 * its state.
 */
#include "ui/browser/ResultGallery.h"

#include <set>
#include <string>

#include "bridge/UIController/IUIController.h"
#include "ui/browser/PreviewLoader.h"

IconImage CoverImageForNode(const OpNodeData* node) {
    IUIController* ui = GetUIController();
    return ui && node ? ui->GetNSImageByNode(node, kCoverSide) : nullptr;
}

void DrawFileTypeIcons(const std::vector<IFileNode*>& files) {
    IIconProvider* icons = GetIconProvider();
    if (!icons) return;
    std::set<std::string> extensions;
    for (IFileNode* file : files) {
        const std::optional<std::string> name = OpNodeData::fileNodeName(file);
        if (!name) continue;
        // Extensions are lower-cased and gathered in a set, so "a.JPG" and "b.jpg" draw one icon;
        // names without a dot are skipped.
        const size_t dot = name->rfind('.');
        if (dot == std::string::npos) continue;
        std::string extension = name->substr(dot + 1);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        extensions.insert(std::move(extension));
    }
    // On the main thread the provider draws and keeps each icon, at the grid's size and the cover
    // flow's; loaders then get the same.
    for (const std::string& extension : extensions) {
        icons->IconForFileType(extension);
        icons->IconForFileType(extension, kCoverSide);
    }
}

void StopGalleryLoading(int& state, PreviewLoader& loader) {
    // Only a loader in state 0 is stopped; states -1, 1 and 2 return unchanged.
    if (state != 0) return;
    state = 1;
    loader.cancel();
    state = 2;
}
