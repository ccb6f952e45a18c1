// The note laid over an empty file area: the "bg_150" background over the whole host, and centred on
// it an arrow and the localised "DYD_FOUR_NO_VALUE_NOTE". The holder of arrow and text is 502 wide:
// the text starts at 82 and is 420 wide, and Qt clips a child to its parent.
#pragma once

#include <string>
#include <vector>

#include "ui/kit/ImageView.h"
#include "ui/kit/TextField.h"
#include "ui/kit/View.h"

class KXNoValueNoteView : public kit::View {
public:
    static constexpr double kHolderWidth = 502;
    static constexpr double kHolderHeight = 50;

    // The note over an empty folder (with its arrow to the trees), and the one over a result in which
    // nothing was found (no arrow: there is nothing to choose).
    static constexpr const char* kEmptyFolderKey = "DYD_FOUR_NO_VALUE_NOTE";
    static constexpr const char* kEmptyResultKey = "DYD_FOUR_NO_RESULT_NOTE";

    // frame: the host's bounds; fontSize: 13 on the grid, 14 on the lists; textKey: what it says.
    KXNoValueNoteView(const kit::Rect& frame, int fontSize, double labelHeight, const char* textKey = kEmptyFolderKey);

    // Lays a note saying textKey over the whole of host (flag 0), or removes note (any other flag); a
    // note that says something else is made anew. fontSize as the constructor's; the text's height is
    // the user's language's.
    static void Place(KXNoValueNoteView*& note, QWidget* host, int flag, const char* textKey, int fontSize);
    // The text's height for the first of the user's preferred languages.
    static double preferredLabelHeight();

    // Places the holder again from the note's current size (x = W / 2 - 200, y = H / 2).
    void changeFrame();
    const std::string& textKey() const { return m_textKey; }
    kit::View* holder() const { return m_holder; }
    kit::Label* label() const { return m_label; }
    kit::ImageView* arrow() const { return m_arrow; }

    // The text's height for the user's first preferred language: 40 for de, fr, es, it and pt-BR
    // (their texts run to two lines), else 25.
    static double getLableHight(const std::vector<std::string>& languages);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    kit::View* m_holder = nullptr;
    kit::Label* m_label = nullptr;
    kit::ImageView* m_arrow = nullptr;
    std::string m_textKey;
};
