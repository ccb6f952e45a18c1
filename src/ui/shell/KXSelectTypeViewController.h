// The file-type page ("TypeXib"), the first page of the main window: the seven category tiles with the
// all-categories check box, the scan-type buttons and Next. The chosen categories are kept as the
// decimal strings of their bits ("1" .. "64") in selectArr, which Next hands to the delegate.
#pragma once

#include <QStringList>
#include <vector>

#include "ui/kit/Button.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"

class DYDCustemButton;
class TCImageButton;

namespace shell {

inline constexpr const char* kTypeNibName = "TypeXib";

// A page of the main window (916 x 540, white) with its title centred in titleFrame.
kit::View* MakePage(const kit::Rect& titleFrame, const QString& title, kit::Label** titleLabel);
// A white caption centred over an image button (the pages' big buttons).
void SetCaption(TCImageButton* button, const QString& text);

class KXSelectTypeViewControllerDelegate {
public:
    virtual ~KXSelectTypeViewControllerDelegate() = default;
    virtual void nextButtonActionWithAllTypeArr(QStringList* types) = 0;
    virtual void changeScanTypeWithNum(int number) = 0;
    virtual void isSelectOffice(int flag) = 0;
    virtual void importButtonAction() = 0;
};

class KXSelectTypeViewController : public kit::ViewController {
public:
    KXSelectTypeViewController();
    ~KXSelectTypeViewController() override;

    static void RegisterNib();

    void setDelegate(KXSelectTypeViewControllerDelegate* delegate) { m_delegate = delegate; }
    int selectAllCount() const { return m_selectAllCount; }
    void setSelectAllCount(int count) { m_selectAllCount = count; }
    QStringList& selectArr() { return m_selectArr; }

    // Actions.
    void nextButtonAction();
    void importButtonAction();
    void allTypesButtonClick();
    void selectButtonClick(DYDCustemButton* tile);
    void selectScanTypeButtonClick(TCImageButton* sender);
    void selectScanButton(int tag);
    void changeAllSelectState(DYDCustemButton* tile);
    // Drops music ("8") from the choice; the check box is left as it is.
    void removeSelectOffice();
    DYDCustemButton* buildTypeButtonWithTitleStr(const QString& title, const QString& node, const QString& icon,
                                                 const QString& hoverIcon, int tag, const kit::Rect& frame);

    // The check box's image name now ("checkbox_no", "checkbox_yes", "checkbox_half").
    const QString& checkBoxImageName() const { return m_checkBoxImage; }

    // Outlets (the nib's builder sets them) and the buttons made in awakeFromNib.
    kit::Button* alltypesButton = nullptr;
    kit::Label* alltypesLabel = nullptr;
    kit::Button* quickButton = nullptr;
    kit::Button* advancedButton = nullptr;
    kit::Label* midlleLabel = nullptr;
    kit::Button* importButton = nullptr;
    TCImageButton* LabelTextButton = nullptr;
    TCImageButton* diskButton = nullptr;
    TCImageButton* deleteButton = nullptr;
    TCImageButton* formatButton = nullptr;
    TCImageButton* completeButton = nullptr;
    TCImageButton* nextButton = nullptr;
    std::vector<DYDCustemButton*> allTypeButton;

    void awakeFromNib() override;

private:
    void setCheckBox(const QString& name);

    KXSelectTypeViewControllerDelegate* m_delegate = nullptr;
    QStringList m_selectArr;
    int m_selectAllCount = 0;
    QString m_checkBoxImage;
};

}  // namespace shell
