// The result window's answer to "SpacePreviewFile": the selected file's preview opens, or the open one
// closes. The picture is decoded on the flow's preview worker, never on the main thread; the preview
// shows the file type's icon meanwhile.
#pragma once

#include <memory>

class PreviewLoader;
class ResultListPane;
class SpacePreviewWindow;
struct ResultRows;
struct ResultWindowState;

class SpacePreviewFlow {
public:
    // The side of the square the preview's picture is decoded to fit.
    static constexpr int kPreviewSide = 480;

    SpacePreviewFlow(const ResultWindowState& state, const ResultRows& rows, const ResultListPane& list);
    ~SpacePreviewFlow();
    SpacePreviewFlow(const SpacePreviewFlow&) = delete;
    SpacePreviewFlow& operator=(const SpacePreviewFlow&) = delete;

    // Opens the preview of the list's selected row, or closes the open one. Nothing while a deep scan
    // adds files or the cover flow shows.
    void spacePrviewFile();
    // Waits until the pictures being decoded are handed over (their delivery still needs the main loop
    // to turn).
    void waitForPreviews();
    SpacePreviewWindow* spacePreviewWindow() const { return m_preview.get(); }
    // The worker (null before the first preview).
    PreviewLoader* loader() const { return m_loader.get(); }

private:
    const ResultWindowState& m_state;
    const ResultRows& m_rows;
    const ResultListPane& m_list;
    std::unique_ptr<SpacePreviewWindow> m_preview;
    // Declared after the preview its pictures go to, so that it ends (and joins) first.
    std::unique_ptr<PreviewLoader> m_loader;
};
